#include "Commands.h"

int editCommand(const QStringList&) {
    printError(QStringLiteral("pelorium edit: not available yet"));
    return 2;
}
