// pelorium edit: the action's parameter panel in a window.
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/cli/TableOptions.h"
#include "host/platform/ActionItem.h"
#include "host/run/ActionFile.h"
#include "host/window/EditWindow.h"

namespace {

// A grid of more rows than this shows nothing more to a person.
constexpr quint64 kMaxPreviewRows = 100000;

bool canShowMessageBox() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The action of the file, or a new default one when there is no file yet;
// relative names (the key file) are taken from the file's folder.
Outcome loadOrMake(const QString& path, const QString& pluginPath, LoadedAction* loaded) {
    QString error;
    if (QFileInfo::exists(path)) {
        const bool ok = loadActionFile(path, pluginPath, *loaded, &error);
        printWarnings("edit", path, loaded->warnings);
        return ok ? Outcome::success() : Outcome::failure(error);
    }
    if (!loadPlugin(pluginPath, *loaded, &error)) return Outcome::failure(error);
    ActionItem* probe = createDefaultAction(*loaded, &error);
    if (!probe) return Outcome::failure(error);
    loaded->parameters.reset(new GlobalParameters(QFileInfo(path).absolutePath()));
    loaded->action = probe->newFromXML(XMLNode::emptyNode(), loaded->parameters.get());
    delete probe;
    if (!loaded->action) return Outcome::failure(QStringLiteral("%1: the plug-in could not make the action").arg(path));
    return Outcome::success();
}

// The window until it closes, or its pictures when screenshotPrefix is given;
// with the table to preview, when one is named.
Outcome showWindow(ActionItem* action, const QString& path, const TableChoice* table,
                   const QString& screenshotPrefix) {
    EditWindow window(action, path);
    QString error;
    if (table && !window.openTable(*table, &error)) return Outcome::failure(error);
    window.show();
    if (screenshotPrefix.isNull()) {
        QApplication::exec();
        return Outcome::success();
    }
    QStringList written;
    const bool ok = window.saveScreenshots(screenshotPrefix, &written, &error);
    for (const QString& file : written) printOut(file + QLatin1Char('\n'));
    return ok ? Outcome::success() : Outcome::failure(error);
}

// The options, in the order the help lists them.
struct EditLine {
    QString pluginPath, inputPath, screenshotPrefix, rowsText;
    bool hasInput = false, hasScreenshot = false, hasRows = false;
    QStringList typeDeclarations;
    DelimiterOptions delimiter;
    CommandLine cl{"edit", "ACTION.xml [OPTION]...",
                   "Shows the action's parameters in a window; Save (Ctrl+S) writes them back.\n"
                   "A missing ACTION.xml starts from a default action and is created on the first save."};
    EditLine() {
        cl.option("--input", &inputPath, "INPUT.csv",
                  "the table to preview and run the action on, whose columns\nthe column chooser offers", &hasInput);
        delimiter.declare(cl, "the byte between the fields of INPUT.csv: ',' (default), ';', '|', 'tab', ...",
                          "the fields of INPUT.csv are separated by tabs (--delimiter tab)");
        cl.list("--type", &typeDeclarations, "NAME=TYPE", "column NAME of INPUT.csv is string, int or float");
        cl.option("--preview-rows", &rowsText, "N", "rows of INPUT.csv the preview shows (default 200)", &hasRows);
        cl.option("--screenshot", &screenshotPrefix, "PREFIX",
                  "save each page of the window as PREFIX-N.png (and, with --input,\nthe window with its preview as "
                  "PREFIX-preview.png), then quit",
                  &hasScreenshot);
        cl.pluginOption(&pluginPath);
    }
};

// The window over the action of the file at path, with the table the line
// names, read as a run reads it.
Outcome edit(const EditLine& line, const QString& path, const TableChoice& table) {
    LoadedAction loaded;
    const Outcome loadedOk = loadOrMake(path, line.pluginPath, &loaded);
    if (!loadedOk.ok()) return loadedOk;
    return showWindow(loaded.action, path, line.hasInput ? &table : nullptr,
                      line.hasScreenshot ? line.screenshotPrefix : QString());
}

// How the table is read and how much of it the preview shows.
Outcome readTable(const EditLine& line, TableChoice* table) {
    table->path = line.inputPath;
    Outcome read = line.delimiter.read(&table->delimiter);
    if (read.ok()) read = readTypes(line.typeDeclarations, &table->types);
    if (!read.ok() || !line.hasRows) return read;
    bool ok = false;
    table->rows = line.rowsText.toULongLong(&ok);
    if (ok && table->rows >= 1 && table->rows <= kMaxPreviewRows) return Outcome::success();
    return Outcome::usageError(
        QStringLiteral("--preview-rows '%1': expected a number from 1 to %2").arg(line.rowsText).arg(kMaxPreviewRows));
}

} // namespace

CommandSyntax editSyntax() {
    return EditLine().cl.syntax(QStringLiteral("edit"), QString());
}

int editCommand(const Arguments& args) {
    EditLine line;
    if (const std::optional<Outcome> end = line.cl.parse(args)) return finish("edit", *end);
    const QStringList& operands = line.cl.operands();
    if (operands.isEmpty()) return finish("edit", Outcome::usageError(QStringLiteral("no action file given")));
    if (operands.size() > 1)
        return finish("edit", Outcome::usageError(QStringLiteral("unexpected argument '%1'").arg(operands.at(1))));
    TableChoice table;
    const Outcome read = readTable(line, &table);
    if (!read.ok()) return finish("edit", read);
    const Outcome display = displayAvailable();
    if (!display.ok()) return finish("edit", display);
    const std::unique_ptr<QApplication> app = startGuiApplication();
    const Outcome outcome = edit(line, operands.first(), table);
    const int status = finish("edit", outcome);
    // The window's user reads a failure in a box too, but without a real
    // display (tests, scripts) a message box would wait for ever.
    if (outcome.end() == Outcome::End::Failure && canShowMessageBox())
        QMessageBox::critical(nullptr, QStringLiteral("pelorium edit"), outcome.message());
    return status;
}
