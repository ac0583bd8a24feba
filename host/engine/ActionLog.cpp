#include "host/engine/ActionLog.h"

#include <mutex>

#include "host/engine/RunMonitor.h"
#include "host/engine/RunObserver.h"

namespace {

thread_local std::vector<LogMessage>* t_held = nullptr;
thread_local uint32_t t_heldRow = 0;
thread_local ActionLog* t_speaking = nullptr;

// The logs of the runs that go now: the host's sinks are theirs while any
// lives, and set only when none did (no run is logging then).
std::mutex g_mutex;
int g_logs = 0;

} // namespace

ActionLog::ActionLog(RunObserver& observer, RunMonitor* monitor) : m_observer(observer), m_monitor(monitor) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_logs++ > 0) return;
    MainUI::setLogSink([](int level, const QString& text) { dispatch(LogMessage{level, text, false, {}}); });
    // A message's record follows its text: held or told in the same order.
    MainUI::setRecordSink(
        [](int level, const MainUI::LogRecord& record) { dispatch(LogMessage{level, QString(), true, record}); });
}

ActionLog::~ActionLog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_logs > 0) return;
    MainUI::setRecordSink(nullptr);
    MainUI::setLogSink(nullptr);
}

void ActionLog::dispatch(LogMessage message) {
    if (t_speaking) {
        t_speaking->logged(std::move(message));
        return;
    }
    // Not a run's thread: as without a sink.
    if (!message.isRecord) MainUI::printLog(message.text);
}

void ActionLog::logged(LogMessage message) {
    if (t_held) {
        message.row = t_heldRow;
        t_held->push_back(std::move(message));
        return;
    }
    tell(message);
}

void ActionLog::tell(const LogMessage& message) {
    if (message.isRecord) {
        m_observer.recorded(message.record);
        if (m_monitor) m_monitor->record(message.level, message.record);
        return;
    }
    if (m_monitor) m_monitor->message(message.level, message.text);
    // Printed by the observer, in its order (the key's hint first).
    m_observer.logged(message.level, message.text);
}

void ActionLog::tell(const std::vector<LogMessage>& messages) {
    for (const LogMessage& m : messages) tell(m);
}

ActionLog::Speaking::Speaking(ActionLog& log) : m_outer(t_speaking) {
    t_speaking = &log;
}

ActionLog::Speaking::~Speaking() {
    t_speaking = m_outer;
}

ActionLog::Hold::Hold(std::vector<LogMessage>& messages, uint32_t row) : m_outer(t_held), m_outerRow(t_heldRow) {
    t_held = &messages;
    t_heldRow = row;
}

ActionLog::Hold::~Hold() {
    t_held = m_outer;
    t_heldRow = m_outerRow;
}
