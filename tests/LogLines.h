// An action's log for a test: each message to a function.
#pragma once

#include <functional>

#include "host/platform/ActionItem.h"

class LogLines : public ActionLogReceiver {
public:
    typedef std::function<void(int level, const QString& text, const MainUI::LogRecord* record)> Heard;
    explicit LogLines(Heard heard = Heard()) : m_heard(std::move(heard)) {}
    void logged(int level, const QString& text, const MainUI::LogRecord* record) override {
        if (m_heard) m_heard(level, text, record);
    }

private:
    Heard m_heard;
};
