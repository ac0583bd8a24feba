// Run on table: the whole table through a copy of the action, on the
// engine's threads, off the window's thread, with the steps and checks of
// `pelorium run` (RunFiles.h): the output is put in place only when the run
// succeeded; a failed or cancelled one leaves an old file as it was.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/engine/PreviewRun.h"
#include "host/engine/RunEngine.h"
#include "host/engine/RunMonitor.h"
#include "host/run/RunFiles.h"

class ActionSnapshot;

struct TableRunSummary {
    enum End { Done, Failed, ActionStopped, Cancelled };
    End end = Done;
    QString error;        // Failed: what went wrong
    quint64 rows = 0;     // written
    int warnings = 0;
    double seconds = 0;
    std::vector<PreviewMessage> messages; // the action's, in row order
    std::vector<contract::Record> hints; // the host's, after them
};

class TableRun : public QObject {
    Q_OBJECT

public:
    // files: input and output (action: the action file, which the output
    // must not overwrite); settings: the reading options, threads and
    // whether a decryption warning stops the run (watch.strict).
    TableRun(std::shared_ptr<const ActionSnapshot> action, const RunFiles& files, const RunSettings& settings,
             QObject* parent = nullptr);
    ~TableRun() override; // cancels a run in progress and waits for its end

    // What `pelorium run` checks before it reads the table, made on the
    // caller's thread so that the window can say it before it asks anything:
    // a refusal, or success with the run's warnings (warnings()), which its
    // summary lists. start() makes it when it was not made.
    Outcome check();
    const std::vector<contract::Record>& warnings() const { return m_warnings; }

    void start();
    void cancel();
    bool running() const { return m_thread.joinable() && !m_done; }

    // How far it is (from any time; empty before the first row).
    QString progressText() const;
    double fraction() const;

    // Most messages a summary keeps; the action caps its warnings anyway.
    static constexpr size_t kMaxMessages = 1000;

signals:
    void finished(const TableRunSummary& summary);

private:
    class Monitor;
    void work();
    TableRunSummary runTable();

    std::shared_ptr<const ActionSnapshot> m_action;
    RunFiles m_files;
    RunSettings m_settings;
    std::unique_ptr<Monitor> m_monitor;
    bool m_checked = false;
    Outcome m_check = Outcome::success();
    std::vector<contract::Record> m_warnings;
    bool m_done = false;
    std::thread m_thread;
};

Q_DECLARE_METATYPE(TableRunSummary)
