// What a new action may be made of, checked once for every front end that
// makes one (`pelorium new`, the Python module's Action, Save in `pelorium
// edit`): the cipher, the key and its sizes, the prefix length, the columns,
// the key's check value. The problems come back typed; each front end words
// them with its own names for the options.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

#include "contract/Cipher.h"

namespace contract {

// The prefix lengths a new action takes (a saved file may hold others: a
// run counts a negative one as 0).
constexpr int kMinPrefixLength = 1;
constexpr int kMaxPrefixLength = 999999999;

// A new action as its front end was asked for it.
struct NewAction {
    QString cipher;     // null: the default
    QString sivContext; // null: none
    int prefixLength = 3;
    QStringList columns;
    bool columnsFromNames = false; // no column needed: a run's names file gives them
    // The key, each as given (a key file's name as it reads now, from the
    // working folder); exactly one of them.
    std::optional<QString> keyFile;
    std::optional<QString> keyText;
    std::optional<QString> keyCheck; // given by hand
    QString currentCheckValue; // of the key as it reads now; empty when it cannot be read
};

struct NewActionProblem {
    enum class Kind {
        PrefixLength,        // outside kMinPrefixLength..kMaxPrefixLength
        UnknownCipher,       // a cipher this version does not know
        ContextWithoutCipher, // a context for a cipher that takes none
        UnknownContext,      // a context other than kSivContextColumn
        EmptyKeyFile,        // a key file without a name
        NoKey,               // neither a key file nor a key text
        TwoKeys,             // both
        KeyFileIsKeyText,    // no such file, and its name reads as a key text
        KeyFileSize,         // a key file of keyBytes, not of the cipher's sizes (other's, if any)
        KeyTextNotKey,       // not the Base64 text of a key the cipher takes
        KeyTextOtherCipher,  // the text of another cipher's key (keyBytes, other)
        NoColumn,            // no column to process
        KeyCheckNotHex,      // a check value given that is not 6 hex digits
        KeyCheckOther,       // a check value given that is not the key's (currentCheckValue)
    };
    Kind kind;
    const CipherTraits* cipher = nullptr; // the cipher chosen (the default when it is unknown)
    int keyBytes = 0;
    const CipherTraits* other = nullptr; // whose key it is, for a key of another cipher's size
};

// Every problem of the new action, in the order `pelorium new` tells them:
// the prefix length, the cipher, the key, the columns, the check value. A
// key is not looked at under a cipher this version does not know.
std::vector<NewActionProblem> checkNewAction(const NewAction& action);

// The check value the new action stores: the one given (as compared: upper
// case), else the key's when it can be read now.
QString newKeyCheck(const NewAction& action);

// The single checks it is made of, for a front end that has only a part of
// a new action; false with *problem.
bool checkCipher(const QString& cipher, const QString& sivContext, NewActionProblem* problem);
// A key file of another size than the cipher's keys: an AES-SIV action given
// a DES key would stop at its first run, a DES action given an AES-SIV key
// would use its first 8 bytes as a DES key. A file that is not a regular
// file that can be read now passes: it may come, and a run says why not.
bool checkKeyFile(const QString& path, const CipherTraits& cipher, NewActionProblem* problem);
// A literal key text (one that names no "${NAME}"), checked strictly: a run
// would skip stray characters and key the cipher with whatever remains. The
// text is read where it lies (a Python str's UTF-8).
bool checkKeyText(const char* text, size_t size, const CipherTraits& cipher, NewActionProblem* problem);
bool checkKeyText(const QString& text, const CipherTraits& cipher, NewActionProblem* problem);

// KeyTextNotKey in words: "not the Base64 text of a key of 8 or 24 bytes".
QString notKeyTextWords(const CipherTraits& cipher);

// A name given where a key file goes that names no file and reads as a key's
// Base64 text: it stays out of messages and files.
bool isKeyTextNotFile(const QString& name);

} // namespace contract
