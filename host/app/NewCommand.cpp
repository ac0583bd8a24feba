#include "Commands.h"

int newCommand(const QStringList&) {
    printError(QStringLiteral("pelorium new: not available yet"));
    return 2;
}
