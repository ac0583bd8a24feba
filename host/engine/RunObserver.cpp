#include "RunObserver.h"

#include <QRegularExpression>

#include "contract/RunMessages.h"

namespace {

constexpr int kListedColumns = 10;

} // namespace

void RunObserver::logged(int, const QString& text) {
    // The action's own texts: a column it did not find, a row whose
    // decrypted bytes are not UTF-8.
    static const QRegularExpression notFound(QStringLiteral("^ERROR: column '.*' not found\\.\\n?$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression invalid(QStringLiteral("^Warning: invalid character after decryption on row (-?\\d+)\\."));
    if (notFound.match(text).hasMatch()) {
        m_missing = true;
        return;
    }
    const QRegularExpressionMatch m = invalid.match(text);
    if (m.hasMatch()) m_warnedRows.insert(m.captured(1).toLongLong());
}

QStringList RunObserver::hints(const QStringList& columns) const {
    QStringList lines;
    if (m_missing) {
        QStringList shown = columns.mid(0, kListedColumns);
        for (QString& c : shown) c = QLatin1Char('\'') + c + QLatin1Char('\'');
        QString list = shown.join(QStringLiteral(", "));
        if (columns.size() > kListedColumns) list += QStringLiteral(" and %1 more").arg(columns.size() - kListedColumns);
        lines << QStringLiteral("pelorium run: the table's columns are %1").arg(list);
        if (columns.size() == 1) {
            const QString& header = columns.first();
            const struct {
                QChar c;
                const char* option;
                const char* name;
            } candidates[] = {{QLatin1Char(';'), "--delimiter ';'", "';'"},
                              {QLatin1Char('\t'), "--tabs", "a tab"},
                              {QLatin1Char('|'), "--delimiter '|'", "'|'"}};
            for (const auto& d : candidates) {
                if (!header.contains(d.c)) continue;
                lines << QStringLiteral("pelorium run: the header is one field holding %1; if that separates the "
                                        "columns, run with %2")
                             .arg(QLatin1String(d.name), QLatin1String(d.option));
                break;
            }
        }
    }
    // Under a wrong key most values decrypt to bytes that are not UTF-8,
    // though not all (random bytes can pass); under the right key a few bad
    // values at most.
    int warned = 0;
    for (int i = 0; i < m_valueRows; ++i) warned += m_warnedRows.contains(m_watched[i]) ? 1 : 0;
    if (warned > 0 && 2 * warned >= m_valueRows) lines << contract::keyHint(warned, m_valueRows);
    return lines;
}
