// The action's messages while Python calls into it: kept with their records
// rather than printed, for the package to raise and warn with. The host's log
// is one for the process, so one capture at a time: a second waits (with the
// GIL released, as every caller holds it here).
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

#include "host/platform/MainUI.h"

class RunObserver;

struct CapturedMessage {
    int level;
    QString text;
    MainUI::LogRecord record; // kind 0 when the message came without one
};

class LogCapture {
public:
    // Call without the GIL.
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts and records go on to observer as well, which prints them
    // (with the host's lines, in the run's order) into printed().
    void observeWith(RunObserver* observer);

    const std::vector<CapturedMessage>& messages() const { return m_messages; }
    const QStringList& printed() const { return m_printed; }

private:
    std::unique_lock<std::mutex> m_lock;
    std::vector<CapturedMessage> m_messages;
    QStringList m_printed;
    RunObserver* m_observer = nullptr;
};
