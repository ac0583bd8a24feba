/*
 * Keeps each message the action logs while this object is its log, then passes it on to an
 * observer if one was set.
 */
#include "python/native/LogCapture.h"

#include "host/engine/RunObserver.h"

LogCapture::LogCapture(ActionItem* action) : m_action(action) {
    if (m_action) m_action->setLog(this);
}

LogCapture::~LogCapture() {
    if (m_action) m_action->setLog(nullptr);
}

void LogCapture::logged(int level, const QString& text, const MainUI::LogRecord* record) {
    m_messages.push_back({level, text, record ? *record : MainUI::LogRecord()});
    if (!m_observer) return;
    m_observer->logged(level, text, record);
}

void LogCapture::observeWith(RunObserver* observer) {
    m_observer = observer;
    // The callback holds this, so the observer must not print once the capture is gone.
    observer->setPrint([this](const contract::Record& line) { m_printed.push_back(line); });
}
