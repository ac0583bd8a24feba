#include "contract/KeyMaterial.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "codec/keycheck.h"

namespace contract {

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        volatile char* p = bytes.data();
        for (int i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
    bytes.clear();
}

KeyFileStatus readKeyFile(const QString& path, int limit, SecretBytes* key, QString* reason) {
    key->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason) *reason = file.errorString();
        return KeyFileStatus::CannotOpen;
    }
    key->bytes() = file.read(limit);
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (!failed) return KeyFileStatus::Read;
    key->clear();
    if (reason) *reason = file.errorString();
    return KeyFileStatus::CannotRead;
}

QString sivKeyFileProblem(const QString& path) {
    if (!QFileInfo(path).isFile()) return QString();
    SecretBytes key;
    if (readKeyFile(path, kSivKeySizes.readLimit(), &key) != KeyFileStatus::Read || kSivKeySizes.fits(key.size()))
        return QString();
    const QString size = key.size() > kSivKeySizes.longBytes ? QStringLiteral("more than %1").arg(kSivKeySizes.longBytes)
                                                             : QString::number(key.size());
    return QStringLiteral("%1 bytes, not an AES-SIV key (%2 or %3 bytes; `pelorium key new --siv` makes one)")
        .arg(size)
        .arg(kSivKeySizes.bytes)
        .arg(kSivKeySizes.longBytes);
}

void decodeKeyTextLeniently(const QString& text, SecretBytes* key) {
    key->clear();
    QByteArray latin1 = text.toLatin1();
    key->bytes() = QByteArray::fromBase64(latin1);
    wipe(latin1);
}

bool isBase64Digit(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

bool decodeKeyTextStrictly(const QString& text, SecretBytes* key) {
    key->clear();
    SecretBytes compact;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) return false;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            compact.bytes().append(static_cast<char>(c.unicode()));
    }
    const QByteArray& b = compact.bytes();
    int digits = 0;
    while (digits < b.size() && isBase64Digit(QLatin1Char(b[digits]))) ++digits;
    const int padding = b.size() - digits;
    bool ok = padding <= 2 && digits % 4 != 1;
    for (int i = digits; ok && i < b.size(); ++i) ok = b[i] == '=';
    if (ok && padding > 0) ok = b.size() % 4 == 0;
    if (ok) key->bytes() = QByteArray::fromBase64(b);
    if (ok && key->size() >= kKeyBytes) return true;
    key->clear();
    return false;
}

namespace {

// "${NAME}" in a key text, as a run expands it.
const QRegularExpression& variableReference() {
    static const QRegularExpression variable(QStringLiteral("\\$\\{[A-Za-z_][A-Za-z0-9_]*\\}"));
    return variable;
}

} // namespace

bool keyTextHasLiteralPart(const QString& keyText) {
    // What the run decodes: Base64 digits outside the variables. Blanks and
    // other characters are skipped and carry nothing of a key.
    QString literal = keyText;
    literal.remove(variableReference());
    for (const QChar c : literal)
        if (isBase64Digit(c)) return true;
    return false;
}

bool keyTextOnlyNamesVariables(const QString& keyText) {
    return keyText.contains(variableReference()) && !keyTextHasLiteralPart(keyText);
}

QString checkValue(const SecretBytes& key) {
    if (key.size() < kKeyBytes) return QString();
    char digits[kKeyCheckDigits + 1];
    keyCheckValue(key.data(), digits);
    return QString::fromLatin1(digits);
}

QString sivCheckValue(const SecretBytes& key) {
    char digits[kKeyCheckDigits + 1];
    if (!sivKeyCheckValue(key.data(), static_cast<size_t>(key.size()), digits)) return QString();
    return QString::fromLatin1(digits);
}

const KeyKind& desKeys() {
    static const KeyKind kind{kDesKeySizes, &checkValue};
    return kind;
}

const KeyKind& sivKeys() {
    static const KeyKind kind{kSivKeySizes, &sivCheckValue};
    return kind;
}

QString checkValueOf(const QString& text) {
    const QString digits = text.trimmed().toUpper();
    if (digits.size() != kKeyCheckDigits) return QString();
    for (const QChar c : digits)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return QString();
    return digits;
}

QString runKeyCheckValue(const KeyKind& kind, bool inFile, const QString& path, const QString& text, bool* notRegular) {
    const bool irregular = inFile && QFileInfo::exists(path) && !QFileInfo(path).isFile();
    if (notRegular) *notRegular = irregular;
    if (irregular || (inFile && path.isEmpty())) return QString();
    SecretBytes key;
    if (readRunKey(kind.sizes, inFile, path, text, &key) != Message::None) return QString();
    return kind.checkValue(key);
}

Message readRunKey(const KeySizes& sizes, bool inFile, const QString& path, const QString& text, SecretBytes* key) {
    if (!inFile) {
        decodeKeyTextLeniently(text, key);
        if (sizes.fits(key->size())) return Message::None;
        return sizes.exact ? Message::KeyStringWrongSize : Message::KeyStringTooShort;
    }
    // Only what keys the cipher is read: a device or a huge file named by
    // mistake is not read whole.
    switch (readKeyFile(path, sizes.readLimit(), key)) {
    case KeyFileStatus::CannotOpen: return Message::KeyFileCannotOpen;
    case KeyFileStatus::CannotRead: return Message::KeyFileCannotRead;
    case KeyFileStatus::Read: break;
    }
    if (sizes.fits(key->size())) return Message::None;
    return sizes.exact ? Message::KeyFileWrongSize : Message::KeyFileCannotRead;
}

} // namespace contract
