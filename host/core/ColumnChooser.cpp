#include "MainUI.h"

// Placeholder until the column chooser dialog exists: offers no change.
QStringList MainUI::selectColumn(QWidget*, PeloriumGraph*, QStringList current, int, ActionItem*, bool* confirmed,
                                 PinOutMetaData*) {
    if (confirmed) *confirmed = false;
    return current;
}
