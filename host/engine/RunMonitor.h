// A host that shows a run itself (the edit window) rather than on standard
// error: the action's messages come here, with what each is about, and the
// host reads how far the run is and may cancel it, from its own thread.
#pragma once

#include <QString>
#include <cstdint>
#include <mutex>
#include <string>

#include "contract/Records.h"
#include "host/platform/MainUI.h"

class Progress;

class RunMonitor {
public:
    RunMonitor() = default;
    virtual ~RunMonitor() = default;
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;

    // Each message of the action, in row order, from the thread that writes.
    virtual void message(int level, const QString& text) = 0;
    // What the message just told is about, when the action says.
    virtual void record(int level, const MainUI::LogRecord& record) = 0;
    // A line the host adds while the run goes ("pelorium run: ...": the key
    // is probably the wrong one, a column looks encrypted already); the rest
    // come with the run's result (RunResult::hints).
    virtual void hostLine(const contract::Record& line) = 0;

    // From any thread, while the run lives (empty, 0, -1 before and after):
    // Progress's figures.
    std::string progressText() const;
    uint64_t rows() const;
    double fraction() const;
    // From any thread, also before the run starts: it stops at its next
    // look, as on a signal (RunResult::Interrupted).
    void cancel();
    bool cancelled() const;

    // The engine's: the run's progress from its start, null at its end.
    void attach(Progress* progress);

private:
    mutable std::mutex m_mutex;
    Progress* m_progress = nullptr;
    bool m_cancelled = false;
};
