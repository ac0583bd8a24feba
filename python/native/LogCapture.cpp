#include "python/native/LogCapture.h"

#include "host/engine/RunObserver.h"

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

} // namespace

LogCapture::LogCapture() : m_lock(logMutex()) {
    MainUI::setLogSink([this](int level, const QString& text) {
        m_messages.push_back({level, text, {}});
        if (m_observer) m_observer->logged(level, text);
    });
    // addLog with a record tells the text first, then the record.
    MainUI::setRecordSink([this](int, const MainUI::LogRecord& record) {
        if (!m_messages.empty()) m_messages.back().record = record;
        if (m_observer) m_observer->recorded(record);
    });
}

void LogCapture::observeWith(RunObserver* observer) {
    m_observer = observer;
    observer->setPrint([this](const QString& text) { m_printed << text; });
}

LogCapture::~LogCapture() {
    MainUI::setRecordSink(nullptr);
    MainUI::setLogSink(nullptr);
}
