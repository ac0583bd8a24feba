// The data-flow engine of `pelorium run`: reads a CSV table, runs an action
// over its rows and writes the resulting table. The command around it only
// reads options, opens the files and reports.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "contract/Records.h"
#include "host/base/ByteStream.h"
#include "host/engine/RunObserver.h"
#include "host/platform/MetaInfo.h"

class ActionItem;
class CsvReader;
class RowSource;
class Progress;
class RunMonitor;

struct RunSettings {
    // Columns declared int or float; the rest are text.
    QHash<QString, MetaTypeColumn> types;
    char delimiter = ',';
    char outputDelimiter = ',';
    // Output lines end with CR LF (as spreadsheets write them), else LF.
    bool crlf = false;
    // A part of a table: its header given apart (the input holds rows only),
    // the number its first row has in the whole table, the line that row
    // starts on (0: firstRow + 2), and no header line in the output.
    bool hasHeaderLine = false;
    QByteArray headerLine;
    qint64 firstRow = 0;
    qint64 firstLine = 0;
    bool headerOutput = true;
    // The progress line on standard error: Auto draws it when that is a
    // terminal.
    enum class ProgressLine { Auto, On, Off } progress = ProgressLine::Auto;
    // Threads for an action with a batch path; 1 runs the row function, as
    // for any action without one.
    int threads = 1;
    // What the host's lines about the run need to know of it (RunObserver).
    RunWatch watch;
    // Not null: a host that shows the run itself (RunMonitor.h); no progress
    // line then, and no message on standard error.
    RunMonitor* monitor = nullptr;
};

// One action of a flow: the table goes through the actions in order, each
// row through all of them, in one run.
struct RunAction {
    ActionItem* action = nullptr;
    RowSource* names = nullptr; // pin 1, or null
    RunWatch watch;             // what the host's lines about it need
    // Put before its messages and the host's lines about it (flowLine);
    // empty for a run of one action, whose lines stand as they are.
    QString label;
};

// A line of a flow's action: the host's lines ("pelorium run: ...") carry
// the label after the program's name, the action's own before the text.
QString flowLine(const QString& label, const QString& line);
// The record of such a line: its text so, its stage the label.
contract::Record flowLine(const QString& label, const contract::Record& line);
// The labels of a flow's actions, named as the user named them: the names,
// and for a name given twice its place too ("a.xml (action 2)"); empty for
// a run of one action.
QStringList flowLabels(const QStringList& names);

struct RunResult {
    enum End {
        Done,        // every row went out
        ActionError, // the action stopped the run (its message is logged)
        InputError,  // the table could not be read: error
        OutputError, // the table could not be written: error
        Interrupted, // a signal came (interruptRequested()); the table is not whole
    };
    End end = Done;
    QString error;
    quint64 rows = 0; // rows written
    // Lines the host adds after the action's messages (RunObserver).
    std::vector<contract::Record> hints;
};

class RunEngine {
public:
    explicit RunEngine(const RunSettings& settings);
    ~RunEngine();
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // Takes the input and reads its header. False with the message
    // ("FILE: line N: what is wrong").
    bool openInput(std::unique_ptr<ByteSource> source, const QString& displayName, QString* error);
    QStringList columnNames() const;
    // What the host's lines about the run need (known once the action and
    // the names file are read).
    void setWatch(const RunWatch& watch) { m_settings.watch = watch; }
    // The output's line ends, when they follow the input's.
    void setCrlf(bool crlf) { m_settings.crlf = crlf; }

    // Runs action (pin 0 the table, pin 1 names when not null) and writes
    // the table to sink: on several threads through the action's batch path
    // when it has one and settings.threads > 1, else through its row
    // function; one pipeline either way. The rows before the end that the
    // result gives are written, nothing after it; the sink is not finished.
    RunResult run(ActionItem* action, RowSource* names, ByteSink* sink);
    // The same for a flow of actions (one at least; its watches in place of
    // the settings'): the table an action writes is the next one's input, as
    // in a pipe of runs; the rows written are those every action let
    // through, and an action's stop ends the run. The lines of a flow of
    // several go out action by action, each action's hints after its
    // messages (the result holds none then).
    RunResult run(const std::vector<RunAction>& flow, ByteSink* sink);

private:
    struct Stage;
    // The run's count, drawn on standard error when asked for; a watch sees it.
    std::unique_ptr<Progress> newProgress() const;

    RunSettings m_settings;
    std::unique_ptr<CsvReader> m_input;
    const ByteSource* m_source = nullptr; // the input's bytes, owned by m_input
};
