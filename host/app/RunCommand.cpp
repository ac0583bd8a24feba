// pelorium run: the action over a CSV table, row by row, as the data-flow
// engine runs it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <memory>
#include <string>

#include "ActionFile.h"
#include "ActionItem.h"
#include "CommandLine.h"
#include "Commands.h"
#include "CsvReader.h"
#include "FileStreams.h"
#include "GlobalParameters.h"
#include "OutputFile.h"
#include "RowPins.h"
#include "RunEngine.h"

namespace {

std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString text(const std::string& reason) {
    return QString::fromLocal8Bit(reason.c_str());
}

bool samePath(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

} // namespace

int runCommand(const Arguments& args) {
    QString pluginPath, namesPath, outputPath, error;
    QString delimiterText, outputDelimiterText, headerLine, firstRowText, firstLineText;
    bool tabs = false, hasDelimiter = false, hasOutputDelimiter = false, hasHeaderLine = false, noHeaderOutput = false;
    bool hasFirstRow = false, hasFirstLine = false, progress = false, noProgress = false;
    QStringList typeDeclarations;
    CommandLine cl("run", "ACTION.xml INPUT.csv [OPTION]...",
                   "Runs the action of ACTION.xml over the table INPUT.csv ('-': standard input)\n"
                   "and writes the resulting table. CSV files are UTF-8, RFC 4180, with a header\n"
                   "line; an unquoted empty field is a missing value, \"\" an empty text.",
                   "Exit status: 0 success (warnings included), 1 the action stopped the run with\n"
                   "an error, 2 a usage error, a bad action file or an input that cannot be read.");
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
    cl.pluginOption(&pluginPath);
    const int status = cl.parse(args);
    if (status >= 0) return status;
    const QStringList& positional = cl.operands();

    QHash<QString, MetaTypeColumn> types;
    for (const QString& declaration : typeDeclarations) {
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
    if (positional.size() != 2) return cl.usageError(QStringLiteral("expected ACTION.xml and INPUT.csv"));

    RunSettings settings;
    settings.types = types;
    if (hasDelimiter && tabs) return cl.usageError(QStringLiteral("--delimiter and --tabs exclude each other"));
    if (tabs) settings.delimiter = '\t';
    if (hasDelimiter && !parseDelimiter(delimiterText, &settings.delimiter))
        return cl.usageError(QStringLiteral("--delimiter '%1': one ASCII character other than a quote or a line end, or 'tab'")
                                 .arg(delimiterText));
    settings.outputDelimiter = settings.delimiter;
    if (hasOutputDelimiter && !parseDelimiter(outputDelimiterText, &settings.outputDelimiter))
        return cl.usageError(
            QStringLiteral("--output-delimiter '%1': one ASCII character other than a quote or a line end, or 'tab'")
                .arg(outputDelimiterText));
    if (progress && noProgress) return cl.usageError(QStringLiteral("--progress and --no-progress exclude each other"));
    if (progress) settings.progress = RunSettings::ProgressLine::On;
    if (noProgress) settings.progress = RunSettings::ProgressLine::Off;
    settings.hasHeaderLine = hasHeaderLine;
    settings.headerLine = headerLine.toUtf8();
    settings.headerOutput = !noHeaderOutput;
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
    const bool direct = !toStdout && outInfo.exists() && !outInfo.isFile() && !outInfo.isDir();

    if (!toStdout) {
        const QFileInfo out(outputPath);
        if (!out.absoluteDir().exists())
            return commandFailure("run", QStringLiteral("%1: the folder %2 does not exist").arg(outputPath, out.absolutePath()));
        if (out.isDir()) return commandFailure("run", QStringLiteral("%1: is a folder").arg(outputPath));
        // The output replaces its file at the end; it must never be an input.
        for (const QString& in : {inputPath, namesPath, actionPath})
            if (!direct && !in.isEmpty() && in != QLatin1String("-") && samePath(outputPath, in))
                return commandFailure("run", QStringLiteral("%1: the output would overwrite an input").arg(outputPath));
    }

    LoadedAction loaded;
    if (!loadActionFile(actionPath, pluginPath, loaded, &error)) return commandFailure("run", error);

    RunEngine engine(settings);
    {
        std::string reason;
        const bool stdinput = inputPath == QLatin1String("-");
        std::unique_ptr<ByteSource> source = openInput(stdinput ? "-" : fileName(inputPath), &reason);
        if (!source) return commandFailure("run", QStringLiteral("%1: cannot open: %2").arg(inputPath, text(reason)));
        if (!engine.openInput(std::move(source), stdinput ? QStringLiteral("standard input") : inputPath, &error))
            return commandFailure("run", error);
    }

    // Pin 1 holds a few names: read it whole before the run, so that a bad
    // file stops before anything is written.
    RowQueue names;
    if (!namesPath.isEmpty()) {
        CsvReader reader;
        if (!reader.open(namesPath)) return commandFailure("run", reader.error());
        while (OneRow* row = reader.nextRow()) names.putRow(*row);
        if (reader.failed()) return commandFailure("run", reader.error());
    }

    OutputFile output;
    std::string reason;
    if (!output.open(toStdout ? "-" : fileName(outputPath), &reason))
        return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputName, text(reason)));

    const RunResult result =
        engine.run(loaded.action, loaded.parameters.get(), namesPath.isEmpty() ? nullptr : &names, &output.sink());
    for (const QString& hint : result.hints) printError(hint);
    switch (result.end) {
    case RunResult::OutputError:
        return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputName, result.error));
    case RunResult::InputError: return commandFailure("run", result.error);
    case RunResult::ActionError: return 1;
    case RunResult::Done: break;
    }
    if (!output.commit(&reason))
        return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputName, text(reason)));
    return 0;
}
