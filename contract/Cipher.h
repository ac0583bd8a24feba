// The action's ciphers: DES-ECB, which the action has always spoken and which
// stays its default, and AES-SIV (RFC 5297), chosen by cipher='aes-siv'. The
// texts of the two attributes that choose them are read and checked here
// only, so that an unknown value is refused the same way everywhere.
#pragma once

#include <QString>

#include "contract/KeyMaterial.h"

namespace contract {

enum class Cipher { Des, AesSiv };

// The attributes' texts.
constexpr char kCipherDes[] = "des";
constexpr char kCipherAesSiv[] = "aes-siv";
constexpr char kSivContextColumn[] = "column";

struct CipherChoice {
    Cipher cipher = Cipher::Des;
    // AES-SIV: each value's column name (its UTF-8 bytes) is the one
    // component of its associated data; otherwise it has none.
    bool columnContext = false;
};

// What the texts of cipher (null or "des": DES) and sivContext (null: none)
// choose. False, with *problem naming the value, when they choose nothing
// this version knows: a file of a later version or a typo is refused, never
// run with DES in its place.
bool readCipherChoice(const QString& cipher, const QString& context, CipherChoice* choice, QString* problem = nullptr);

// The attribute's text of a cipher, and its name for people.
QString cipherText(Cipher cipher);
QString cipherName(Cipher cipher);

// What its keys are (KeyMaterial.h): their sizes and their check value.
const KeyKind& keyKind(Cipher cipher);

} // namespace contract
