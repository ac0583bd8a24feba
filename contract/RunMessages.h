// The run's messages: what the action writes to the log, at which level and
// in which words, with the limits that go with them; and the words of the
// host that the Python package reads back. The package's copy is generated
// from this file by the build (ExportPython.cpp).
#pragma once

#include <QString>
#include <cstdint>

#include "contract/Cipher.h"

namespace contract {

enum class Message : int32_t {
    None = 0,
    // On a row: a warning, then the errors that stop the run (a row's outcome
    // is one of these; stopsRun names the errors).
    InvalidCharacters,
    NotBase64,
    ValuesTooLong,
    EncryptTooLong,
    DecryptTooLong,
    // AES-SIV: a value that does not decrypt (not Base64, too short for V, or
    // it does not authenticate), and a cipher that failed.
    NotAuthentic,
    CipherFailed,
    // Once in a run.
    WarningsCapped,
    ColumnNotFound,
    UnsupportedType,
    KeyFileCannotOpen,
    KeyFileCannotRead,
    KeyStringTooShort,
    // Keys of another size than an exact cipher's (AES-SIV).
    KeyFileWrongSize,
    KeyStringWrongSize,
    // The action's cipher attributes name nothing this version knows.
    CipherNotKnown,
};

// Invalid-character warnings a run writes; the one after them is
// WarningsCapped, written once.
constexpr int kMaxWarnings = 50;

// The host log's levels.
constexpr int kLevelError = 1;
constexpr int kLevelWarning = 2;

int level(Message kind);
// The errors found on a row, which end the run before that row.
constexpr bool stopsRun(Message kind) {
    switch (kind) {
    case Message::NotBase64:
    case Message::ValuesTooLong:
    case Message::EncryptTooLong:
    case Message::DecryptTooLong:
    case Message::NotAuthentic:
    case Message::CipherFailed: return true;
    default: return false;
    }
}

// One message with what it names.
struct RunMessage {
    RunMessage(Message kind, int64_t row = -1, const QString& subject = QString(), bool encrypting = true,
               int keyBytes = -1, Cipher cipher = Cipher::Des)
        : kind(kind), row(row), subject(subject), encrypting(encrypting), keyBytes(keyBytes), cipher(cipher) {}

    Message kind;
    int64_t row;     // the row, numbered as messages number rows
    QString subject; // the column's name, the key file's path, or what is wrong with the cipher
    bool encrypting; // the job that key errors name
    int keyBytes;    // the size of a key that does not fit (more than the longest key: "more than")
    Cipher cipher;   // whose keys it does not fit
};

// The message's text, as the action writes it.
QString text(const RunMessage& message);

// The text with its places: %1 (and %2, %3, %4) where text() puts, in this
// order, the column's name or the key file's path, the job ("Encryption",
// "Decryption"), the row, a key's size and the cipher's key sizes ("an
// AES-SIV key has 32 or 64"). Null for None.
const char* textTemplate(Message kind);

// --- The host's words around the action's ---------------------------------

// Every message of `pelorium run` starts so; its table's names when it reads
// or writes the standard streams.
constexpr char kRunPrefix[] = "pelorium run: ";
constexpr char kStandardInput[] = "standard input";
constexpr char kStandardOutput[] = "standard output";

// In a run of several actions each line carries its action's label: its
// file as named, and for a name given twice its place too (%1 the name, %2
// its place from 1).
constexpr char kFlowLabelTwice[] = "%1 (action %2)";

// The hint on a wrong key: %1 of the first %2 rows that held a value gave
// invalid characters, where %2 is at most kKeyHintRows.
constexpr int kKeyHintRows = 50;
constexpr char kKeyHintTemplate[] =
    "pelorium run: %1 of the first %2 rows with a value gave invalid characters: the key is probably not the one "
    "the table was encrypted with";
QString keyHint(int warned, int rows);
// After it, when the table's first values are not the action's cipher's but
// another's (a DES action given AES-SIV values): %1 the action's cipher, %2
// what its values are, %3 and %4 the other's name and text.
constexpr char kCipherHintTemplate[] =
    "pelorium run: the values are not %1 values (Base64 of %2): the table may be encrypted with %3 (cipher='%4')";
QString cipherHint(const CipherTraits& action, const CipherTraits& other);

// After a key file that cannot be used by an action that decrypts: only the
// key the table was encrypted with helps, never a new one.
constexpr char kDecryptKeyNeeded[] =
    "decrypting needs the key the table was encrypted with, which the action looks for there (a new key decrypts "
    "nothing)";

} // namespace contract
