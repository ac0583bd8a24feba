// Runs the preview off the window's thread: reads a table's head once, then
// runs each copy of the action it is given over it, the newest first (a copy
// that a newer one replaced before its turn is skipped). Results come back on
// the window's thread through finished().
#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host/csv/TableHead.h"
#include "host/engine/PreviewRun.h"
#include "host/window/TableChoice.h"

class ActionSnapshot;

struct PreviewResult {
    quint64 serial = 0;   // of the request it answers
    QString tableError;   // the table's head could not be read
    bool complete = false; // the head is the whole table
    std::shared_ptr<const PreviewOutput> output; // null without an action or a table
    std::shared_ptr<const ActionSnapshot> action;
    double seconds = 0; // the run's
};

class PreviewRunner : public QObject {
    Q_OBJECT

public:
    // threads: the run's, as `pelorium run` takes them by default.
    explicit PreviewRunner(int threads, QObject* parent = nullptr);
    ~PreviewRunner() override; // waits for the run in progress, if any

    // Reads the table's head anew (then runs the newest copy over it).
    void setTable(const TableChoice& table);
    const TableChoice& table() const { return m_table; }
    // Runs the copy over the table's head; returns the request's serial.
    quint64 run(std::shared_ptr<const ActionSnapshot> action);
    // A request is not answered yet.
    bool busy() const { return m_answered < m_requested; }

signals:
    void finished(std::shared_ptr<const PreviewResult> result);

private:
    void work();
    // Under m_mutex: what to do next; false to stop.
    bool nextJob(std::unique_lock<std::mutex>& lock, TableChoice* table, bool* readTable,
                 std::shared_ptr<const ActionSnapshot>* action, quint64* serial);
    void answer(std::shared_ptr<PreviewResult> result);

    int m_threads;
    TableChoice m_table; // the window's side

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_tableChanged = false;
    TableChoice m_nextTable;
    std::shared_ptr<const ActionSnapshot> m_nextAction;
    quint64 m_nextSerial = 0;
    bool m_actionPending = false;

    quint64 m_requested = 0; // the window's side
    quint64 m_answered = 0;
    std::thread m_thread; // last: started when the rest is ready
};
