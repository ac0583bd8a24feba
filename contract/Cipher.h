// The action's ciphers, one row each in one table: the text of the attribute
// that chooses it, its name, its keys (sizes, check value, what `pelorium
// key new` makes), what its values look like and the words messages use for
// them. DES-ECB, which the action has always spoken, is the first row and the
// default; AES-SIV (RFC 5297) is chosen by cipher='aes-siv'. The texts of the
// two attributes that choose a cipher are read and checked here only, so
// that an unknown value is refused the same way everywhere.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace contract {

enum class Cipher { Des, AesSiv };

// The sizes of a cipher's keys: a key has `bytes` bytes, a long key
// `longBytes`.
struct KeySizes {
    int bytes;
    int longBytes;
    // A run takes only keys of the two sizes; otherwise (DES, whose stored
    // tables rely on it) any key of `bytes` or more keys it with its first
    // `bytes`.
    bool exact;

    bool fits(int size) const { return exact ? isKeySize(size) : size >= bytes; }
    // One of the two sizes: what `pelorium key new` makes and a new action
    // takes.
    bool isKeySize(int size) const { return size == bytes || size == longBytes; }
};

struct CipherTraits {
    Cipher id;
    const char* text;  // the cipher attribute's value
    const char* name;  // for people
    const char* label; // its entry in the panel
    const char* aKey;  // in a message: "an AES-SIV key"
    const char* about; // what `pelorium info` says of it
    KeySizes keys;
    // The key's check value: 6 hex digits and a NUL into out; false (out
    // empty) for a key the cipher cannot take.
    bool (*checkValue)(const uint8_t* key, size_t bytes, char* out);
    // What an earlier version stored as the check value, still accepted
    // with a warning that it covers less of the key; null: none.
    bool (*earlierCheckValue)(const uint8_t* key, size_t bytes, char* out);
    // The option of `pelorium key new` that makes its keys ("" for none).
    const char* newKeyOption;
    // sivContext='column' binds its values to their columns.
    bool takesContext;
    // Meant to keep the values secret from whoever has the table: a prefix
    // column beside it, which holds clear text, is warned of.
    bool keepsSecret;
    // Its values are Base64 of whole blocks of blockBytes (DES: 8), or of
    // headerBytes and the clear bytes exactly (AES-SIV: V, 16); strictText:
    // only the canonical Base64 of such bytes decrypts.
    int blockBytes;
    int headerBytes;
    bool strictText;
    const char* valueWords; // what its values are Base64 of: "whole 8-byte blocks"
    // Its portable engine, when it has a faster one of its own that
    // kPortableEngineVariable can set aside (AES-SIV: OpenSSL, not AES-NI).
    const char* portableEngine;
};

// "openssl": each cipher's portable engine ("auto", or unset: the fastest).
constexpr char kPortableEngineVariable[] = "PELORIUM_AES_ENGINE";
// Whether the variable asks for the portable engine; false, with *problem,
// for a value it does not know.
bool readPortableEngine(bool* portable, QString* problem);

// Every cipher, the default first.
struct CipherTable {
    const CipherTraits* first;
    const CipherTraits* last;
    const CipherTraits* begin() const { return first; }
    const CipherTraits* end() const { return last; }
};
CipherTable ciphers();
const CipherTraits& cipherTraits(Cipher cipher);
// The longest key of any cipher. A key file is read no further than one byte
// past it, which tells a longer file apart: a device or a huge file named by
// mistake is not read whole.
int maxKeyBytes();
// The row whose text is text, or null.
const CipherTraits* findCipher(const QString& text);
// The texts for a message: "des or aes-siv".
QString cipherTexts();

// The command that makes a key file for the cipher.
QString newKeyCommand(const CipherTraits& cipher);
// The sizes of its keys in a message: "32 or 64".
QString keySizesText(const CipherTraits& cipher);
// The cipher whose keys have exactly this size, other than `besides`; null
// when there is none (a DES action given a 64-byte key: AES-SIV's size).
const CipherTraits* cipherOfKeySize(int size, Cipher besides);

// Whether Base64 text of decodedBytes bytes has the shape of the cipher's
// values; the other cipher whose values it looks like when it has not (DES
// values are whole 8-byte blocks, AES-SIV's seldom), or null.
bool isValueOf(const CipherTraits& cipher, int decodedBytes);
const CipherTraits* otherCipherOfValue(const CipherTraits& cipher, int decodedBytes);

// The warning for prefix columns of prefixLength characters beside a
// cipher that keeps the values secret; empty for another cipher.
QString prefixWarning(const CipherTraits& cipher, int prefixLength);

// The sivContext value that binds values to their columns.
constexpr char kSivContextColumn[] = "column";

struct CipherChoice {
    Cipher cipher = Cipher::Des;
    // Each value's column name (its UTF-8 bytes) is the one component of its
    // associated data; otherwise it has none.
    bool columnContext = false;

    const CipherTraits& traits() const { return cipherTraits(cipher); }
};

// What the texts of cipher (null: the default) and sivContext (null: none)
// choose. False, with *problem naming the value, when they choose nothing
// this version knows: a file of a later version or a typo is refused, never
// run with DES in its place.
bool readCipherChoice(const QString& cipher, const QString& context, CipherChoice* choice, QString* problem = nullptr);

} // namespace contract
