// The action's messages while Python calls into it: kept with their records
// rather than printed, for the package to raise and warn with. The capture is
// the action's own log while it lives (ActionItem::setLog).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "contract/Records.h"
#include "host/platform/ActionItem.h"
#include "host/platform/MainUI.h"

class RunObserver;

struct CapturedMessage {
    int level;
    QString text;
    MainUI::LogRecord record; // kind 0 when the message came without one
};

class LogCapture : public ActionLogReceiver {
public:
    // action: null captures nothing.
    explicit LogCapture(ActionItem* action);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void logged(int level, const QString& text, const MainUI::LogRecord* record) override;

    // The texts and records go on to observer as well, which prints them
    // (with the host's lines, in the run's order) into printed().
    void observeWith(RunObserver* observer);

    const std::vector<CapturedMessage>& messages() const { return m_messages; }
    // What the observer printed, in its order: the action's messages and
    // the host's lines.
    const std::vector<contract::Record>& printed() const { return m_printed; }

private:
    ActionItem* m_action;
    std::vector<CapturedMessage> m_messages;
    std::vector<contract::Record> m_printed;
    RunObserver* m_observer = nullptr;
};
