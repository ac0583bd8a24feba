#include "host/cli/Commands.h"

#include "host/base/Interrupt.h"

namespace {

int interrupted(const QString& command) {
    const int sig = interruptSignal();
    printError(QStringLiteral("pelorium %1: interrupted by %2").arg(command, QLatin1String(signalName(sig))));
    return 128 + sig;
}

} // namespace

int finish(const char* command, const Outcome& outcome) {
    const QString name = QString::fromLatin1(command);
    switch (outcome.end()) {
    case Outcome::End::Success: return 0;
    case Outcome::End::UsageError:
        printError(QStringLiteral("pelorium %1: %2").arg(name, outcome.message()));
        printError(QStringLiteral("Try 'pelorium %1 --help'.").arg(name));
        return 2;
    case Outcome::End::Failure:
        if (interruptRequested()) return interrupted(name);
        printError(QStringLiteral("pelorium %1: %2").arg(name, outcome.message()));
        return 2;
    case Outcome::End::ActionStopped:
        if (interruptRequested()) return interrupted(name);
        if (!outcome.message().isEmpty()) printError(QStringLiteral("pelorium %1: %2").arg(name, outcome.message()));
        return 1;
    case Outcome::End::Interrupted: return interrupted(name);
    }
    return 2;
}
