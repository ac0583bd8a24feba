// pelorium edit: the action's parameter panel in a window.
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "ActionFile.h"
#include "ActionItem.h"
#include "ColumnChooser.h"
#include "CommandLine.h"
#include "Commands.h"
#include "EditWindow.h"
#include "MainUI.h"
#include "PeloriumGraph.h"

namespace {

// Without a real display (tests, scripts) a message box would wait for ever.
bool canShowMessageBox() {
    // The platform name is known only once the application exists, so fail(), which asks this, is
    // called only after startGuiApplication().
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Prints before showing the box, so the message is on standard error even while the box waits for
// the user. The 2 is the command's exit status.
int fail(const QString& message) {
    printError(QStringLiteral("pelorium edit: ") + message);
    if (canShowMessageBox()) QMessageBox::critical(nullptr, QStringLiteral("pelorium edit"), message);
    return 2;
}

} // namespace

int editCommand(const Arguments& args) {
    QString pluginPath, inputPath, screenshotPrefix, delimiterText, error;
    bool hasInput = false, hasScreenshot = false, hasDelimiter = false, tabs = false;
    CommandLine cl("edit", "ACTION.xml [OPTION]...",
                   "Shows the action's parameters in a window; Save (Ctrl+S) writes them back.\n"
                   "A missing ACTION.xml starts from a default action and is created on the first save.");
    cl.option("--input", &inputPath, "INPUT.csv", "the table whose columns the column chooser offers", &hasInput);
    cl.option("-d,--delimiter", &delimiterText, "CHAR",
              "the byte between the fields of INPUT.csv: ',' (default), ';', '|', 'tab', ...", &hasDelimiter);
    cl.flag("-t,--tabs", &tabs, "the fields of INPUT.csv are separated by tabs (--delimiter tab)");
    cl.option("--screenshot", &screenshotPrefix, "PREFIX", "save each page of the window as PREFIX-N.png, then quit",
              &hasScreenshot);
    cl.pluginOption(&pluginPath);
    const int status = cl.parse(args);
    // A negative status means go on; zero or more is already the exit status. This and the checks
    // below come before the application is made, so a wrong option is reported without needing a
    // display.
    if (status >= 0) return status;
    if (cl.operands().isEmpty()) return cl.usageError(QStringLiteral("no action file given"));
    if (cl.operands().size() > 1)
        return cl.usageError(QStringLiteral("unexpected argument '%1'").arg(cl.operands().at(1)));
    const QString path = cl.operands().first();
    char delimiter = tabs ? '\t' : ',';
    if (hasDelimiter && tabs) return cl.usageError(QStringLiteral("--delimiter and --tabs exclude each other"));
    if (hasDelimiter && !parseDelimiter(delimiterText, &delimiter))
        return cl.usageError(QStringLiteral("--delimiter '%1': one ASCII character other than a quote or a line end, or 'tab'")
                                 .arg(delimiterText));

    // Declared before the action, the graph and the window, so it is destroyed after all of them.
    const std::unique_ptr<QApplication> app = startGuiApplication();
    LoadedAction loaded;
    if (QFileInfo::exists(path)) {
        if (!loadActionFile(path, pluginPath, loaded, &error)) return fail(error);
    } else {
        if (!loadPlugin(pluginPath, loaded, &error)) return fail(error);
        ActionItem* probe = createDefaultAction(loaded, &error);
        if (!probe) return fail(error);
        // Relative names (the key file) are taken from the file's folder.
        loaded.parameters.reset(new GlobalParameters(QFileInfo(path).absolutePath()));
        // The probe only serves to call newFromXML. The empty node gives an action with no saved
        // values, but one tied to the folder's parameters, which the probe was not. Nothing is
        // written to path here.
        loaded.action = probe->newFromXML(XMLNode::emptyNode(), loaded.parameters.get());
        delete probe;
        if (!loaded.action) return fail(QStringLiteral("%1: the plug-in could not make the action").arg(path));
    }

    PeloriumGraph graph;
    if (hasInput) {
        // An unreadable table ends the command before the graph is registered, so no early return
        // leaves MainUI pointing at a destroyed local.
        if (!readTableColumns(inputPath, delimiter, &graph.inputColumns, &error)) return fail(error);
        graph.inputDescription = QFileInfo(inputPath).fileName();
        MainUI::setEditedGraph(&graph);
    }

    int result = 0;
    {
        // The window works on the action through a plain pointer, while loaded keeps ownership.
        // The inner block destroys the window first, with the action, its plug-in and the graph
        // still in place.
        EditWindow window(loaded.action, path);
        window.show();
        if (hasScreenshot) {
            QStringList written;
            // This branch never enters the event loop. When a page fails, the result becomes 2,
            // yet the files listed in written are still printed.
            if (!window.saveScreenshots(screenshotPrefix, &written, &error)) result = fail(error);
            for (const QString& file : written) printOut(file + QLatin1Char('\n'));
        } else {
            result = QApplication::exec();
        }
    }
    // graph is a local, so MainUI has to let go of it before the return; by now the window that
    // could use it is gone.
    MainUI::setEditedGraph(nullptr);
    return result;
}
