// pelorium run: the action over a CSV table, row by row, as the data-flow
// engine runs it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/stat.h>

#include "ActionFile.h"
#include "ActionItem.h"
#include "CommandLine.h"
#include "Commands.h"
#include "CsvReader.h"
#include "FileStreams.h"
#include "GlobalParameters.h"
#include "Interrupt.h"
#include "OutputFile.h"
#include "RowPins.h"
#include "RunEngine.h"

namespace {

// More threads than this only add chunks in flight.
constexpr int kMaxThreads = 256;

// Path as the bytes the system calls and stream functions take, in the encoding Qt uses for file
// names.
std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The way back for error reasons, which arrive as text in the locale's encoding.
QString text(const std::string& reason) {
    return QString::fromLocal8Bit(reason.c_str());
}

// The CPUs this process may run on (taskset, cgroups' cpusets).
int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the set cannot be read, one thread is the fallback.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The file a name leads to, links resolved; for a file still to be made,
// its name in the folder it would be made in.
QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    // In the folder /data, "./new.csv" gives /data/new.csv whether or not the file exists yet. If
    // the folder does not exist either, the result is empty.
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

bool samePath(const QString& a, const QString& b) {
    const QString ra = resolvedPath(a);
    // Two names that cannot be resolved both give an empty string; the test keeps them from
    // counting as the same file.
    return !ra.isEmpty() && ra == resolvedPath(b);
}

// A signal (SIGINT, SIGTERM, SIGHUP) ends the run where it next looks:
// nothing is written, an old output stays as it was.
int interrupted() {
    const int sig = interruptSignal();
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
    printError(QStringLiteral("pelorium run: interrupted by %1").arg(QLatin1String(name)));
    // The shell's convention for a death by signal: SIGINT is 2 and gives 130, SIGTERM 15 gives
    // 143, SIGHUP 1 gives 129.
    return 128 + sig;
}

// A failure that a signal caused is told as the signal.
int failure(const QString& message) {
    // A read or write cut short by a signal would otherwise be reported as a file error with that
    // error's exit status.
    return interruptRequested() ? interrupted() : commandFailure("run", message);
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

// Checks the options first, then the output path, the action, the input and the names, and opens
// the output last, so a mistake in any of those ends the command before the output is opened. The
// rows then go from the engine to the output's sink, and commit() is reached just when the run
// ended as Done with no signal pending.
int runCommand(const Arguments& args) {
    // From here on a signal only sets a flag, which the run checks.
    stopOnInterrupt();
    QString pluginPath, namesPath, outputPath, threadsText, error;
    QString delimiterText, outputDelimiterText, headerLine, firstRowText, firstLineText;
    bool tabs = false, hasDelimiter = false, hasOutputDelimiter = false, hasHeaderLine = false, noHeaderOutput = false;
    bool hasFirstRow = false, hasFirstLine = false, progress = false, noProgress = false;
    QStringList typeDeclarations;
    CommandLine cl("run", "ACTION.xml INPUT.csv [OPTION]...",
                   "Runs the action of ACTION.xml over the table INPUT.csv ('-': standard input)\n"
                   "and writes the resulting table. CSV files are UTF-8, RFC 4180, with a header\n"
                   "line; an unquoted empty field is a missing value, \"\" an empty text.",
                   "Exit status: 0 success (warnings included), 1 the action stopped the run with\n"
                   "an error, 2 a usage error, a bad action file, an input that cannot be read or\n"
                   "an output that cannot be written; 130, 143, 129 stopped by SIGINT, SIGTERM,\n"
                   "SIGHUP (nothing written).");
    cl.option("-o,--output", &outputPath, "OUTPUT.csv",
              "where the table goes (default or '-': standard output);\nreplaced only when the run succeeds");
    cl.option("--names", &namesPath, "NAMES.csv", "more columns to process: the first column of each row");
    cl.list("--type", &typeDeclarations, "NAME=TYPE", "column NAME of the input is string, int or float");
    cl.option("-d,--delimiter", &delimiterText, "CHAR",
              "the byte between fields: ',' (default), ';', '|', 'tab', ...", &hasDelimiter);
    cl.flag("-t,--tabs", &tabs, "fields are separated by tabs (--delimiter tab)");
    cl.option("--output-delimiter", &outputDelimiterText, "CHAR", "the byte between output fields (default: the input's)",
              &hasOutputDelimiter);
    cl.option("--header-line", &headerLine, "TEXT",
              "the table's header, when the input holds rows only\n(a part of a table cut after its header)",
              &hasHeaderLine);
    cl.flag("--no-header-output", &noHeaderOutput, "write the rows without the header line");
    cl.option("--first-row", &firstRowText, "N",
              "the number the input's first row has in the whole table:\nmessages name rows and lines from there",
              &hasFirstRow);
    cl.option("--first-line", &firstLineText, "L",
              "the line of the whole table that the input's first row\nstarts on (default: N + 2)", &hasFirstLine);
    cl.flag("--progress", &progress, "show the progress line even when standard error is not a terminal");
    cl.flag("--no-progress", &noProgress, "never show the progress line (shown on a terminal)");
    cl.option("--threads", &threadsText, "N",
              "threads to run the action on (default: the CPUs this process may use);\n"
              "1 runs its row function row by row; the output is the same");
    cl.pluginOption(&pluginPath);
    const int status = cl.parse(args);
    // A status of 0 or more ends the command with it; a negative one lets the run go on.
    if (status >= 0) return status;
    const QStringList& positional = cl.operands();

    QHash<QString, MetaTypeColumn> types;
    for (const QString& declaration : typeDeclarations) {
        // Split at the last '=', so a column name may hold one: "a=b=int" declares column "a=b" as
        // int. Without '=' eq is -1, and with an empty name it is 0; both are refused below. A
        // second declaration of a name replaces the first.
        const int eq = declaration.lastIndexOf(QLatin1Char('='));
        const QString name = declaration.left(eq), type = declaration.mid(eq + 1);
        if (eq <= 0) return cl.usageError(QStringLiteral("--type '%1': expected NAME=TYPE").arg(declaration));
        if (type == QLatin1String("string"))
            types.insert(name, MetaTypeString);
        else if (type == QLatin1String("int"))
            types.insert(name, MetaTypeInt);
        else if (type == QLatin1String("float"))
            types.insert(name, MetaTypeFloat);
        else
            return cl.usageError(QStringLiteral("--type '%1': the type is string, int or float").arg(declaration));
    }
    int threads = usableCpus();
    // A null text means that --threads was not given, and the CPU count stands.
    if (!threadsText.isNull()) {
        bool ok = false;
        threads = threadsText.toInt(&ok);
        if (!ok || threads < 1 || threads > kMaxThreads)
            return cl.usageError(QStringLiteral("--threads '%1': expected a number from 1 to %2").arg(threadsText).arg(kMaxThreads));
    }
    if (positional.size() != 2) return cl.usageError(QStringLiteral("expected ACTION.xml and INPUT.csv"));

    RunSettings settings;
    settings.types = types;
    settings.threads = threads;
    if (hasDelimiter && tabs) return cl.usageError(QStringLiteral("--delimiter and --tabs exclude each other"));
    if (tabs) settings.delimiter = '\t';
    if (hasDelimiter && !parseDelimiter(delimiterText, &settings.delimiter))
        return cl.usageError(QStringLiteral("--delimiter '%1': one ASCII character other than a quote or a line end, or 'tab'")
                                 .arg(delimiterText));
    // Must follow the input delimiter's choice, because it is the default for the output: --tabs
    // alone writes tabs too, and with --output-delimiter ';' it reads tabs and writes semicolons.
    settings.outputDelimiter = settings.delimiter;
    if (hasOutputDelimiter && !parseDelimiter(outputDelimiterText, &settings.outputDelimiter))
        return cl.usageError(
            QStringLiteral("--output-delimiter '%1': one ASCII character other than a quote or a line end, or 'tab'")
                .arg(outputDelimiterText));
    if (progress && noProgress) return cl.usageError(QStringLiteral("--progress and --no-progress exclude each other"));
    // With neither option the setting keeps the default of RunSettings.
    if (progress) settings.progress = RunSettings::ProgressLine::On;
    if (noProgress) settings.progress = RunSettings::ProgressLine::Off;
    settings.hasHeaderLine = hasHeaderLine;
    settings.headerLine = headerLine.toUtf8();
    settings.headerOutput = !noHeaderOutput;
    // Starts true so that the test below passes when --first-row is absent. The test also ensures
    // that it is true again before --first-line is parsed.
    bool ok = true;
    if (hasFirstRow) settings.firstRow = firstRowText.toLongLong(&ok);
    if (!ok || settings.firstRow < 0)
        return cl.usageError(QStringLiteral("--first-row '%1': a whole number from 0").arg(firstRowText));
    if (hasFirstLine) settings.firstLine = firstLineText.toLongLong(&ok);
    if (hasFirstLine && (!ok || settings.firstLine < 1))
        return cl.usageError(QStringLiteral("--first-line '%1': a whole number from 1").arg(firstLineText));
    const QString actionPath = positional[0], inputPath = positional[1];
    const bool toStdout = outputPath.isEmpty() || outputPath == QLatin1String("-");
    const QString outputName = toStdout ? QStringLiteral("standard output") : outputPath;
    // A device or a pipe (/dev/null, a FIFO) cannot be replaced by renaming;
    // it is written directly.
    const QFileInfo outInfo(outputPath);
    // True for something that exists and is neither a regular file nor a folder. Such an output is
    // exempt from the overwrite checks here and below, as nothing is replaced.
    const bool direct = !toStdout && outInfo.exists() && !outInfo.isFile() && !outInfo.isDir();

    if (!toStdout) {
        const QFileInfo out(outputPath);
        if (!out.absoluteDir().exists())
            return failure(QStringLiteral("%1: the folder %2 does not exist").arg(outputPath, out.absolutePath()));
        if (out.isDir()) return failure(QStringLiteral("%1: is a folder").arg(outputPath));
        // The output replaces its file at the end; it must never be an input.
        for (const QString& in : {inputPath, namesPath, actionPath})
            if (!direct && !in.isEmpty() && in != QLatin1String("-") && samePath(outputPath, in))
                return failure(QStringLiteral("%1: the output would overwrite an input").arg(outputPath));
    }

    LoadedAction loaded;
    if (!loadActionFile(actionPath, pluginPath, loaded, &error)) return failure(error);
    // Nor the action's key file: a table written over it would leave every
    // table encrypted with that key unreadable.
    if (!toStdout && !direct) {
        // The host knows the key file's name just from the XML the action saves, so this check has
        // to wait until the action is loaded.
        const XMLNode saved = XMLNode::parseString(savedText(loaded.action), &error);
        const QString keyName = saved.getAttribute("fileNameKey");
        // keyStorage 0 means that the key is in a file. expandFile() turns the stored name into a
        // path first, so that the two compare as files and not as spellings.
        if (!saved.isEmpty() && xmltoi(saved.getAttribute("keyStorage"), 0) == 0 && !keyName.isEmpty() &&
            samePath(outputPath, loaded.parameters->expandFile(keyName)))
            return failure(QStringLiteral("%1: the output would overwrite the action's key file").arg(outputPath));
    }

    // Takes the settings as they stand, so they must be complete by now.
    RunEngine engine(settings);
    const bool stdinput = inputPath == QLatin1String("-");
    bool byteOrderMark = false;
    {
        std::string reason;
        std::unique_ptr<ByteSource> source = openInput(stdinput ? "-" : fileName(inputPath), &reason);
        if (!source) return failure(QStringLiteral("%1: cannot open: %2").arg(inputPath, text(reason)));
        // Asked before the source is moved into the engine, because the pointer is empty
        // afterwards.
        byteOrderMark = source->hadByteOrderMark();
        if (!engine.openInput(std::move(source), stdinput ? QStringLiteral("standard input") : inputPath, &error))
            return failure(error);
    }
    // A new output gets the input's permission bits (less the umask), as cp
    // gives them: a table readable by its owner only stays so.
    mode_t newBits = 0666;
    struct stat inputStat {};
    // Standard input, pipes and devices keep the usual 0666. The mask leaves the permission bits
    // alone: an input of mode 0600 gives a new output 0600, and one of 0666 under a umask of 022
    // gives 0644.
    if (!stdinput && ::stat(fileName(inputPath).c_str(), &inputStat) == 0 && S_ISREG(inputStat.st_mode))
        newBits = inputStat.st_mode & 0777;

    // Pin 1 holds a few names: read it whole before the run, so that a bad
    // file stops before anything is written.
    RowQueue names;
    if (!namesPath.isEmpty()) {
        const bool namesFromStdin = namesPath == QLatin1String("-");
        std::string reason;
        std::unique_ptr<ByteSource> source = openInput(namesFromStdin ? "-" : fileName(namesPath), &reason);
        if (!source) return failure(QStringLiteral("%1: cannot open: %2").arg(namesPath, text(reason)));
        CsvReader reader;
        // The names are read with the reader's default options; --delimiter and --tabs describe
        // the input table and do not apply here.
        if (!reader.open(std::move(source), namesFromStdin ? QStringLiteral("standard input") : namesPath,
                         CsvReaderOptions()))
            return failure(reader.error());
        while (OneRow* row = reader.nextRow()) names.putRow(*row);
        // nextRow() returns null at the end and on an error alike, so this tells a complete list
        // from a broken one.
        if (reader.failed()) return failure(reader.error());
    }

    OutputFile output;
    std::string reason;
    if (!output.open(toStdout ? "-" : fileName(outputPath), newBits, &reason))
        return failure(QStringLiteral("%1: %2").arg(outputName, text(reason)));
    // A byte-order mark in, a byte-order mark out: spreadsheets read UTF-8 by
    // it. Not before rows without their header: such a part is joined to others.
    if (byteOrderMark && settings.headerOutput && !output.sink().write(kByteOrderMark, std::strlen(kByteOrderMark)))
        return failure(QStringLiteral("%1: cannot write: %2").arg(outputName, text(output.sink().error())));

    // A null second pin tells the engine that there are no extra names. The queue and the sink are
    // lent for the length of the call and must outlive it.
    const RunResult result =
        engine.run(loaded.action, namesPath.isEmpty() ? nullptr : &names, &output.sink());
    // Printed ahead of the switch, so hints appear however the run ended.
    for (const QString& hint : result.hints) printError(hint);
    switch (result.end) {
    case RunResult::Interrupted: return interrupted();
    case RunResult::OutputError:
        return failure(QStringLiteral("%1: cannot write: %2").arg(outputName, result.error));
    case RunResult::InputError: return failure(result.error);
    // Exit status 1 belongs to the action's own errors and is returned without a further message
    // here. A signal that arrived meanwhile takes precedence.
    case RunResult::ActionError: return interruptRequested() ? interrupted() : 1;
    case RunResult::Done: break;
    }
    // A signal may arrive after the last row was handled; this last look still leaves an old
    // output as it was.
    if (interruptRequested()) return interrupted();
    // The step that puts the finished table in place. The returns above leave without it, which is
    // what keeps a failed run from replacing an earlier output.
    if (!output.commit(&reason)) return failure(QStringLiteral("%1: %2").arg(outputName, text(reason)));
    return 0;
}
