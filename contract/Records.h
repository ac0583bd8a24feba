// A message of a run as a record: what kind it is, its level, the row,
// column and file it names, the flow's action it is about, and its text as
// the run prints it. `pelorium run --messages jsonl` writes each as one JSON
// object (jsonLine); pelorium_dask reads them back by kind, not by words.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>
#include <cstdint>

#include "contract/RunMessages.h"

namespace contract {

// A host's line that is neither an error nor a warning.
constexpr int kLevelNote = 3;

// The host's kinds that pelorium_dask reads (exported to its _contract.py).
constexpr char kKindKeyHint[] = "key-hint";
constexpr char kKindCipherHint[] = "cipher-hint";

struct Record {
    // Its name in the JSON line: the action's message kind
    // ("invalid-characters", messageName) or the host's ("key-hint").
    const char* kind = "text";
    int level = kLevelNote;
    QString text;     // the line, as printed without --messages
    int64_t row = -1; // the row it names, -1 none
    QString column;   // the column it names (or the key file's path)
    QString file;     // the table or output it names, as the text names it
    QString stage;    // the label of the flow's action it is about; empty in a run of one
    bool fromAction = false; // the action's own message, else the host's line
};

// A host's line of that kind.
Record hostLine(const char* kind, int level, const QString& text);
// The action's message as it logged it, with what it said it is about.
Record actionLine(int level, const QString& text, Message kind, int64_t row = -1, const QString& subject = QString());

// The lines' texts, in order.
QStringList texts(const std::vector<Record>& lines);
// The text as the window and the Python module show it, where no program
// runs: a host's line without the program's name; the action's as it is,
// without its line end.
QString shownText(const Record& line);

const char* messageName(Message kind);
const char* levelName(int level);

// {"kind":..., "level":"error"|"warning"|"note", "text":..., "row":N|null,
//  "column":...|null, "file":...|null, "stage":...|null} and a newline; the
// text without its line end.
QByteArray jsonLine(const Record& record);

} // namespace contract
