/*
 * Rebuilds a list widget from a run's messages followed by the host's hints, and hides it when
 * there are none.
 */
#include "host/window/MessageList.h"

#include <QColor>
#include <QListWidget>

#include "contract/RunMessages.h"

QString messageLine(const QString& text) {
    // Inner line breaks stay: "a\nb\n\n" becomes "a\nb".
    QString line = text;
    while (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    return line;
}

void fillMessageList(QListWidget* list, const std::vector<PreviewMessage>& messages,
                     const std::vector<contract::Record>& hints, int rowRole) {
    // A long message wraps rather than running off the list's edge.
    list->setWordWrap(true);
    list->clear();
    for (const PreviewMessage& m : messages) {
        auto* item = new QListWidgetItem(messageLine(m.text), list);
        // Row 0 is stored too; for a negative row, data(rowRole) stays an invalid QVariant.
        if (m.record.row >= 0) item->setData(rowRole, m.record.row);
        item->setForeground(m.level == contract::kLevelError ? QColor(0x9c, 0, 0) : QColor(0x6b, 0x4e, 0));
    }
    for (const contract::Record& hint : hints) new QListWidgetItem(contract::shownText(hint), list);
    list->setVisible(list->count() > 0);
}
