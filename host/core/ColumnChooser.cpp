#include "ColumnChooserDialog.h"
#include "MainUI.h"

QStringList MainUI::selectColumn(QWidget* parent, PeloriumGraph* graph, QStringList current, int, ActionItem*,
                                 bool* confirmed, PinOutMetaData*) {
    if (confirmed) *confirmed = false;
    ColumnChooserDialog dialog(parent, graph, current);
    if (dialog.exec() != QDialog::Accepted) return current;
    if (confirmed) *confirmed = true;
    return dialog.chosenColumns();
}
