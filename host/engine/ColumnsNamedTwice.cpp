#include "ColumnsNamedTwice.h"

#include <QHash>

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
        twice.push_back({name, std::move(*it)});
        where.erase(it);
    }
    return twice;
}

QString namedTwiceText(const NamedTwice& twice, int firstNumber) {
    QStringList numbers;
    for (int c : twice.columns) numbers << QString::number(c + firstNumber);
    const QString last = numbers.takeLast();
    return QStringLiteral("the table has %1 columns named '%2' (columns %3 and %4)")
        .arg(twice.columns.size())
        .arg(twice.name, numbers.join(QStringLiteral(", ")), last);
}
