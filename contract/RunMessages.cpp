/*
 * Holds the words of a run's messages and fills in their places. textTemplate gives the pattern
 * for a kind and text() puts the values of a RunMessage into it, so the two switches must agree on
 * what each number stands for. The two hints are the host's own lines; their templates start with
 * the run prefix that shownText in Records.cpp removes.
 */
#include "contract/RunMessages.h"


namespace contract {

// Places are numbered by the order in which text() passes the values, not by where they stand: in
// the key file errors the job is %2 but comes first. Some patterns end in a newline and others do
// not, so code that shows them must handle both.
const char* textTemplate(Message kind) {
    switch (kind) {
    case Message::InvalidCharacters: return "Warning: invalid character after decryption on row %1.\n";
    case Message::WarningsCapped: return "Warning: additional decryption error won't be reported.\n";
    case Message::NotBase64: return "ERROR: error decoding base64.\n";
    case Message::ValuesTooLong: return "ERROR: values too long to encrypt on row %1.\n";
    case Message::EncryptTooLong: return "ERROR: value too long to encrypt in column '%1' on row %2.\n";
    case Message::DecryptTooLong: return "ERROR: value too long to decrypt in column '%1' on row %2.\n";
    case Message::ColumnNotFound: return "ERROR: column '%1' not found.\n";
    case Message::UnsupportedType:
        return "Unsupported meta-type for column named '%1' (please convert to string type first).";
    case Message::KeyFileCannotOpen: return "ERROR %2: cannot open key file '%1'";
    case Message::KeyFileCannotRead: return "ERROR %2: cannot read key file '%1'";
    case Message::KeyStringTooShort: return "ERROR %1: key string decodes to fewer than 8 bytes";
    case Message::NotAuthentic:
        return "ERROR: the value in column '%1' on row %2 does not decrypt: the key is not the one it was "
               "encrypted with, or the value was changed.\n";
    case Message::CipherFailed: return "ERROR: the cipher failed in column '%1' on row %2.\n";
    case Message::KeyFileWrongSize:
        return "ERROR %2: key file '%1' holds %3 bytes: %4";
    case Message::KeyStringWrongSize:
        return "ERROR %1: key string decodes to %2 bytes: %3";
    case Message::CipherNotKnown: return "ERROR: %1.\n";
    case Message::None: break;
    }
    return nullptr;
}

int level(Message kind) {
    // Everything but these two kinds is an error, None included.
    return kind == Message::InvalidCharacters || kind == Message::WarningsCapped ? kLevelWarning : kLevelError;
}

QString text(const RunMessage& m) {
    // For None the template is null, which fromLatin1 turns into a null string, so text() returns
    // an empty text.
    const QString pattern = QString::fromLatin1(textTemplate(m.kind));
    const QString job = m.encrypting ? QStringLiteral("Encryption") : QStringLiteral("Decryption");
    const QString row = QString::number(m.row);
    // If the longest key has 64 bytes, a keyBytes of 64 shows as "64" and 65 as "more than 64".
    // The default of -1 would be printed as it is, so the two wrong-size kinds need keyBytes set.
    const QString size = m.keyBytes > maxKeyBytes() ? QStringLiteral("more than %1").arg(maxKeyBytes())
                                                   : QString::number(m.keyBytes);
    const CipherTraits& cipher = cipherTraits(m.cipher);
    const QString sizes = QStringLiteral("%1 has %2").arg(QLatin1String(cipher.aKey), keySizesText(cipher));
    switch (m.kind) {
    case Message::InvalidCharacters:
    case Message::ValuesTooLong: return pattern.arg(row);
    case Message::EncryptTooLong:
    case Message::DecryptTooLong:
    case Message::NotAuthentic:
    // Both values go in one arg call, which replaces all places in a single pass. With chained
    // calls, a column named "%2" would have the row put into its name.
    case Message::CipherFailed: return pattern.arg(m.subject, row);
    case Message::ColumnNotFound:
    case Message::UnsupportedType:
    case Message::CipherNotKnown: return pattern.arg(m.subject);
    case Message::KeyFileCannotOpen:
    case Message::KeyFileCannotRead: return pattern.arg(m.subject, job);
    // For an encrypting action with AES-SIV, the file k.bin and 16 bytes, this gives "ERROR
    // Encryption: key file 'k.bin' holds 16 bytes: an AES-SIV key has 32 or 64".
    case Message::KeyFileWrongSize: return pattern.arg(m.subject, job, size, sizes);
    case Message::KeyStringTooShort: return pattern.arg(job);
    case Message::KeyStringWrongSize: return pattern.arg(job, size, sizes);
    // These patterns have no places and are returned unchanged, so a row set on NotBase64 does not
    // show in its text.
    case Message::NotBase64:
    case Message::WarningsCapped:
    case Message::None: break;
    }
    return pattern;
}

QString keyHint(int warned, int rows) {
    // Chained calls fill the lowest place first: 12 and 50 give "12 of the first 50 rows". This
    // works because a number cannot contain a place of its own.
    return QString::fromLatin1(kKeyHintTemplate).arg(warned).arg(rows);
}

QString cipherHint(const CipherTraits& action, const CipherTraits& other) {
    // The first two places describe the action's cipher and the last two the other one, so
    // swapping the parameters would reverse the advice.
    return QString::fromLatin1(kCipherHintTemplate)
        .arg(QLatin1String(action.name), QLatin1String(action.valueWords), QLatin1String(other.name),
             QLatin1String(other.text));
}

} // namespace contract
