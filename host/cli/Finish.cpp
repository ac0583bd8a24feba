/*
 * Turns a command's Outcome into its exit status, 0 for success, 1 for a stopped action, 2 for a
 * usage error or failure and 128 plus the signal number for an interrupt, printing the matching
 * records first.
 */
#include "host/cli/Commands.h"

#include "host/base/Interrupt.h"

namespace {

using contract::hostLine;
using contract::kLevelError;

// "pelorium COMMAND: message", the failure's record.
void printEnd(const char* kind, const QString& command, const Outcome& outcome) {
    contract::Record line = hostLine(kind, kLevelError, QStringLiteral("pelorium %1: %2").arg(command, outcome.message()));
    line.file = outcome.file();
    printLine(line);
}

int interrupted(const QString& command) {
    const int sig = interruptSignal();
    printLine(hostLine("interrupted", kLevelError,
                       QStringLiteral("pelorium %1: interrupted by %2").arg(command, QLatin1String(signalName(sig)))));
    // SIGINT, number 2, gives 130, as shells report a process ended by that signal.
    return 128 + sig;
}

} // namespace

int finish(const char* command, const Outcome& outcome) {
    const QString name = QString::fromLatin1(command);
    switch (outcome.end()) {
    case Outcome::End::Success: return 0;
    case Outcome::End::UsageError:
        printEnd("usage-error", name, outcome);
        printLine(hostLine("usage-error", contract::kLevelNote, QStringLiteral("Try 'pelorium %1 --help'.").arg(name)));
        return 2;
    case Outcome::End::Failure:
        // A pending interrupt outranks the failure: its record replaces the failure's message, and
        // the status is no longer 2.
        if (interruptRequested()) return interrupted(name);
        printEnd("failure", name, outcome);
        return 2;
    case Outcome::End::ActionStopped:
        if (interruptRequested()) return interrupted(name);
        // With an empty message no record is printed, but the status is still 1.
        if (!outcome.message().isEmpty()) printEnd("refused", name, outcome);
        return 1;
    case Outcome::End::Interrupted: return interrupted(name);
    }
    return 2;
}
