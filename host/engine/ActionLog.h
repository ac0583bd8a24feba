// Where an action's messages go during a run: the action's own log
// (ActionItem::setLog) while the log lives. Each message is told when it is
// logged (its text and its record given to the observer, which prints the
// text, and to the monitor when the run has one), or, on the thread that
// runs the action over a chunk, held with the chunk and told at its commit,
// after the rows before it went out: a run stopped by a failed write then
// says nothing of the rows after, whatever its thread count.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "host/platform/ActionItem.h"
#include "host/platform/MainUI.h"

class RunObserver;
class RunMonitor;

// A text logged, and what it was about when the action said.
struct LogMessage {
    int level;
    QString text;
    bool hasRecord = false;
    MainUI::LogRecord record;
    uint32_t row = 0; // held: the row of the chunk the action was at
};

class ActionLog : public ActionLogReceiver {
public:
    // Is the action's log until destroyed. A monitor, when given, hears the
    // action's texts and records too.
    ActionLog(ActionItem* action, RunObserver& observer, RunMonitor* monitor = nullptr);
    ~ActionLog() override;
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    void logged(int level, const QString& text, const MainUI::LogRecord* record) override;

    void tell(const LogMessage& message);
    void tell(const std::vector<LogMessage>& messages);

    // While it lives, what the actions log on this thread goes to messages,
    // marked with the row of the chunk the action is at.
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

private:
    ActionItem* m_action;
    RunObserver& m_observer;
    RunMonitor* m_monitor;
};
