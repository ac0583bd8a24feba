// Where the action's messages go during a run: the host's log sink and its
// record sink. Each message is told when it is logged (its text and its
// record given to the observer, which prints the text, and to the monitor
// when the run has one), or, on the
// thread that runs a row function over a chunk, held with the chunk and told
// at its commit, after the rows before it went out: a run stopped by a failed
// write then says nothing of the rows after, whatever its thread count.
//
// Runs may go at the same time (the edit window's preview beside its run on
// the table): a thread speaks for the run whose work it is doing (Speaking),
// and what the action logs there goes to that run's log.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "host/platform/MainUI.h"

class RunObserver;
class RunMonitor;

// A text logged, or the record of what a message was about.
struct LogMessage {
    int level;
    QString text;
    bool isRecord = false;
    MainUI::LogRecord record;
    uint32_t row = 0; // held: the row of the chunk the action was at
};

class ActionLog {
public:
    // Becomes MainUI's log and record sink until destroyed. A monitor, when
    // given, hears the action's texts and records too.
    explicit ActionLog(RunObserver& observer, RunMonitor* monitor = nullptr);
    ~ActionLog();
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    void tell(const LogMessage& message);
    void tell(const std::vector<LogMessage>& messages);

    // While it lives, this thread works for the log's run: what the action
    // logs goes there.
    class Speaking {
    public:
        explicit Speaking(ActionLog& log);
        ~Speaking();
        Speaking(const Speaking&) = delete;
        Speaking& operator=(const Speaking&) = delete;

    private:
        ActionLog* m_outer;
    };

    // While it lives, what this thread logs goes to messages, marked with
    // the row of the chunk the action is at.
    class Hold {
    public:
        explicit Hold(std::vector<LogMessage>& messages, uint32_t row = 0);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::vector<LogMessage>* m_outer;
        uint32_t m_outerRow;
    };

    // What this thread logged, for the run it speaks for.
    static void dispatch(LogMessage message);

private:
    void logged(LogMessage message);

    RunObserver& m_observer;
    RunMonitor* m_monitor;
};
