// How a command ends (the steps of a run end so too), and the exit status
// that finish() (host/cli/Commands.h) gives it, the same for every command:
//   0  success (warnings included)
//   1  the action stopped the run with an error (its message is logged)
//   2  a usage error, or a file that cannot be read or written
//   128 + N  stopped by signal N (SIGINT, SIGTERM, SIGHUP)
#pragma once

#include <QString>

class Outcome {
public:
    enum class End { Success, UsageError, Failure, ActionStopped, Interrupted };

    static Outcome success() { return Outcome(End::Success); }
    // "pelorium COMMAND: message" and a pointer to the command's help.
    static Outcome usageError(const QString& message) { return Outcome(End::UsageError, message); }
    // "pelorium COMMAND: message"; file: the table or output the message
    // starts with, when it names one.
    static Outcome failure(const QString& message, const QString& file = QString()) {
        Outcome o(End::Failure, message);
        o.m_file = file;
        return o;
    }
    static Outcome actionStopped() { return Outcome(End::ActionStopped); }
    // The run refused before the action ran: "pelorium COMMAND: message",
    // exit status 1 as when the action stops it.
    static Outcome refused(const QString& message) { return Outcome(End::ActionStopped, message); }
    static Outcome interrupted() { return Outcome(End::Interrupted); }

    bool ok() const { return m_end == End::Success; }
    End end() const { return m_end; }
    const QString& message() const { return m_message; }
    const QString& file() const { return m_file; }

private:
    explicit Outcome(End end, const QString& message = QString()) : m_end(end), m_message(message) {}

    End m_end;
    QString m_message;
    QString m_file;
};
