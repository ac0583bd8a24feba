#include "actionEncrypt.h"

// The row function arrives with the run engine.
void actionEncrypt::installRowFunction() {}

bool actionEncrypt::processRow(ActionItem*) {
    return true;
}
