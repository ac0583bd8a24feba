#include "contract/KeyMaterial.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <mutex>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/base/FileStreams.h"

namespace contract {

namespace {

size_t pageRounded(size_t size) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

int base64Value(ushort u) {
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= 'a' && u <= 'z') return u - 'a' + 26;
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '+') return 62;
    if (u == '/') return 63;
    return -1;
}

} // namespace

// ---- Memory that holds keys

void keepKeysOutOfDumps() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
            core.rlim_cur = 0;
            ::setrlimit(RLIMIT_CORE, &core);
        }
    });
}

void* secretAllocate(size_t size) {
    keepKeysOutOfDumps();
    const size_t bytes = pageRounded(size ? size : 1);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Each where the system allows it: a locked page is never swapped out.
    ::madvise(p, bytes, MADV_DONTDUMP);
    ::madvise(p, bytes, MADV_WIPEONFORK);
    ::mlock(p, bytes);
    return p;
}

void secretFree(void* p, size_t size) {
    if (!p) return;
    const size_t bytes = pageRounded(size ? size : 1);
    explicit_bzero(p, bytes);
    ::munlock(p, bytes);
    ::munmap(p, bytes);
}

void wipe(QString& text) {
    if (!text.isEmpty() && !text.isDetached()) {
        text.clear(); // another copy holds the characters: this one only lets go
        return;
    }
    if (!text.isEmpty()) explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

SecretBytes::SecretBytes(const void* bytes, int size) {
    resize(size);
    if (size > 0) std::memcpy(m_data, bytes, static_cast<size_t>(size));
}

bool SecretBytes::equals(const uint8_t* bytes, int size) const {
    return size == m_size && (size == 0 || std::memcmp(bytes, m_data, static_cast<size_t>(size)) == 0);
}

void SecretBytes::resize(int size) {
    if (size <= m_capacity) {
        if (size < m_size) explicit_bzero(m_data + size, static_cast<size_t>(m_size - size));
        m_size = size < 0 ? 0 : size;
        return;
    }
    const int capacity = static_cast<int>(pageRounded(static_cast<size_t>(size)));
    auto* bigger = static_cast<uint8_t*>(secretAllocate(static_cast<size_t>(capacity)));
    if (m_size > 0) std::memcpy(bigger, m_data, static_cast<size_t>(m_size));
    secretFree(m_data, static_cast<size_t>(m_capacity));
    m_data = bigger;
    m_capacity = capacity;
    m_size = size;
}

void SecretBytes::append(uint8_t byte) {
    resize(m_size + 1);
    m_data[m_size - 1] = byte;
}

void SecretBytes::clear() {
    secretFree(m_data, static_cast<size_t>(m_capacity));
    m_data = nullptr;
    m_size = m_capacity = 0;
}

// ---- Reading keys

KeyFileStatus readKeyFile(const QString& path, SecretBytes* key, QString* reason) {
    key->clear();
    std::string why;
    const int fd = openForReading(QFile::encodeName(path).constData(), &why);
    if (fd < 0) {
        if (reason) *reason = QString::fromLocal8Bit(why.c_str());
        return KeyFileStatus::CannotOpen;
    }
    FileSource source(fd, true);
    const int limit = maxKeyBytes() + 1;
    key->resize(limit);
    int got = 0;
    long n = 0;
    while (got < limit &&
           (n = source.read(reinterpret_cast<char*>(key->data()) + got, static_cast<size_t>(limit - got))) > 0)
        got += static_cast<int>(n);
    key->resize(got);
    if (n >= 0) return KeyFileStatus::Read;
    key->clear();
    if (reason) *reason = QString::fromLocal8Bit(source.error().c_str());
    return KeyFileStatus::CannotRead;
}

namespace {

// Characters as code points, whatever holds them.
ushort codeOf(QChar c) {
    return c.unicode();
}
ushort codeOf(char c) {
    return static_cast<unsigned char>(c);
}

template <class Text>
void decodeLeniently(const Text& text, SecretBytes* key) {
    key->clear();
    key->resize(static_cast<int>(text.size() * 3 / 4 + 1));
    uint32_t bits = 0;
    int count = 0, out = 0;
    for (const auto c : text) {
        const ushort u = codeOf(c);
        const int d = u > 0xFF ? -1 : base64Value(u);
        if (d < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            key->data()[out++] = static_cast<uint8_t>(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    key->resize(out);
}

template <class Text>
bool decodeStrictly(const Text& text, SecretBytes* key) {
    key->clear();
    int digits = 0, padding = 0;
    for (const auto c : text) {
        const ushort u = codeOf(c);
        if (u == ' ' || u == '\t' || u == '\r' || u == '\n') continue;
        if (u == '=') {
            ++padding;
            continue;
        }
        if (base64Value(u) < 0 || padding > 0) return false;
        ++digits;
    }
    if (padding > 2 || digits % 4 == 1 || (padding > 0 && (digits + padding) % 4 != 0)) return false;
    decodeLeniently(text, key);
    if (key->size() >= cipherTraits(Cipher::Des).keys.bytes) return true;
    key->clear();
    return false;
}

// Bytes as a range of chars.
struct CharRange {
    const char* first;
    size_t length;
    const char* begin() const { return first; }
    const char* end() const { return first + length; }
    size_t size() const { return length; }
};

} // namespace

void decodeKeyTextLeniently(const QString& text, SecretBytes* key) {
    decodeLeniently(text, key);
}

void decodeKeyTextLeniently(const char* text, size_t size, SecretBytes* key) {
    decodeLeniently(CharRange{text, size}, key);
}

bool decodeKeyTextStrictly(const QString& text, SecretBytes* key) {
    return decodeStrictly(text, key);
}

bool decodeKeyTextStrictly(const char* text, size_t size, SecretBytes* key) {
    return decodeStrictly(CharRange{text, size}, key);
}

void encodeKeyText(const SecretBytes& key, SecretBytes* text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    text->resize((key.size() + 2) / 3 * 4);
    uint8_t* out = text->data();
    for (int i = 0; i < key.size(); i += 3) {
        const int n = key.size() - i < 3 ? key.size() - i : 3;
        uint32_t group = static_cast<uint32_t>(key.data()[i]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(key.data()[i + 1]) << 8;
        if (n > 2) group |= key.data()[i + 2];
        for (int k = 0; k < 4; ++k) *out++ = k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
}

QString keyText(const SecretBytes& key) {
    SecretBytes text;
    encodeKeyText(key, &text);
    return QString::fromLatin1(reinterpret_cast<const char*>(text.data()), text.size());
}

bool isBase64Digit(QChar c) {
    return base64Value(c.unicode()) >= 0;
}

bool looksLikeKeyText(const QString& text) {
    SecretBytes key;
    return decodeKeyTextStrictly(text, &key);
}

const QRegularExpression& variableReference() {
    static const QRegularExpression variable(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    return variable;
}

bool namesVariable(const QString& text) {
    return text.contains(variableReference());
}

bool keyTextHasLiteralPart(const QString& keyText) {
    // What the run decodes: Base64 digits outside the variables. Blanks and
    // other characters are skipped and carry nothing of a key.
    QString literal = keyText;
    literal.remove(variableReference());
    bool found = false;
    for (const QChar c : literal) found = found || isBase64Digit(c);
    wipe(literal);
    return found;
}

bool keyTextOnlyNamesVariables(const QString& keyText) {
    return namesVariable(keyText) && !keyTextHasLiteralPart(keyText);
}

// ---- Check values

QString checkValue(const CipherTraits& cipher, const SecretBytes& key) {
    char digits[16];
    if (!cipher.checkValue(key.data(), static_cast<size_t>(key.size()), digits)) return QString();
    return QString::fromLatin1(digits);
}

QString checkValueOf(const QString& text) {
    const QString digits = text.trimmed().toUpper();
    if (digits.size() != 6) return QString();
    for (const QChar c : digits)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return QString();
    return digits;
}

CheckMatch compareCheckValue(const CipherTraits& cipher, const SecretBytes& key, const QString& stored) {
    const QString expected = checkValueOf(stored);
    if (expected == checkValue(cipher, key)) return CheckMatch::Same;
    char digits[16];
    if (cipher.earlierCheckValue && cipher.earlierCheckValue(key.data(), static_cast<size_t>(key.size()), digits) &&
        expected == QLatin1String(digits))
        return CheckMatch::Earlier;
    return CheckMatch::Other;
}

QString keySizeText(int size) {
    if (size > maxKeyBytes()) return QStringLiteral("more than %1 bytes").arg(maxKeyBytes());
    return size == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(size);
}

QString newKeyProblem(const CipherTraits& cipher, int size, const char* chooseCipher, const CipherTraits** other) {
    const CipherTraits* owner = cipher.keys.isKeySize(size) ? nullptr : cipherOfKeySize(size, cipher.id);
    if (other) *other = owner;
    if (cipher.keys.isKeySize(size)) return QString();
    const QString held = keySizeText(size);
    if (owner)
        return QStringLiteral("%1: this is %2: %3")
            .arg(held, QLatin1String(owner->aKey),
                 QString::fromLatin1(chooseCipher)
                     .replace(QLatin1String("{text}"), QLatin1String(owner->text))
                     .replace(QLatin1String("{name}"), QLatin1String(owner->name)));
    return QStringLiteral("%1, not %2 (%3 bytes; `%4` makes one)")
        .arg(held, QLatin1String(cipher.aKey), keySizesText(cipher),
             newKeyCommand(cipher).remove(QStringLiteral(" -o FILE")));
}

// ---- The key of a run

void readRunKey(const CipherTraits& cipher, bool inFile, const QString& path, const QString& text, RunKey* key) {
    key->inFile = inFile;
    key->path = path;
    key->reason.clear();
    key->problem = Message::None;
    const KeySizes& sizes = cipher.keys;
    if (!inFile) {
        decodeKeyTextLeniently(text, &key->bytes);
        if (!sizes.fits(key->bytes.size()))
            key->problem = sizes.exact ? Message::KeyStringWrongSize : Message::KeyStringTooShort;
        return;
    }
    switch (readKeyFile(path, &key->bytes, &key->reason)) {
    case KeyFileStatus::CannotOpen: key->problem = Message::KeyFileCannotOpen; return;
    case KeyFileStatus::CannotRead: key->problem = Message::KeyFileCannotRead; return;
    case KeyFileStatus::Read: break;
    }
    if (!sizes.fits(key->bytes.size()))
        key->problem = sizes.exact ? Message::KeyFileWrongSize : Message::KeyFileCannotRead;
}

void giveRunKey(const CipherTraits& cipher, SecretBytes bytes, RunKey* key) {
    key->inFile = false;
    key->path.clear();
    key->reason.clear();
    key->bytes = std::move(bytes);
    key->problem = Message::None;
    if (!cipher.keys.fits(key->bytes.size()))
        key->problem = cipher.keys.exact ? Message::KeyStringWrongSize : Message::KeyStringTooShort;
}

QString keySizeWarning(const CipherTraits& cipher, const RunKey& key) {
    const int size = key.bytes.size();
    if (key.problem != Message::None || cipher.keys.isKeySize(size)) return QString();
    const QString what = key.inFile ? QStringLiteral("the key file %1 holds").arg(key.path)
                                    : QStringLiteral("the key string decodes to");
    QString line = QStringLiteral("%1 %2, where %3 has %4: its first %5 bytes are the key")
                       .arg(what, keySizeText(size), QLatin1String(cipher.aKey), keySizesText(cipher))
                       .arg(cipher.keys.bytes);
    if (const CipherTraits* other = cipherOfKeySize(size, cipher.id))
        line += QStringLiteral("; it looks like %1, for an action with cipher='%2'")
                    .arg(QLatin1String(other->aKey), QLatin1String(other->text));
    return line;
}

} // namespace contract
