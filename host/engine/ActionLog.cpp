#include "ActionLog.h"

#include "MainUI.h"
#include "Progress.h"
#include "RunObserver.h"

namespace {

thread_local std::vector<LogMessage>* t_held = nullptr;

} // namespace

ActionLog::ActionLog(RunObserver& observer, Progress& progress) : m_observer(observer), m_progress(progress) {
    MainUI::setLogSink([this](int level, const QString& text) { logged(level, text); });
}

ActionLog::~ActionLog() {
    MainUI::setLogSink(nullptr);
}

void ActionLog::logged(int level, const QString& text) {
    if (t_held) {
        t_held->push_back(LogMessage{level, text});
        return;
    }
    tell(level, text);
}

void ActionLog::tell(int level, const QString& text) {
    m_progress.clear();
    MainUI::printLog(text);
    m_observer.logged(level, text);
}

void ActionLog::tell(const std::vector<LogMessage>& messages) {
    for (const LogMessage& m : messages) tell(m.level, m.text);
}

ActionLog::Hold::Hold(std::vector<LogMessage>& messages) : m_outer(t_held) {
    t_held = &messages;
}

ActionLog::Hold::~Hold() {
    t_held = m_outer;
}
