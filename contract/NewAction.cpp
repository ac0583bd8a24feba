/*
 * Checks a proposed action and returns what is wrong with it as typed problems. checkNewAction
 * runs the single checks in a fixed order and gathers one problem from each that fails, so several
 * can come back at once. In the checks that take a problem pointer, true means pass and *problem
 * is written only on false. A key that cannot be judged yet, such as one named by a variable or in
 * a file that cannot be read, passes.
 */
#include "contract/NewAction.h"

#include <QFileInfo>

#include "contract/KeyMaterial.h"

namespace contract {

namespace {

using Kind = NewActionProblem::Kind;

// Keeps only the address of the traits, so they must outlive the problem. keyBytes stays 0 and
// other null unless a size check fills them.
NewActionProblem problemOf(Kind kind, const CipherTraits& cipher) {
    NewActionProblem problem;
    problem.kind = kind;
    problem.cipher = &cipher;
    return problem;
}

// A key of `bytes` bytes that is not one of the cipher's sizes.
bool wrongKeySize(Kind kind, const CipherTraits& cipher, int bytes, NewActionProblem* problem) {
    // True is the good result: the size is one the cipher lists, and *problem is left alone.
    if (cipher.keys.isKeySize(bytes)) return true;
    *problem = problemOf(kind, cipher);
    problem->keyBytes = bytes;
    problem->other = cipherOfKeySize(bytes, cipher.id);
    return false;
}

// The order of the cases decides which single problem is told: an empty keyFile beside a keyText
// gives EmptyKeyFile, not TwoKeys. The test for a key text in the file's place must come before
// checkKeyFile, which passes a name that no file has.
bool checkKey(const NewAction& a, const CipherTraits& cipher, NewActionProblem* problem) {
    Kind kind = Kind::NoKey;
    if (a.keyFile && a.keyFile->isEmpty())
        kind = Kind::EmptyKeyFile;
    else if (a.keyFile && a.keyText)
        kind = Kind::TwoKeys;
    else if (a.keyFile && isKeyTextNotFile(*a.keyFile))
        kind = Kind::KeyFileIsKeyText;
    else if (a.keyFile)
        return checkKeyFile(*a.keyFile, cipher, problem);
    else if (a.keyText && namesVariable(*a.keyText))
        return true; // read at run time
    else if (a.keyText)
        return checkKeyText(*a.keyText, cipher, problem);
    *problem = problemOf(kind, cipher);
    return false;
}

bool checkKeyCheck(const NewAction& a, const CipherTraits& cipher, NewActionProblem* problem) {
    if (!a.keyCheck) return true;
    const QString given = checkValueOf(*a.keyCheck);
    // With no current check value there is nothing to compare, so any readable given value passes.
    // The comparison is exact and relies on both sides having the same letter case.
    if (!given.isNull() && (a.currentCheckValue.isEmpty() || a.currentCheckValue == given)) return true;
    *problem = problemOf(given.isNull() ? Kind::KeyCheckNotHex : Kind::KeyCheckOther, cipher);
    return false;
}

} // namespace

bool checkCipher(const QString& cipher, const QString& sivContext, NewActionProblem* problem) {
    CipherChoice choice;
    if (readCipherChoice(cipher, sivContext, &choice)) return true;
    CipherChoice known;
    Kind kind = Kind::UnknownCipher;
    // Reading again without the context shows which half was refused: if the cipher reads alone,
    // the context was at fault, and takesContext tells a wrong context from one that has no place
    // there.
    if (readCipherChoice(cipher, QString(), &known))
        kind = known.traits().takesContext ? Kind::UnknownContext : Kind::ContextWithoutCipher;
    *problem = problemOf(kind, known.traits());
    return false;
}

bool checkKeyFile(const QString& path, const CipherTraits& cipher, NewActionProblem* problem) {
    if (!QFileInfo(path).isFile()) return true;
    SecretBytes key;
    if (readKeyFile(path, &key) != KeyFileStatus::Read) return true;
    return wrongKeySize(Kind::KeyFileSize, cipher, key.size(), problem);
}

namespace {

bool checkDecodedKey(bool decoded, const SecretBytes& key, const CipherTraits& cipher, NewActionProblem* problem) {
    if (!decoded || !cipher.keys.fits(key.size())) {
        *problem = problemOf(Kind::KeyTextNotKey, cipher);
        return false;
    }
    // Another cipher's key is refused; a longer DES key text works as ever.
    NewActionProblem sized;
    // The size problem goes to a local first, because it counts only when another cipher has keys
    // of that size. For DES, a text of 32 bytes that passes fits is refused as an AES-SIV key,
    // while a length no other cipher uses leaves other null and passes.
    if (wrongKeySize(Kind::KeyTextOtherCipher, cipher, key.size(), &sized) || !sized.other) return true;
    *problem = sized;
    return false;
}

} // namespace

bool checkKeyText(const char* text, size_t size, const CipherTraits& cipher, NewActionProblem* problem) {
    SecretBytes key;
    // key is passed by reference, so checkDecodedKey sees the decoded bytes whichever argument is
    // evaluated first.
    return checkDecodedKey(decodeKeyTextStrictly(text, size, &key), key, cipher, problem);
}

bool checkKeyText(const QString& text, const CipherTraits& cipher, NewActionProblem* problem) {
    SecretBytes key;
    return checkDecodedKey(decodeKeyTextStrictly(text, &key), key, cipher, problem);
}

std::vector<NewActionProblem> checkNewAction(const NewAction& a) {
    std::vector<NewActionProblem> problems;
    CipherChoice choice;
    const bool cipherKnown = readCipherChoice(a.cipher, a.sivContext, &choice);
    const CipherTraits& cipher = choice.traits();
    // One variable serves all the checks: each failing check assigns it whole, so no keyBytes or
    // other is carried over from an earlier problem.
    NewActionProblem problem;
    if (a.prefixLength < kMinPrefixLength || a.prefixLength > kMaxPrefixLength)
        problems.push_back(problemOf(Kind::PrefixLength, cipher));
    if (!checkCipher(a.cipher, a.sivContext, &problem)) problems.push_back(problem);
    if (cipherKnown && !checkKey(a, cipher, &problem)) problems.push_back(problem);
    if (a.columns.isEmpty() && !a.columnsFromNames) problems.push_back(problemOf(Kind::NoColumn, cipher));
    // Unlike the key, the check value is compared even when the cipher is unknown.
    if (!checkKeyCheck(a, cipher, &problem)) problems.push_back(problem);
    return problems;
}

QString newKeyCheck(const NewAction& a) {
    // A value given by hand wins over the current one. It comes back null if it is not a check
    // value, so run checkNewAction first.
    return a.keyCheck ? checkValueOf(*a.keyCheck) : a.currentCheckValue;
}

QString notKeyTextWords(const CipherTraits& cipher) {
    return QStringLiteral("not the Base64 text of %1 of %2 bytes")
        .arg(cipher.id == Cipher::Des ? QStringLiteral("a key") : QLatin1String(cipher.aKey), keySizesText(cipher));
}

bool isKeyTextNotFile(const QString& name) {
    const QFileInfo file(name);
    // exists() follows links and is false for a broken one; isSymLink keeps such a link counted as
    // a file name.
    return !file.exists() && !file.isSymLink() && looksLikeKeyText(name);
}

} // namespace contract
