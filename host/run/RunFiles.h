// The files of a run of a whole table, and the steps around the engine that
// `pelorium run` and the edit window's Run on table take alike: whether the
// output may go where it is to go, opening the table and the output, and
// putting the output in place once the run succeeded.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "contract/Parameters.h"
#include "contract/Records.h"
#include "contract/RunMessages.h"
#include "host/run/Outcome.h"

class ActionItem;
struct LoadedAction;
class GlobalParameters;
class OutputFile;
class RunEngine;
struct RunResult;
struct RunWatch;

// What a run reads and writes, named as the user named them.
struct RunFiles {
    QString action, input, names, output;
    bool inputImplied = false; // no INPUT.csv given: standard input
    bool writeBack = false;    // a job's part: OutputFile::startWriteBack

    bool toStdout() const { return output.isEmpty() || output == QLatin1String("-"); }
    QString outputName() const { return toStdout() ? QLatin1String(contract::kStandardOutput) : output; }
    static bool isStdin(const QString& path) { return path == QLatin1String("-"); }
    static QString displayName(const QString& path) {
        return isStdin(path) ? QLatin1String(contract::kStandardInput) : path;
    }
};

// The CPUs this process may run on (taskset, cgroups' cpusets): the threads
// a run takes by default.
int usableCpus();

// A path as the system takes it, and a system's reason as the user reads it.
std::string encodedPath(const QString& path);
QString reasonText(const std::string& reason);

// Why the output may not go where it is to go, or an empty text. It replaces
// or writes into its file, so it must never be an input of the run (the
// same file, whatever the names; standard input too), nor the action's key
// file (keyFile, when known): a table written over that would leave every
// table encrypted with the key unreadable.
QString outputRefusal(const RunFiles& files, const QString& keyFile);

// The table opened on the engine and its header read (fields separated by
// delimiter); *byteOrderMark: it began with one; *crlf (when asked for): its
// first record ends with CR LF, read ahead when the header is given apart
// (its first row then).
Outcome openTable(const RunFiles& files, char delimiter, RunEngine& engine, bool* byteOrderMark, bool* crlf);
// The output opened (a new file gets the input's permission bits).
Outcome openOutput(const RunFiles& files, OutputFile* output);
// A byte-order mark in, a byte-order mark out: spreadsheets read UTF-8 by
// it. Not before rows without their header: such a part is joined to others.
Outcome startOutput(const RunFiles& files, bool byteOrderMark, bool headerOutput, OutputFile* output);
// How the engine's run ended, as a command ends.
Outcome outcomeOf(const RunResult& result, const RunFiles& files);
// The key of the run read once and handed to the action (prepareRunKey),
// its stored check value compared: another key stops the run before the
// table is read. A key that cannot be read is left to the action, which says
// why. *warnings: the lines the user should read before any row
// (keyWarningLine).
Outcome runKeyOutcome(const LoadedAction& loaded, std::vector<contract::Record>* warnings);
// A warning about the key, before any row: "pelorium run: warning: what".
contract::Record keyWarningLine(const QString& what);

// What a run warns of before it reads the table, `pelorium run` and the
// window alike, one line each ("pelorium run: warning: ..."); more: the
// columns a names file adds. An action that processes no column writes the
// table as it came: said, since that may be a file whose columns were lost
// (a misspelt element).
std::vector<contract::Record> runWarnings(const contract::Parameters& p, const QStringList& more);
// True when the run processes no column: its output holds the input's values.
bool processesNoColumn(const contract::Parameters& p, const QStringList& more);

// What the host's lines need of the run of the action (whose parameters p
// are): the columns asked for (the action's, then more), the job and the
// extra columns' names, the key it was handed.
RunWatch watchOf(ActionItem* action, const contract::Parameters& p, const QStringList& more, bool strict);

// After a run that succeeded: the output put in place.
Outcome commitOutput(const RunFiles& files, OutputFile* output);
