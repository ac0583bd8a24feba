#include "contract/Cipher.h"

#include <algorithm>

#include "codec/aes_siv/siv_check.h"
#include "codec/des/des_check.h"

namespace contract {

namespace {

const CipherTraits kCiphers[] = {
    {Cipher::Des, "des", "DES", "DES (compatible)", "a DES key", "DES-ECB, a key of 8 or 24 bytes",
     // 8 bytes key the cipher; of a long key's 24 only the first 8 are used.
     {8, 24, false}, &desCheckValue, nullptr, "", false, false, 8, 0, false, "whole 8-byte blocks", nullptr},
    {Cipher::AesSiv, "aes-siv", "AES-SIV", "AES-SIV", "an AES-SIV key",
     "AES-SIV, RFC 5297: a key of 32 or 64 bytes; a wrong key or a changed value is detected",
     // 32 bytes (AES-128-SIV) or 64 (AES-256-SIV), each half keying one of
     // its two AES.
     {32, 64, true}, &sivCheckValue, &sivEarlierCheckValue, "--siv", true, true, 0, 16, true,
     "an AES-SIV value (16 bytes of V and the cipher text)", "OpenSSL"},
};

} // namespace

CipherTable ciphers() {
    return {kCiphers, kCiphers + sizeof kCiphers / sizeof kCiphers[0]};
}

const CipherTraits& cipherTraits(Cipher cipher) {
    for (const CipherTraits& c : ciphers())
        if (c.id == cipher) return c;
    return kCiphers[0];
}

int maxKeyBytes() {
    int most = 0;
    for (const CipherTraits& c : ciphers()) most = std::max(most, c.keys.longBytes);
    return most;
}

const CipherTraits* findCipher(const QString& text) {
    for (const CipherTraits& c : ciphers())
        if (text == QLatin1String(c.text)) return &c;
    return nullptr;
}

QString cipherTexts() {
    QString texts;
    const CipherTable all = ciphers();
    for (const CipherTraits* c = all.begin(); c != all.end(); ++c) {
        if (c != all.begin()) texts += c + 1 == all.end() ? QStringLiteral(" or ") : QStringLiteral(", ");
        texts += QLatin1String(c->text);
    }
    return texts;
}

QString newKeyCommand(const CipherTraits& cipher) {
    const QString option = QLatin1String(cipher.newKeyOption);
    return QStringLiteral("pelorium key new%1 -o FILE").arg(option.isEmpty() ? QString() : QLatin1Char(' ') + option);
}

QString keySizesText(const CipherTraits& cipher) {
    return QStringLiteral("%1 or %2").arg(cipher.keys.bytes).arg(cipher.keys.longBytes);
}

const CipherTraits* cipherOfKeySize(int size, Cipher besides) {
    for (const CipherTraits& c : ciphers())
        if (c.id != besides && c.keys.isKeySize(size)) return &c;
    return nullptr;
}

bool readPortableEngine(bool* portable, QString* problem) {
    const QString value = qEnvironmentVariable(kPortableEngineVariable);
    *portable = value == QLatin1String("openssl");
    if (*portable || value.isEmpty() || value == QLatin1String("auto")) return true;
    *problem = QStringLiteral("%1 '%2' is not known (auto or openssl)").arg(QLatin1String(kPortableEngineVariable), value);
    return false;
}

bool isValueOf(const CipherTraits& cipher, int decodedBytes) {
    if (cipher.blockBytes > 0) return decodedBytes > 0 && decodedBytes % cipher.blockBytes == 0;
    return decodedBytes > cipher.headerBytes;
}

const CipherTraits* otherCipherOfValue(const CipherTraits& cipher, int decodedBytes) {
    if (isValueOf(cipher, decodedBytes)) return nullptr;
    for (const CipherTraits& c : ciphers())
        if (c.id != cipher.id && isValueOf(c, decodedBytes)) return &c;
    return nullptr;
}

QString prefixWarning(const CipherTraits& cipher, int prefixLength) {
    if (!cipher.keepsSecret) return QString();
    return QStringLiteral("the prefix columns hold the first %1 characters of every value in clear, beside values "
                          "that %2 keeps secret")
        .arg(prefixLength > 0 ? prefixLength : 0)
        .arg(QLatin1String(cipher.name));
}

bool readCipherChoice(const QString& cipher, const QString& context, CipherChoice* choice, QString* problem) {
    QString why;
    const CipherTraits* traits = cipher.isNull() ? &kCiphers[0] : findCipher(cipher);
    choice->cipher = traits ? traits->id : kCiphers[0].id;
    if (!traits) why = QStringLiteral("cipher '%1' is not known (%2)").arg(cipher, cipherTexts());
    choice->columnContext = context == QLatin1String(kSivContextColumn);
    if (why.isEmpty() && !context.isNull() && !choice->columnContext)
        why = QStringLiteral("sivContext '%1' is not known (%2)").arg(context, QLatin1String(kSivContextColumn));
    // A context asked for where the cipher cannot give it: the values would
    // not be bound to their columns, whatever the file says.
    if (why.isEmpty() && choice->columnContext && !traits->takesContext)
        why = QStringLiteral("sivContext='%1' goes with cipher='%2'")
                  .arg(QLatin1String(kSivContextColumn), QLatin1String(cipherTraits(Cipher::AesSiv).text));
    if (problem) *problem = why;
    return why.isEmpty();
}

} // namespace contract
