/*
 * Finds the selected names that stand more than once among the columns and words each as a refusal
 * or a warning. The positions found feed the text, and watch.encrypting alone picks the list it
 * goes to, so the other list stays empty.
 */
#include "host/engine/ColumnsNamedTwice.h"

#include <QHash>

#include "contract/RunMessages.h"

std::vector<NamedTwice> columnsNamedTwice(const QStringList& columns, const QStringList& selected) {
    // One pass over the table, however wide: only the selected names count.
    QHash<QString, std::vector<int>> where;
    for (const QString& name : selected) where.insert(name, {});
    for (int c = 0; c < columns.size(); ++c) {
        const auto it = where.find(columns[c]);
        if (it != where.end()) it->push_back(c);
    }
    std::vector<NamedTwice> twice;
    for (const QString& name : selected) {
        auto it = where.find(name);
        if (it == where.end() || it->size() < 2) continue;
        // Erasing the entry once its positions are moved out keeps a name repeated in selected
        // from being reported again.
        twice.push_back({name, std::move(*it)});
        where.erase(it);
    }
    return twice;
}

namespace {

// "the table has 2 columns named 'name' (columns 2 and 3)"
QString namedTwiceText(const NamedTwice& twice, bool frame) {
    QStringList numbers;
    for (int c : twice.columns) numbers << QString::number(frame ? c : c + 1);
    // At least two positions come in, so takeLast() has one to take: 1, 4 and 6 in a table give
    // "columns 2, 5 and 7".
    const QString last = numbers.takeLast();
    // The name goes in with the last arg() call, which fills its places together, so a "%5" within
    // a name is not replaced.
    return QStringLiteral("the %1 has %2 columns named '%3' (%4 %5 and %6)")
        .arg(frame ? QStringLiteral("DataFrame") : QStringLiteral("table"))
        .arg(twice.columns.size())
        .arg(twice.name, frame ? QStringLiteral("positions") : QStringLiteral("columns"),
             numbers.join(QStringLiteral(", ")), last);
}

} // namespace

NamedTwiceLines namedTwiceLines(const QStringList& columns, const RunWatch& watch, bool frame) {
    NamedTwiceLines lines;
    for (const NamedTwice& twice : columnsNamedTwice(columns, watch.columns)) {
        const QString text = namedTwiceText(twice, frame);
        if (watch.encrypting)
            lines.refusals << text;
        else
            lines.warnings << QLatin1String(contract::kRunPrefix) + QStringLiteral("warning: ") + text +
                                  QStringLiteral(": the first is decrypted, the others stay as they are");
    }
    return lines;
}
