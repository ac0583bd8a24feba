/*
 * Sends what an action logs either straight to the observer and the monitor or into a list set
 * aside by the current thread. A thread-local pointer makes the choice, so threads with and
 * without a Hold can share one log object.
 */
#include "host/engine/ActionLog.h"

#include "host/engine/RunMonitor.h"
#include "host/engine/RunObserver.h"

namespace {

// The chunk this thread transforms, whose messages wait for its commit.
thread_local std::vector<LogMessage>* t_held = nullptr;
thread_local uint32_t t_heldRow = 0;

} // namespace

ActionLog::ActionLog(ActionItem* action, RunObserver& observer, RunMonitor* monitor)
    : m_action(action), m_observer(observer), m_monitor(monitor) {
    m_action->setLog(this);
}

ActionLog::~ActionLog() {
    m_action->setLog(nullptr);
}

void ActionLog::logged(int level, const QString& text, const MainUI::LogRecord* record) {
    // The record is copied, so a held message does not depend on the caller's record once this
    // call returns.
    LogMessage message{level, text, record != nullptr, record ? *record : MainUI::LogRecord()};
    if (t_held) {
        message.row = t_heldRow;
        t_held->push_back(std::move(message));
        return;
    }
    tell(message);
}

void ActionLog::tell(const LogMessage& message) {
    if (m_monitor) m_monitor->message(message.level, message.text);
    // Printed by the observer, in its order (the key's hint first), then
    // what it is about.
    m_observer.logged(message.level, message.text, message.hasRecord ? &message.record : nullptr);
    if (m_monitor && message.hasRecord) m_monitor->record(message.level, message.record);
}

void ActionLog::tell(const std::vector<LogMessage>& messages) {
    for (const LogMessage& m : messages) tell(m);
}

// Holds nest: the outer list and row are saved here and restored by the destructor, so those on
// one thread must end in reverse order. Only the list's address is kept, so it must outlive the
// Hold.
ActionLog::Hold::Hold(std::vector<LogMessage>& messages, uint32_t row) : m_outer(t_held), m_outerRow(t_heldRow) {
    t_held = &messages;
    t_heldRow = row;
}

ActionLog::Hold::~Hold() {
    t_held = m_outer;
    t_heldRow = m_outerRow;
}
