#include "Commands.h"

int runCommand(const QStringList&) {
    printError(QStringLiteral("pelorium run: not available yet"));
    return 2;
}
