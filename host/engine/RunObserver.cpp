#include "host/engine/RunObserver.h"

#include <QHash>

#include "contract/KeyMaterial.h"
#include "contract/RunMessages.h"
#include "host/platform/Cells.h"

namespace {

constexpr int kListedColumns = 10;

// Why the key file is no key: the system's reason, or its size, as the
// host read it before the run (the file is not read again).
QString keyFileProblem(const RunWatch& watch) {
    if (!watch.keyFileReason.isEmpty()) return watch.keyFileReason;
    if (watch.keyFileBytes < 0) return QStringLiteral("it cannot be read");
    return QStringLiteral("%1; a key file holds %2")
        .arg(contract::keySizeText(watch.keyFileBytes), contract::keySizesText(*watch.cipher));
}

QString quoted(const QString& name) {
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

// The bytes of text as encryption makes it: Base64 in whole groups, its
// padding at the end; -1 for other text.
int base64Bytes(const unsigned char* cell) {
    const unsigned char* bytes = nullptr;
    const int n = cellUnits(cell, &bytes);
    if (n == 0 || !bytes || n % 4 != 0) return -1;
    int padding = 0;
    for (int i = 0; i < n; ++i) {
        const ushort u = static_cast<ushort>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (u == '=' && i >= n - 2) {
            ++padding;
            continue;
        }
        if (padding > 0 || !contract::isBase64Digit(QChar(u))) return -1;
    }
    return 3 * n / 4 - padding;
}

} // namespace

const DelimiterGuess* guessDelimiter(const QString& header) {
    static const DelimiterGuess candidates[] = {
        {';', "';'", "--delimiter ';'"}, {'\t', "a tab", "--tabs"}, {'|', "'|'", "--delimiter '|'"}};
    for (const DelimiterGuess& d : candidates)
        if (header.contains(QLatin1Char(d.c))) return &d;
    return nullptr;
}

void RunObserver::recorded(const MainUI::LogRecord& record) {
    // A strict run has stopped: later rows are not about the table that went out.
    if (stopRequested()) return;
    switch (static_cast<contract::Message>(record.kind)) {
    case contract::Message::ColumnNotFound: m_missing = true; break;
    case contract::Message::InvalidCharacters:
        m_warnedRows.insert(record.row);
        if (m_watch.strict && m_strictRow < 0) m_strictRow = record.row;
        break;
    case contract::Message::KeyFileCannotOpen:
    case contract::Message::KeyFileCannotRead: m_keyFile = record.subject; break;
    case contract::Message::NotBase64:
        m_notBase64Row = record.row;
        m_notBase64Column = record.subject;
        m_notBase64First = m_valueRows == 0 && (m_ahead.empty() || m_ahead.front() >= record.row);
        break;
    default: break;
    }
}

void RunObserver::print(const contract::Record& line) {
    if (waits()) {
        m_held.push_back(line);
        return;
    }
    if (m_print)
        m_print(line);
    else
        MainUI::say(line);
}

void RunObserver::logged(int level, const QString& text, const MainUI::LogRecord* record) {
    // A strict run has stopped: what the action says of later rows is not
    // about the table that went out.
    if (stopRequested()) return;
    // Warnings wait for the key's hint; an error needs no more rows to decide.
    if (level == contract::kLevelError) decide();
    if (!record) {
        print(contract::actionLine(level, text, contract::Message::None));
        return;
    }
    const auto kind = static_cast<contract::Message>(record->kind);
    print(contract::actionLine(level, text, kind, record->row, record->subject));
    recorded(*record);
}

void RunObserver::decide() {
    if (m_decided) return;
    m_decided = true;
    const contract::Record hint = keyHint();
    std::vector<contract::Record> held;
    held.swap(m_held);
    if (!hint.text.isEmpty()) print(hint);
    if (!hint.text.isEmpty() && m_otherCipher) print(cipherHint());
    for (const contract::Record& line : held) print(line);
}

void RunObserver::release() {
    if (waits()) return;
    std::vector<contract::Record> held;
    held.swap(m_held);
    for (const contract::Record& line : held) print(line);
}

void RunObserver::done() {
    release();
    m_done = true;
    if (m_later) m_later->release();
}

void RunObserver::firstRow(const OneRow& row) {
    if (!m_watch.encrypting) {
        noteOtherCipher(row);
        return;
    }
    QSet<QString> seen;
    for (const QString& name : m_watch.columns) {
        const int index = row.getIndexOfColumn(name);
        if (index < 0 || seen.contains(name)) continue;
        seen.insert(name);
        QString why;
        const bool decrypted = m_watch.decrypted.contains(name);
        for (const QString& extra : {m_watch.prefixName + name, m_watch.lengthName + name})
            if (why.isEmpty() && !decrypted && !extra.isEmpty() && extra != name && row.getIndexOfColumn(extra) >= 0)
                why = QStringLiteral("the table has the column %1").arg(quoted(extra));
        if (why.isEmpty() && contract::isValueOf(*m_watch.cipher, base64Bytes(row.cell(index))))
            why = QStringLiteral("its first value is the Base64 text of %1").arg(QLatin1String(m_watch.cipher->valueWords));
        if (why.isEmpty()) continue;
        contract::Record line = contract::hostLine(
            "looks-encrypted", contract::kLevelWarning,
            QStringLiteral("pelorium run: warning: column %1 looks encrypted already: %2").arg(quoted(name), why));
        line.column = name;
        print(line);
    }
}

void RunObserver::noteOtherCipher(const OneRow& row) {
    // A value shaped as the action's cipher makes them says nothing.
    for (const QString& name : m_watch.columns) {
        const int index = row.getIndexOfColumn(name);
        const int bytes = index < 0 ? -1 : base64Bytes(row.cell(index));
        if (bytes < 0) continue;
        m_otherCipher = contract::otherCipherOfValue(*m_watch.cipher, bytes);
        if (!m_otherCipher) return;
    }
}

contract::Record RunObserver::cipherHint() const {
    return contract::hostLine(contract::kKindCipherHint, contract::kLevelNote,
                              contract::cipherHint(*m_watch.cipher, *m_otherCipher));
}

contract::Record RunObserver::keyHint() const {
    // Under a wrong key most values decrypt to bytes that are not UTF-8,
    // though not all (random bytes can pass); under the right key a few bad
    // values at most.
    int warned = 0;
    for (int i = 0; i < m_valueRows; ++i) warned += m_warnedRows.contains(m_watched[i]) ? 1 : 0;
    for (int64_t row : m_ahead) warned += m_warnedRows.contains(row) ? 1 : 0;
    const int rows = m_valueRows + static_cast<int>(m_ahead.size());
    const QString hint = warned > 0 && 2 * warned >= rows ? contract::keyHint(warned, rows) : QString();
    return contract::hostLine(contract::kKindKeyHint, contract::kLevelNote, hint);
}

void RunObserver::columnHints(const QStringList& columns, std::vector<contract::Record>* lines) const {
    using contract::hostLine;
    const int note = contract::kLevelNote;
    // The action names the first column it misses; this line names them
    // all, when there are more or one differs only in case.
    // Hashed: a header may have a million columns. The first column of each
    // name as the case-insensitive compare takes it, for the suggestion.
    const QSet<QString> present(columns.begin(), columns.end());
    QHash<QString, int> folded;
    for (int i = columns.size() - 1; i >= 0; --i) folded.insert(columns[i].toCaseFolded(), i);
    QStringList absent;
    QSet<QString> listed;
    bool suggested = false;
    for (const QString& name : m_watch.columns) {
        if (present.contains(name)) continue;
        QString entry = quoted(name);
        const auto same = folded.constFind(name.toCaseFolded());
        if (same != folded.constEnd() && columns[same.value()].compare(name, Qt::CaseInsensitive) == 0) {
            entry += QStringLiteral(" (did you mean %1?)").arg(quoted(columns[same.value()]));
            suggested = true;
        }
        if (listed.contains(entry)) continue;
        listed.insert(entry);
        absent << entry;
    }
    if (absent.size() > 1 || suggested)
        lines->push_back(hostLine("missing-columns", note,
                                  QStringLiteral("pelorium run: not in the table: %1").arg(absent.join(QStringLiteral(", ")))));
    QStringList shown = columns.mid(0, kListedColumns);
    for (QString& c : shown) c = quoted(c);
    QString list = shown.join(QStringLiteral(", "));
    if (columns.size() > kListedColumns) list += QStringLiteral(" and %1 more").arg(columns.size() - kListedColumns);
    lines->push_back(hostLine("table-columns", note, QStringLiteral("pelorium run: the table's columns are %1").arg(list)));
    const DelimiterGuess* guess = columns.size() == 1 ? guessDelimiter(columns.first()) : nullptr;
    if (guess)
        lines->push_back(hostLine("header-one-field", note,
                                  QStringLiteral("pelorium run: the header is one field holding %1; if that separates "
                                                 "the columns, run with %2")
                                      .arg(QLatin1String(guess->name), QLatin1String(guess->option))));
}

contract::Record RunObserver::strictLine() const {
    contract::Record line = contract::hostLine(
        "strict-stop", contract::kLevelNote,
        QStringLiteral("pelorium run: --strict: the run stops at row %1, whose value decrypted to invalid characters")
            .arg(m_strictRow));
    line.row = m_strictRow;
    return line;
}

std::vector<contract::Record> RunObserver::hints(const QStringList& columns) const {
    using contract::hostLine;
    const int note = contract::kLevelNote;
    std::vector<contract::Record> lines;
    if (m_missing) columnHints(columns, &lines);
    if (!m_keyFile.isEmpty()) {
        const QString advice = m_watch.encrypting
                                   ? QStringLiteral("make one with `%1`").arg(contract::newKeyCommand(*m_watch.cipher))
                                   : QLatin1String(contract::kDecryptKeyNeeded);
        lines.push_back(hostLine("key-file-problem", note,
                                 QStringLiteral("pelorium run: the key file '%1': %2; %3")
                                     .arg(m_keyFile, keyFileProblem(m_watch), advice)));
        lines.back().column = m_keyFile;
    }
    if (m_notBase64Row >= 0) notBase64Hints(&lines);
    if (m_strictRow >= 0) lines.push_back(strictLine());
    if (!m_decided) {
        const contract::Record hint = keyHint();
        if (!hint.text.isEmpty()) lines.push_back(hint);
        if (!hint.text.isEmpty() && m_otherCipher) lines.push_back(cipherHint());
    }
    return lines;
}

void RunObserver::notBase64Hints(std::vector<contract::Record>* lines) const {
    // Where, never what: the value may be clear text.
    // Named as the reader names a record it cannot read.
    const QString where = m_stopLine > 0 ? QStringLiteral("%1: line %2: ").arg(m_input).arg(m_stopLine) : QString();
    contract::Record line = contract::hostLine("not-base64-line", contract::kLevelNote,
                                               QStringLiteral("pelorium run: %1row %2, column %3: the value is not Base64 text")
                                                   .arg(where)
                                                   .arg(m_notBase64Row)
                                                   .arg(quoted(m_notBase64Column)));
    line.row = m_notBase64Row;
    line.column = m_notBase64Column;
    if (m_stopLine > 0) line.file = m_input;
    lines->push_back(line);
    if (m_notBase64First)
        lines->push_back(contract::hostLine("not-encrypted", contract::kLevelNote,
                                            QStringLiteral("pelorium run: is this column encrypted? the action decrypts")));
}
