#include "ActionLog.h"

#include "Progress.h"
#include "RunObserver.h"
#include "RunWatch.h"

namespace {

thread_local std::vector<LogMessage>* t_held = nullptr;

} // namespace

ActionLog::ActionLog(RunObserver& observer, Progress& progress, RunWatch* watch)
    : m_observer(observer), m_progress(progress), m_watch(watch) {
    MainUI::setLogSink([this](int level, const QString& text) { logged(LogMessage{level, text, false, {}}); });
    // A message's record follows its text: held or told in the same order.
    MainUI::setRecordSink(
        [this](int level, const MainUI::LogRecord& record) { logged(LogMessage{level, QString(), true, record}); });
}

ActionLog::~ActionLog() {
    MainUI::setRecordSink(nullptr);
    MainUI::setLogSink(nullptr);
}

void ActionLog::logged(LogMessage message) {
    if (t_held) {
        t_held->push_back(std::move(message));
        return;
    }
    tell(message);
}

void ActionLog::tell(const LogMessage& message) {
    if (message.isRecord) {
        m_observer.recorded(message.record);
        if (m_watch) m_watch->record(message.level, message.record);
        return;
    }
    if (m_watch) {
        m_watch->message(message.level, message.text);
        return;
    }
    m_progress.clear();
    MainUI::printLog(message.text);
}

void ActionLog::tell(const std::vector<LogMessage>& messages) {
    for (const LogMessage& m : messages) tell(m);
}

ActionLog::Hold::Hold(std::vector<LogMessage>& messages) : m_outer(t_held) {
    t_held = &messages;
}

ActionLog::Hold::~Hold() {
    t_held = m_outer;
}
