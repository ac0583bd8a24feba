#include "RunObserver.h"

#include "contract/RunMessages.h"

namespace {

constexpr int kListedColumns = 10;

} // namespace

void RunObserver::recorded(const MainUI::LogRecord& record) {
    switch (static_cast<contract::Message>(record.kind)) {
    case contract::Message::ColumnNotFound: m_missing = true; break;
    case contract::Message::InvalidCharacters: m_warnedRows.insert(record.row); break;
    default: break;
    }
}

RunObserver::Listening::Listening(RunObserver& observer) {
    MainUI::setRecordSink([&observer](int, const MainUI::LogRecord& record) { observer.recorded(record); });
}

RunObserver::Listening::~Listening() {
    MainUI::setRecordSink(nullptr);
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
