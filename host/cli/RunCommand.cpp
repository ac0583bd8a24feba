// pelorium run: the action over a CSV table, row by row, as the data-flow
// engine runs it. The command is its options, the run they ask for (read and
// checked in readRequest) and one call into the engine (runTable).
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "contract/KeyMaterial.h"
#include "contract/RunMessages.h"
#include "host/base/FileStreams.h"
#include "host/base/Interrupt.h"
#include "host/base/OutputFile.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/cli/TableOptions.h"
#include "host/csv/CsvReader.h"
#include "host/engine/RunEngine.h"
#include "host/engine/ThreadBudget.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/platform/RowPins.h"
#include "host/run/ActionFile.h"
#include "host/run/RunFiles.h"
#include "host/run/RunJob.h"

namespace {

// Row and line numbers count on from --first-row and --first-line: far
// beyond any table, far below where they would overflow.
constexpr qint64 kMaxFirstNumber = 999999999999999999;

const char kAbout[] =
    "Runs the action of ACTION.xml over the table INPUT.csv ('-', or no INPUT.csv:\n"
    "standard input) and writes the resulting table. CSV files are UTF-8, RFC 4180,\n"
    "with a header line; an unquoted empty field is a missing value, \"\" an empty\n"
    "text. With --then, each row goes through every action in turn, in one run.";
const char kEpilog[] =
    "Exit status: 0 success (warnings included), 1 the action stopped the run with\n"
    "an error, 2 a usage error, a bad action file, an input that cannot be read or\n"
    "an output that cannot be written; 130, 143, 129 stopped by SIGINT, SIGTERM,\n"
    "SIGHUP (nothing written).";

// The options, in the order the help lists them.
struct RunLine {
    QString pluginPath, namesPath, outputPath, threadsText, outputDelimiterText, lineEndText;
    QString headerLine, firstRowText, firstLineText, messagesText;
    bool hasMessages = false;
    bool hasOutputDelimiter = false, hasHeaderLine = false, noHeaderOutput = false, crlf = false, hasLineEnd = false;
    bool hasFirstRow = false, hasFirstLine = false, progress = false, noProgress = false, strict = false;
    bool keyChecks = false, writeBack = false;
    QStringList typeDeclarations, thenActions, expectedKeyChecks;
    DelimiterOptions delimiter;
    CommandLine cl{"run", "ACTION.xml [INPUT.csv] [OPTION]...", kAbout, kEpilog};

