// The run's messages: what the action writes to the log, at which level and
// in which words, with the limits that go with them; and the words of the
// host that the Python package reads back. The package's copy is generated
// from this file by the build (ExportPython.cpp).
#pragma once

#include <QString>
#include <cstdint>

namespace contract {

enum class Message : int32_t {
    None = 0,
    // On a row: a warning, then the errors that stop the run (a row's outcome
    // is one of these; see stopsRun).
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
    // AES-SIV keys of another size than the cipher's.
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
    return kind >= Message::NotBase64 && kind <= Message::CipherFailed;
}

// One message with what it names.
struct RunMessage {
    RunMessage(Message kind, int64_t row = -1, const QString& subject = QString(), bool encrypting = true,
               int keyBytes = -1)
        : kind(kind), row(row), subject(subject), encrypting(encrypting), keyBytes(keyBytes) {}

    Message kind;
    int64_t row;     // the row, numbered as messages number rows
    QString subject; // the column's name, the key file's path, or what is wrong with the cipher
    bool encrypting; // the job that key errors name
    int keyBytes;    // the size of a key that does not fit (more than a long key: "more than")
};

// The message's text, as the action writes it.
QString text(const RunMessage& message);

// The text with its places: %1 (and %2, %3) where text() puts, in this
// order, the column's name or the key file's path, the job ("Encryption",
// "Decryption"), the row and a key's size. Null for None.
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

} // namespace contract
