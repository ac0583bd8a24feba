// pelorium run: the action over a CSV table, row by row, as the data-flow
// engine runs it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <cstdio>
#include <memory>

#include "ActionFile.h"
#include "ActionItem.h"
#include "CommandLine.h"
#include "Commands.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "RowPins.h"

namespace {

bool samePath(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

} // namespace

int runCommand(const Arguments& args) {
    QString pluginPath, namesPath, outputPath, error;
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
    const QString actionPath = positional[0], inputPath = positional[1];
    const bool toStdout = outputPath.isEmpty() || outputPath == QLatin1String("-");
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
    ActionItem* action = loaded.action;

    CsvReader input;
    if (!input.open(inputPath, types)) return commandFailure("run", input.error());

    // Pin 1 holds a few names: read it whole before the run, so that a bad
    // file stops before anything is written.
    RowQueue names;
    if (!namesPath.isEmpty()) {
        CsvReader reader;
        if (!reader.open(namesPath)) return commandFailure("run", reader.error());
        while (OneRow* row = reader.nextRow()) names.putRow(*row);
        if (reader.failed()) return commandFailure("run", reader.error());
    }

    std::unique_ptr<QFileDevice> device;
    if (toStdout) {
        auto* out = new QFile;
        device.reset(out);
        if (!out->open(stdout, QIODevice::WriteOnly)) return commandFailure("run", QStringLiteral("cannot write to standard output"));
    } else if (direct) {
        auto* out = new QFile(outputPath);
        device.reset(out);
        if (!out->open(QIODevice::WriteOnly))
            return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputPath, out->errorString()));
    } else {
        auto* out = new QSaveFile(outputPath);
        device.reset(out);
        if (!out->open(QIODevice::WriteOnly))
            return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputPath, out->errorString()));
    }
    auto discard = [&] {
        if (auto* save = dynamic_cast<QSaveFile*>(device.get())) save->cancelWriting();
    };

    CsvWriter writer(device.get());
    action->connectInputPin(0, &input);
    if (!namesPath.isEmpty()) action->connectInputPin(1, &names);
    action->connectOutputPin(0, &writer);
    // The writer writes behind the action. A run without the thread would
    // have stopped at the row whose write failed: what the action says after
    // that row is not heard, and the failure comes first.
    MainUI::setLogSink([&writer](int, const QString& text) {
        writer.drain();
        if (!writer.failed()) MainUI::printLog(text);
    });
    action->init();
    action->installRowFunction();
    while (!action->processNextRow() && !writer.failed()) {
    }
    MainUI::setLogSink(nullptr);
    action->close();
    writer.drain();

    if (writer.failed()) {
        discard();
        return commandFailure("run", QStringLiteral("%1: cannot write: %2")
                           .arg(toStdout ? QStringLiteral("standard output") : outputPath, writer.error()));
    }
    if (input.failed()) {
        discard();
        return commandFailure("run", input.error());
    }
    if (loaded.parameters->runStatus() == 5) {
        discard();
        return 1;
    }
    // A table without rows stays a table: the action fixes its extra columns
    // on its first row, so without one the input's columns go out.
    if (writer.rows() == 0) writer.putHeader(input.columnNames());
    if (!writer.flush()) {
        discard();
        return commandFailure("run", QStringLiteral("%1: cannot write: %2")
                           .arg(toStdout ? QStringLiteral("standard output") : outputPath, writer.error()));
    }
    if (auto* save = dynamic_cast<QSaveFile*>(device.get())) {
        if (!save->commit()) return commandFailure("run", QStringLiteral("%1: cannot write: %2").arg(outputPath, save->errorString()));
    } else {
        device->flush();
    }
    return 0;
}