    RunLine() {
        cl.option("-o,--output", &outputPath, "OUTPUT.csv",
                  "where the table goes (default or '-': standard output);\nreplaced only when the run succeeds");
        cl.list("--then", &thenActions, "ACTION.xml",
                "then the action of ACTION.xml, on the table the one before\nwrote (repeat for more): a flow, in one run");
        cl.option("--names", &namesPath, "NAMES.csv", "more columns to process: the first column of each row");
        cl.list("--type", &typeDeclarations, "NAME=TYPE", "column NAME of the input is string, int or float");
        delimiter.declare(cl, "the byte between fields: ',' (default), ';', '|', 'tab', ...");
        cl.option("--output-delimiter", &outputDelimiterText, "CHAR",
                  "the byte between output fields (default: the input's)", &hasOutputDelimiter);
        cl.flag("--crlf", &crlf, "end output lines with CR LF, as spreadsheets do (--output-line-end crlf)");
        cl.option("--output-line-end", &lineEndText, "END",
                  "how output lines end: lf (default), crlf, or input (as the\ninput's first record)", &hasLineEnd);
        cl.offer("--output-line-end", {QStringLiteral("lf"), QStringLiteral("crlf"), QStringLiteral("input")});
        cl.option("--header-line", &headerLine, "TEXT",
                  "the table's header, when the input holds rows only\n(a part of a table cut after its header)",
                  &hasHeaderLine);
        cl.flag("--no-header-output", &noHeaderOutput, "write the rows without the header line");
        cl.option("--first-row", &firstRowText, "N",
                  "the number the input's first row has in the whole table:\nmessages name rows and lines from there",
                  &hasFirstRow);
        cl.option("--first-line", &firstLineText, "L",
                  "the line of the whole table that the input's first row\nstarts on (default: N + 2)", &hasFirstLine);
        cl.flag("--strict", &strict,
                 "a value that decrypts to invalid characters stops the run\n(exit status 1; with -o nothing is written)");
        cl.flag("--progress", &progress, "show the progress line even when standard error is not a terminal");
        cl.flag("--no-progress", &noProgress, "never show the progress line (shown on a terminal)");
        cl.option("--messages", &messagesText, "FORM",
                  "how messages go to standard error: text (default), or jsonl:\n"
                  "one JSON object a line (kind, level, text, row, column,\nfile, stage), no progress line",
                  &hasMessages);
        cl.offer("--messages", {QStringLiteral("text"), QStringLiteral("jsonl")});
        cl.option("--threads", &threadsText, "N",
                  "threads to run the action on (default: the CPUs this process may use);\n"
                  "1 runs its row function row by row; the output is the same");
        cl.pluginOption(&pluginPath);
        // A pelorium-dask job's, so that all its parts run with one key: what
        // each action's key checks as, and a part's refusal of another.
        cl.hiddenFlag("--key-checks", &keyChecks);
        cl.hiddenList("--expect-key-check", &expectedKeyChecks);
        // A part that writes into the job's file: its writeback starts as it
        // is written, so that the job's sync at the end has little left.
        cl.hiddenFlag("--write-back", &writeBack);
    }
};

// The run the command line asks for.
struct RunRequest {
    RunFiles files;
    QStringList actions; // ACTION.xml, then those of --then
    RunSettings settings;
    QString pluginPath;
    QStringList expectedKeyChecks; // one per action, or none
    bool keyChecksOnly = false;
    // How output lines end; Input: as the input's first record does.
    enum class LineEnd { Lf, CrLf, Input } lineEnd = LineEnd::Lf;
};

Outcome readThreads(const QString& text, int* threads) {
    *threads = usableCpus();
    if (text.isNull()) return Outcome::success();
    bool ok = false;
    *threads = text.toInt(&ok);
    if (ok && *threads >= 1 && *threads <= kMaxThreads) return Outcome::success();
    return Outcome::usageError(QStringLiteral("--threads '%1': expected a number from 1 to %2").arg(text).arg(kMaxThreads));
}

Outcome readLineEnd(const RunLine& line, RunRequest::LineEnd* end) {
    *end = line.crlf ? RunRequest::LineEnd::CrLf : RunRequest::LineEnd::Lf;
    if (!line.hasLineEnd) return Outcome::success();
    const QString& text = line.lineEndText;
    const RunRequest::LineEnd given = text == QLatin1String("crlf")    ? RunRequest::LineEnd::CrLf
                                      : text == QLatin1String("input") ? RunRequest::LineEnd::Input
                                                                       : RunRequest::LineEnd::Lf;
    if (text != QLatin1String("lf") && text != QLatin1String("crlf") && text != QLatin1String("input"))
        return Outcome::usageError(QStringLiteral("--output-line-end '%1': lf, crlf or input").arg(text));
    if (line.crlf && given != RunRequest::LineEnd::CrLf)
        return Outcome::usageError(QStringLiteral("--crlf and --output-line-end %1 exclude each other").arg(text));
    *end = given;
    return Outcome::success();
}

// The table's format on both sides and the progress line.
Outcome readFormat(const RunLine& line, RunSettings* settings) {
    Outcome read = line.delimiter.read(&settings->delimiter);
    if (!read.ok()) return read;
    settings->outputDelimiter = settings->delimiter;
    if (line.hasOutputDelimiter) {
        read = readDelimiter("--output-delimiter", line.outputDelimiterText, &settings->outputDelimiter);
        if (!read.ok()) return read;
    }
    if (line.progress && line.noProgress)
        return Outcome::usageError(QStringLiteral("--progress and --no-progress exclude each other"));
    if (line.progress) settings->progress = RunSettings::ProgressLine::On;
    if (line.noProgress) settings->progress = RunSettings::ProgressLine::Off;
    return Outcome::success();
}

// A part of a table: its header given apart, where it stands in the whole.
Outcome readPart(const RunLine& line, RunSettings* settings) {
    settings->hasHeaderLine = line.hasHeaderLine;
    settings->headerLine = line.headerLine.toUtf8();
    settings->headerOutput = !line.noHeaderOutput;
    bool ok = true;
    if (line.hasFirstRow) settings->firstRow = line.firstRowText.toLongLong(&ok);
    if (!ok || settings->firstRow < 0 || settings->firstRow > kMaxFirstNumber)
        return Outcome::usageError(QStringLiteral("--first-row '%1': a whole number from 0 to %2")
                                       .arg(line.firstRowText)
                                       .arg(kMaxFirstNumber));
    if (line.hasFirstLine) settings->firstLine = line.firstLineText.toLongLong(&ok);
    if (line.hasFirstLine && (!ok || settings->firstLine < 1 || settings->firstLine > kMaxFirstNumber))
        return Outcome::usageError(QStringLiteral("--first-line '%1': a whole number from 1 to %2")
                                       .arg(line.firstLineText)
                                       .arg(kMaxFirstNumber));
    return Outcome::success();
}

// How messages go: set first, so that every later one goes so.
Outcome readMessages(const RunLine& line, RunSettings* settings) {
    if (!line.hasMessages || line.messagesText == QLatin1String("text")) return Outcome::success();
    if (line.messagesText != QLatin1String("jsonl"))
        return Outcome::usageError(QStringLiteral("--messages '%1': text or jsonl").arg(line.messagesText));
    MainUI::setMessageForm(MainUI::MessageForm::Jsonl);
    if (line.progress)
        return Outcome::usageError(QStringLiteral("--progress and --messages jsonl exclude each other"));
    settings->progress = RunSettings::ProgressLine::Off;
    return Outcome::success();
}

// The check values of a job's keys (--expect-key-check), one per action.
Outcome readExpectedKeyChecks(const RunLine& line, RunRequest* request) {
    const QStringList& given = line.expectedKeyChecks;
    if (!given.isEmpty() && given.size() != request->actions.size())
        return Outcome::usageError(QStringLiteral("--expect-key-check: one for each action (%1), not %2")
                                       .arg(request->actions.size())
                                       .arg(given.size()));
    for (const QString& text : given) {
        request->expectedKeyChecks << contract::checkValueOf(text);
        if (request->expectedKeyChecks.back().isNull())
            return Outcome::usageError(
                QStringLiteral("--expect-key-check '%1': 6 hex digits, as `pelorium key check` prints them").arg(text));
    }
    request->keyChecksOnly = line.keyChecks;
    return Outcome::success();
}

// The settings of the run, checked in the order their errors are told.
Outcome readRequest(const RunLine& line, RunRequest* request) {
    RunSettings& settings = request->settings;
    Outcome read = readMessages(line, &settings);
    if (read.ok()) read = readTypes(line.typeDeclarations, &settings.types);
    if (read.ok()) read = readThreads(line.threadsText, &settings.threads);
    if (!read.ok()) return read;
    const QStringList& operands = line.cl.operands();
    if (operands.isEmpty() || operands.size() > 2)
        return Outcome::usageError(QStringLiteral("expected ACTION.xml and INPUT.csv"));
    read = readFormat(line, &settings);
    if (read.ok()) read = readLineEnd(line, &request->lineEnd);
    settings.crlf = request->lineEnd == RunRequest::LineEnd::CrLf;
    if (read.ok()) read = readPart(line, &settings);
    // As other CSV tools do, no table named is standard input.
    const QString input = operands.size() > 1 ? operands[1] : QStringLiteral("-");
    request->files = RunFiles{operands[0], input, line.namesPath, line.outputPath, operands.size() == 1, line.writeBack};
    request->actions = QStringList{operands[0]} + line.thenActions;
    if (read.ok() && !line.thenActions.isEmpty() && !line.namesPath.isEmpty())
        read = Outcome::usageError(QStringLiteral("--names and --then exclude each other: name the columns in each "
                                                  "action"));
    if (read.ok()) read = readExpectedKeyChecks(line, request);
    settings.watch.strict = line.strict;
    request->pluginPath = line.pluginPath;
    return read;
}

// An action of the run: its file, the label its lines carry in a flow, and
// the action as loaded.
struct Stage {
    QString path;
    QString label;
    LoadedAction loaded;
    bool ok = false;
};
typedef std::vector<std::unique_ptr<Stage>> Flow;

// The actions, and whether the output may go where it is to go: what is wrong
// with the output is told before what is wrong with an action.
Outcome loadActions(const RunRequest& request, Flow* flow) {
    const QStringList labels = flowLabels(request.actions);
    QString error;
    for (int k = 0; k < request.actions.size() && error.isEmpty(); ++k) {
        flow->push_back(std::make_unique<Stage>());
        Stage& stage = *flow->back();
        stage.path = request.actions[k];
        stage.label = labels[k];
        if (k > 0) stage.loaded.loader = flow->front()->loaded.loader;
        stage.ok = loadActionFile(stage.path, request.pluginPath, stage.loaded, &error);
        printWarnings("run", stage.path, stage.loaded.warnings);
    }
    for (const std::unique_ptr<Stage>& stage : *flow) {
        RunFiles files = request.files;
        files.action = stage->path;
        const QString refusal = outputRefusal(files, stage->ok ? keyFilePath(stage->loaded) : QString());
        if (!refusal.isEmpty()) return Outcome::failure(refusal);
    }
    return error.isEmpty() ? Outcome::success() : Outcome::failure(error);
}

// The check value of the key the action's run holds; empty when it holds
// none it can run with (the action says why).
QString runKeyCheck(const LoadedAction& loaded) {
    const std::shared_ptr<const contract::RunKey>& key = loaded.action->runKey();
    if (!key || key->problem != contract::Message::None) return QString();
    return contract::checkValue(loaded.values.cipherTraits(), key->bytes);
}

// A part of a job runs with the key the job began with, compared as keyCheck
// is: a key file replaced meanwhile would leave the table under two keys.
Outcome sameKeyAsTheJob(const LoadedAction& loaded, const QString& expected) {
    const QString found = runKeyCheck(loaded);
    if (found.isEmpty() || contract::compareCheckValue(loaded.values.cipherTraits(), loaded.action->runKey()->bytes,
                                                       expected) != contract::CheckMatch::Other)
        return Outcome::success();
    return Outcome::refused(QStringLiteral("the key's check value is %1, the job's other parts run with %2: the key "
                                           "changed while the job ran")
                                .arg(found, expected));
}

// The key of each action read once for the run: one whose check value is
// not the action's (or the job's) stops the run before the table is read
// (runKeyOutcome), whichever action of a flow it is.
Outcome readKeys(const Flow& flow, const QStringList& expected) {
    for (size_t k = 0; k < flow.size(); ++k) {
        const std::unique_ptr<Stage>& stage = flow[k];
        std::vector<contract::Record> warnings;
        Outcome outcome = runKeyOutcome(stage->loaded, &warnings);
        if (outcome.ok() && !expected.isEmpty())
            outcome = sameKeyAsTheJob(stage->loaded, expected[static_cast<int>(k)]);
        // A FIFO named as the key file waits for its writer until a signal.
        if (interruptRequested()) return Outcome::interrupted();
        for (const contract::Record& w : warnings) printLine(flowLine(stage->label, w));
        if (!outcome.ok())
            return stage->label.isEmpty() ? outcome : Outcome::refused(flowLine(stage->label, outcome.message()));
    }
    return Outcome::success();
}

// A key file that is a pipe gives its key once: a job's look at it would take
// it from the part that needs it, and would wait for a writer before that.
bool aKeyIsGivenOnce(const Flow& flow) {
    for (const std::unique_ptr<Stage>& stage : flow) {
        const QString path = keyFilePath(stage->loaded);
        struct stat st;
        if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

// --key-checks: each action's line, its key's check value ("-": none, and for
// every action when one key can be read only once: the job holds no value).
Outcome printKeyChecks(const Flow& flow, bool read) {
    QString lines;
    for (const std::unique_ptr<Stage>& stage : flow) {
        const QString value = read ? runKeyCheck(stage->loaded) : QString();
        lines += (value.isEmpty() ? QStringLiteral("-") : value) + QLatin1Char('\n');
    }
    printOut(lines);
    return Outcome::success();
}

// The columns the names file adds: the first of each of its rows.
QStringList namesOf(const RowQueue& names) {
    QStringList more;
    for (const OneRow& row : names.rows())
        if (row.numberOfColumns() > 0) more << row.col(0);
    return more;
}

// The flow as the engine runs it: each action with what its lines need. The
// names file is the first action's (there is no other then); a column an
// action decrypted is clear text to those after it.
std::vector<RunAction> runActions(const Flow& flow, RowQueue* names, bool hasNames, bool strict) {
    std::vector<RunAction> actions;
    QSet<QString> decrypted;
    for (const std::unique_ptr<Stage>& stage : flow) {
        RunAction a;
        a.action = stage->loaded.action;
        a.names = actions.empty() && hasNames ? names : nullptr;
        a.watch = watchOf(a.action, stage->loaded.values, actions.empty() ? namesOf(*names) : QStringList(), strict);
        a.watch.decrypted = decrypted;
        if (!a.watch.encrypting)
            for (const QString& column : a.watch.columns) decrypted.insert(column);
        a.label = stage->label;
        actions.push_back(a);
    }
    return actions;
}

// No table named, and a terminal: a run that seems to hang says why.
void noteTerminalInput(const RunFiles& files) {
    if (files.inputImplied && ::isatty(STDIN_FILENO) == 1)
        printLine(contract::hostLine(
            "terminal-input", contract::kLevelNote,
            QStringLiteral("pelorium run: reading the table from standard input (the terminal); end it with Ctrl-D")));
}

// Pin 1 holds a few names: read whole before the run, so that a bad file
// stops before anything is written.
Outcome readNames(const QString& path, RowQueue* names) {
    if (path.isEmpty()) return Outcome::success();
    std::string reason;
    std::unique_ptr<ByteSource> source = openInput(RunFiles::isStdin(path) ? "-" : encodedPath(path), &reason);
    if (!source) return Outcome::failure(QStringLiteral("%1: cannot open: %2").arg(shownPath(path), reasonText(reason)));
    CsvReader reader;
    if (!reader.open(std::move(source), RunFiles::displayName(path), CsvReaderOptions()))
        return Outcome::failure(reader.error());
    while (OneRow* row = reader.nextRow()) names->putRow(*row);
    return reader.failed() ? Outcome::failure(reader.error()) : Outcome::success();
}

Outcome runTable(const RunRequest& request) {
    const RunFiles& files = request.files;
    Flow flow;
    Outcome step = loadActions(request, &flow);
    if (!step.ok()) return step;
    if (request.keyChecksOnly && aKeyIsGivenOnce(flow)) return printKeyChecks(flow, false);
    step = readKeys(flow, request.expectedKeyChecks);
    if (!step.ok() || request.keyChecksOnly) return step.ok() ? printKeyChecks(flow, true) : step;
    RunJob job(files, request.settings);
    RowQueue names;
    noteTerminalInput(files);
    step = job.openTable(request.lineEnd == RunRequest::LineEnd::Input);
    if (step.ok()) step = readNames(files.names, &names);
    if (step.ok()) {
        const QStringList more = namesOf(names);
        for (const std::unique_ptr<Stage>& stage : flow)
            for (const contract::Record& warning :
                 runWarnings(stage->loaded.values, stage == flow.front() ? more : QStringList()))
                printLine(flowLine(stage->label, warning));
    }
    if (step.ok()) step = job.openOutput();
    if (!step.ok()) return step;
    RunResult result;
    const Outcome end = job.run(runActions(flow, &names, !files.names.isEmpty(), request.settings.watch.strict),
                                &result, [] { return !interruptRequested(); });
    for (const contract::Record& hint : result.hints) printLine(hint);
    return end;
}

} // namespace

CommandSyntax runSyntax() {
    return RunLine().cl.syntax(QStringLiteral("run"), QString());
}

int runCommand(const Arguments& args) {
    // From here on a signal only sets a flag, which the run checks: nothing
    // is written, an old output stays as it was.
    stopOnInterrupt();
    RunLine line;
    if (const std::optional<Outcome> end = line.cl.parse(args)) return finish("run", *end);
    RunRequest request;
    const Outcome read = readRequest(line, &request);
    return finish("run", read.ok() ? runTable(request) : read);
}
