/*
 * Builds the records of a run's messages and turns them into display text or JSON lines. hostLine
 * and actionLine set fromAction differently, and shownText relies on that to decide whether the
 * program's name may be cut. The stored text keeps its line ends; shownText and jsonLine each
 * strip them from a copy.
 */
#include "contract/Records.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace contract {

namespace {

QJsonValue orNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

// Keeps the kind pointer without copying the characters, so it must point to text that outlives
// the record, such as a literal. The row stays -1 and the names stay empty for the caller to fill.
Record hostLine(const char* kind, int level, const QString& text) {
    Record r;
    r.kind = kind;
    r.level = level;
    r.text = text;
    return r;
}

Record actionLine(int level, const QString& text, Message kind, int64_t row, const QString& subject) {
    Record r;
    r.kind = messageName(kind);
    r.fromAction = true;
    r.level = level;
    r.text = text;
    r.row = row;
    // The subject goes into column even when it is a key file's path; file stays empty here.
    r.column = subject;
    return r;
}

QStringList texts(const std::vector<Record>& lines) {
    QStringList out;
    for (const Record& line : lines) out << line.text;
    return out;
}

QString shownText(const Record& line) {
    QString text = line.text;
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    const QLatin1String program(kRunPrefix);
    // The prefix includes its trailing space, so "pelorium run: done" becomes "done". An action's
    // text that happens to start the same way is left whole.
    if (!line.fromAction && text.startsWith(program)) text.remove(0, program.size());
    return text;
}

// These names are what readers of the JSON lines match on, so changing one breaks them. None and a
// value outside the enum both give "text", the default kind of a Record.
const char* messageName(Message kind) {
    switch (kind) {
    case Message::None: return "text";
    case Message::InvalidCharacters: return "invalid-characters";
    case Message::NotBase64: return "not-base64";
    case Message::ValuesTooLong: return "values-too-long";
    case Message::EncryptTooLong: return "encrypt-too-long";
    case Message::DecryptTooLong: return "decrypt-too-long";
    case Message::NotAuthentic: return "not-authentic";
    case Message::CipherFailed: return "cipher-failed";
    case Message::WarningsCapped: return "warnings-capped";
    case Message::ColumnNotFound: return "column-not-found";
    case Message::UnsupportedType: return "unsupported-type";
    case Message::KeyFileCannotOpen: return "key-file-cannot-open";
    case Message::KeyFileCannotRead: return "key-file-cannot-read";
    case Message::KeyStringTooShort: return "key-string-too-short";
    case Message::KeyFileWrongSize: return "key-file-wrong-size";
    case Message::KeyStringWrongSize: return "key-string-wrong-size";
    case Message::CipherNotKnown: return "cipher-not-known";
    }
    return "text";
}

const char* levelName(int level) {
    // Any level other than error or warning reads as "note", not just kLevelNote.
    return level == kLevelError ? "error" : level == kLevelWarning ? "warning" : "note";
}

QByteArray jsonLine(const Record& record) {
    QString text = record.text;
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // QJsonObject keeps its keys sorted, so the order of the inserts does not set the order in the
    // output.
    QJsonObject o;
    o.insert(QStringLiteral("kind"), QLatin1String(record.kind));
    o.insert(QStringLiteral("level"), QLatin1String(levelName(record.level)));
    o.insert(QStringLiteral("text"), text);
    // Row 0 is a real row and is written as a number; only a negative row becomes null.
    o.insert(QStringLiteral("row"), record.row >= 0 ? QJsonValue(static_cast<qint64>(record.row)) : QJsonValue());
    o.insert(QStringLiteral("column"), orNull(record.column));
    o.insert(QStringLiteral("file"), orNull(record.file));
    o.insert(QStringLiteral("stage"), orNull(record.stage));
    // Compact output escapes line breaks inside the text, so the newline added here is the only
    // one and each record takes exactly one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace contract
