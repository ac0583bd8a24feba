// Key material: its sizes, where a run takes it from (a key file, a key
// text), its check value, and overwriting it before its memory goes. No
// function here writes key bytes or key text to a message.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>

#include "contract/RunMessages.h"

namespace contract {

// The sizes of a cipher's keys, one entry a cipher: a key has `bytes` bytes,
// a long key `longBytes`; exact: a key has one of the two sizes and all of it
// keys the cipher, otherwise any key of `bytes` or more keys it with its
// first `bytes`.
struct KeySizes {
    int bytes;
    int longBytes;
    bool exact;

    bool fits(int size) const { return exact ? size == bytes || size == longBytes : size >= bytes; }
    // The bytes a run reads of a key file: one past a long key tells a longer
    // file apart.
    int readLimit() const { return exact ? longBytes + 1 : bytes; }
};

// The command that makes a key file of these sizes.
constexpr const char* newKeyCommand(const KeySizes& sizes) {
    return sizes.exact ? "pelorium key new --siv -o FILE" : "pelorium key new -o FILE";
}

// DES: 8 bytes key the cipher; of a long key's 24 only the first 8 are used.
constexpr KeySizes kDesKeySizes{8, 24, false};
// AES-SIV: 32 bytes (AES-128-SIV) or 64 (AES-256-SIV), each half keying one
// of its two AES.
constexpr KeySizes kSivKeySizes{32, 64, true};
constexpr int kKeyBytes = kDesKeySizes.bytes;
constexpr int kLongKeyBytes = kDesKeySizes.longBytes;

// Overwrites the bytes (which must not be shared with another copy) and
// empties them.
void wipe(QByteArray& bytes);

// Key bytes, overwritten when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    // Takes the bytes over: pass them as a temporary, so that no other copy
    // stays behind.
    explicit SecretBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    ~SecretBytes() { wipe(m_bytes); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    QByteArray& bytes() { return m_bytes; }
    const QByteArray& bytes() const { return m_bytes; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_bytes.constData()); }
    int size() const { return m_bytes.size(); }
    void clear() { wipe(m_bytes); }

private:
    QByteArray m_bytes;
};

enum class KeyFileStatus {
    Read,       // the bytes, maybe fewer than a key
    CannotOpen, // *reason says why
    CannotRead,
};

// At most limit bytes of the key file at path: a device or a huge file named
// by mistake is not read whole.
KeyFileStatus readKeyFile(const QString& path, int limit, SecretBytes* key, QString* reason = nullptr);

// Why the regular file at path cannot key an AES-SIV action ("8 bytes, not an
// AES-SIV key (...)"), said when the action is made rather than at its first
// run. Empty when it can, or when it is not there or not readable yet: it may
// come, and the run says why it cannot be read.
QString sivKeyFileProblem(const QString& path);

// A key text as a run decodes it: QByteArray::fromBase64 of its Latin-1 form,
// which skips every character outside the Base64 alphabet ("=" included).
void decodeKeyTextLeniently(const QString& text, SecretBytes* key);

// A key text as a check takes it: Base64 with blanks anywhere and "=" only as
// the padding at the end, of at least kKeyBytes bytes, decoded as a run
// decodes it. A run would skip stray characters and key the cipher with the
// rest; a check must not vouch for such a text.
bool decodeKeyTextStrictly(const QString& text, SecretBytes* key);

// A digit of the Base64 alphabet (not the padding).
bool isBase64Digit(QChar c);

// True when a key text has a literal part: a Base64 digit outside its
// "${NAME}" references ("${A}${B}" has none, "${UNSET}pIPAKtll9Do=" has one).
bool keyTextHasLiteralPart(const QString& keyText);
// True when a key text names one "${NAME}" or more and has no literal part:
// it holds no secret of its own.
bool keyTextOnlyNamesVariables(const QString& keyText);

// The check value of a key, 6 hex digits (codec/keycheck): equal keys give
// equal values and the value does not show the key. Empty for fewer than
// kKeyBytes bytes.
QString checkValue(const SecretBytes& key);
// The same for an AES-SIV key: empty unless it has 32 or 64 bytes.
QString sivCheckValue(const SecretBytes& key);

// What a cipher's keys are: their sizes and how their check value is made.
// One entry a cipher; whatever compares or stores check values takes the
// function from here.
struct KeyKind {
    KeySizes sizes;
    QString (*checkValue)(const SecretBytes& key); // empty for a key it cannot take
};
const KeyKind& desKeys();
const KeyKind& sivKeys();

// A stored check value as compared: its 6 hex digits in upper case; null
// when text is not 6 hex digits (blanks around them aside).
QString checkValueOf(const QString& text);

// The check value of the key a run reads (readRunKey), from the key file at
// path or from the text, both as the host expanded them; empty when no key
// can be read. A key file is read only when it is a regular file: a FIFO's
// bytes are the run's. *notRegular tells that case apart.
QString runKeyCheckValue(const KeyKind& kind, bool inFile, const QString& path, const QString& text,
                         bool* notRegular = nullptr);

// The key of a run of a cipher of these sizes, from the key file at path or
// from the key text, both as the host expanded them. Message::None, or what
// stops the run: KeyFileCannotOpen; for DES KeyFileCannotRead (fewer than 8
// bytes) or KeyStringTooShort; for AES-SIV KeyFileWrongSize or
// KeyStringWrongSize, key then holding what was read (its size is the
// message's).
Message readRunKey(const KeySizes& sizes, bool inFile, const QString& path, const QString& text, SecretBytes* key);

} // namespace contract
