// Key material: memory that holds keys, where a run takes its key from (a
// key file, a key text), the key's check value. No function here writes key
// bytes or key text to a message.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "contract/Cipher.h"

class QRegularExpression;
#include "contract/RunMessages.h"

namespace contract {

// ---- Memory that holds keys ------------------------------------------------
//
// As hardened tools keep keys (OpenSSH's agent, GnuPG): in pages of their
// own, locked where the limit allows, left out of core dumps and of forked
// children, overwritten before they go. The first such page also makes the
// process not dumpable and its core file empty, for as long as it lives
// (pelorium holds keys for most of its life; other code of the process may
// keep key texts of its own that no page here covers).

// size bytes of zeros in such pages; never null (an allocation that fails
// ends the process as new does).
void* secretAllocate(size_t size);
// Overwrites and frees what secretAllocate gave.
void secretFree(void* p, size_t size);
// The process is not dumpable and writes no core file from now on.
void keepKeysOutOfDumps();

// Overwrites the text's characters (which must not be shared with another
// copy) and empties it.
void wipe(QString& text);

// For containers of keyed objects (std::vector<AesSiv, SecretAllocator<...>>).
template <class T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() = default;
    template <class U>
    SecretAllocator(const SecretAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(secretAllocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { secretFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const SecretAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const SecretAllocator<U>&) const { return false; }
};

// One object in such pages (a row cipher and its key schedule), freed with
// the size it was made with (a base class may be smaller).
struct SecretDelete {
    size_t size = 0;
    template <class T>
    void operator()(T* p) const {
        p->~T();
        secretFree(p, size);
    }
};
template <class T>
using SecretPointer = std::unique_ptr<T, SecretDelete>;
template <class T, class... Args>
SecretPointer<T> makeSecret(Args&&... args) {
    return SecretPointer<T>(new (secretAllocate(sizeof(T))) T(std::forward<Args>(args)...), SecretDelete{sizeof(T)});
}

// Key bytes in such pages.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(int size) { resize(size); }
    SecretBytes(const void* bytes, int size);
    ~SecretBytes() { clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept { swap(other); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        clear();
        swap(other);
        return *this;
    }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool equals(const uint8_t* bytes, int size) const;
    // Keeps the first bytes; new ones are zero.
    void resize(int size);
    void append(uint8_t byte);
    void clear();

private:
    void swap(SecretBytes& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    uint8_t* m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
};

// ---- Reading keys ----------------------------------------------------------

enum class KeyFileStatus {
    Read,       // the bytes, maybe fewer than a key
    CannotOpen, // *reason says why
    CannotRead,
};

// At most maxKeyBytes() + 1 bytes of the key file at path, read unbuffered
// straight into the key's pages. A FIFO waits for its writer until a signal
// ends the wait (then CannotOpen, with the interrupted reason).
KeyFileStatus readKeyFile(const QString& path, SecretBytes* key, QString* reason = nullptr);

// A key text as a run decodes it (as QByteArray::fromBase64 does, without
// its copies): every character outside the Base64 alphabet ("=" included) is
// skipped and the rest decoded.
void decodeKeyTextLeniently(const QString& text, SecretBytes* key);
// The same of text bytes (a Python str's UTF-8, read in place).
void decodeKeyTextLeniently(const char* text, size_t size, SecretBytes* key);

// A key text as a check takes it: Base64 with blanks anywhere and "=" only as
// the padding at the end, of at least 8 bytes, decoded as a run decodes it. A
// run would skip stray characters and key the cipher with the rest; a check
// must not vouch for such a text.
bool decodeKeyTextStrictly(const QString& text, SecretBytes* key);
bool decodeKeyTextStrictly(const char* text, size_t size, SecretBytes* key);

// True when text (a name given where a file goes) reads strictly as a key
// text (decodeKeyTextStrictly): such a text stays out of messages and files.
bool looksLikeKeyText(const QString& text);

// The key's Base64 text (RFC 4648, "=" padding), as ASCII bytes in key
// memory, or as a text for a field that holds it.
void encodeKeyText(const SecretBytes& key, SecretBytes* text);
QString keyText(const SecretBytes& key);

// A digit of the Base64 alphabet (not the padding).
bool isBase64Digit(QChar c);

// "${NAME}" in a key text or a key file's name: the environment variable
// NAME, which the host puts in its place (captured(1) is NAME).
const QRegularExpression& variableReference();
// True when text names such a variable.
bool namesVariable(const QString& text);

// True when a key text has a literal part: a Base64 digit outside its
// "${NAME}" references ("${A}${B}" has none, "${UNSET}pIPAKtll9Do=" has one).
bool keyTextHasLiteralPart(const QString& keyText);
// True when a key text names one "${NAME}" or more and has no literal part:
// it holds no secret of its own.
bool keyTextOnlyNamesVariables(const QString& keyText);

// ---- Check values ----------------------------------------------------------

// The cipher's check value of a key, 6 hex digits: equal keys give equal
// values and the value does not show the key. Empty for a key the cipher
// cannot take.
QString checkValue(const CipherTraits& cipher, const SecretBytes& key);

// A stored check value as compared: its 6 hex digits in upper case; null
// when text is not 6 hex digits (blanks around them aside).
QString checkValueOf(const QString& text);

// How a stored check value stands to a key.
enum class CheckMatch {
    Same,    // the key's value
    Earlier, // the value an earlier version made of the same key (covering less of it)
    Other,   // another key's
};
CheckMatch compareCheckValue(const CipherTraits& cipher, const SecretBytes& key, const QString& stored);

// Why a key of `size` bytes cannot key a new action of the cipher ("64
// bytes: this is an AES-SIV key: add --cipher aes-siv"), or an empty text. A
// run takes more (KeySizes::fits); a new action only a key of the cipher's
// own sizes. chooseCipher: how the caller's user chooses a cipher, {text}
// and {name} its text and name ("add --cipher {text}"). *other: the cipher
// whose key it is, if any.
QString newKeyProblem(const CipherTraits& cipher, int size, const char* chooseCipher,
                      const CipherTraits** other = nullptr);
// The size in words: "1 byte", "5 bytes", "more than 64 bytes".
QString keySizeText(int size);

// ---- The key of a run ------------------------------------------------------

// The key of a run, read once before it (by the host, which hands it to the
// action: a file replaced meanwhile is not read again) or by the action at
// its set-up: the bytes, or what stops the run.
struct RunKey {
    Message problem = Message::None; // KeyFileCannotOpen, KeyFileCannotRead, ...
    bool inFile = true;
    QString path;      // the key file as expanded (the messages name it)
    QString reason;    // why it cannot be opened or read: the system's words
    SecretBytes bytes; // the key; with a problem of its size, what was there
};

// The key of a run of the cipher, from the key file at path or from the
// key text, both as the host expanded them. problem: Message::None or what
// stops the run: KeyFileCannotOpen; KeyFileCannotRead (a read failed, or
// fewer than a DES key's 8 bytes) or KeyStringTooShort; for an exact cipher
// KeyFileWrongSize or KeyStringWrongSize.
void readRunKey(const CipherTraits& cipher, bool inFile, const QString& path, const QString& text, RunKey* key);

// The key of a run given as bytes (by a caller that holds them), taken as
// a run takes a key text's: of a size the cipher cannot take, KeyStringTooShort
// or KeyStringWrongSize.
void giveRunKey(const CipherTraits& cipher, SecretBytes bytes, RunKey* key);

// The warnings a run of the cipher gives before its first row for a key it
// takes but that is not of the cipher's own sizes (a DES action given a
// 64-byte key file), one line each, without a prefix. None for a key that
// stops the run.
QString keySizeWarning(const CipherTraits& cipher, const RunKey& key);

} // namespace contract
