#include "RunObserver.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contract/KeyMaterial.h"
#include "contract/RunMessages.h"

namespace {

constexpr int kListedColumns = 10;

QString sizeProblem(const QString& size) {
    return QStringLiteral("%1; a key file holds %2 or %3").arg(size).arg(contract::kKeyBytes).arg(contract::kLongKeyBytes);
}

// Why the key file at path is no key: the system's reason, or its size. A
// file that is not a regular one (a FIFO) is not read again: what it held
// went to the action.
QString keyFileProblem(const QString& path, bool opened) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (opened && !(::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)))
        return sizeProblem(QStringLiteral("fewer than %1 bytes").arg(contract::kKeyBytes));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    char bytes[contract::kLongKeyBytes + 1];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    const int error = errno;
    ::close(fd);
    if (n < 0) return QString::fromLocal8Bit(std::strerror(error));
    return sizeProblem(n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n));
}

} // namespace

void RunObserver::recorded(const MainUI::LogRecord& record) {
    switch (static_cast<contract::Message>(record.kind)) {
    case contract::Message::ColumnNotFound: m_missing = true; break;
    case contract::Message::KeyFileCannotOpen:
    case contract::Message::KeyFileCannotRead:
        m_keyFile = record.subject;
        m_keyFileOpened = static_cast<contract::Message>(record.kind) == contract::Message::KeyFileCannotRead;
        break;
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
    if (!m_keyFile.isEmpty())
        lines << QStringLiteral("pelorium run: the key file '%1': %2; make one with `pelorium key new -o FILE`")
                     .arg(m_keyFile, keyFileProblem(m_keyFile, m_keyFileOpened));
    // Under a wrong key most values decrypt to bytes that are not UTF-8,
    // though not all (random bytes can pass); under the right key a few bad
    // values at most.
    int warned = 0;
    for (int i = 0; i < m_valueRows; ++i) warned += m_warnedRows.contains(m_watched[i]) ? 1 : 0;
    if (warned > 0 && 2 * warned >= m_valueRows) lines << contract::keyHint(warned, m_valueRows);
    return lines;
}
