// pelorium edit: the action's parameter panel in a window.
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "ActionFile.h"
#include "ActionItem.h"
#include "Commands.h"
#include "EditWindow.h"
#include "MainUI.h"
#include "PeloriumGraph.h"

namespace {

const char kEditHelp[] =
    "Usage: pelorium edit ACTION.xml [--input INPUT.csv] [--plugin PATH]\n"
    "Shows the action's parameters in a window; Save (Ctrl+S) writes them back.\n"
    "A missing ACTION.xml starts from a default action and is created on the first save.\n"
    "\n"
    "  --input INPUT.csv     the table whose columns the column chooser offers\n"
    "  --plugin PATH         the plug-in library (default: the one built with pelorium)\n"
    "  --screenshot PREFIX   save each page of the window as PREFIX-N.png, then quit\n"
    "  --help                show this help\n";

// Without a real display (tests, scripts) a message box would wait for ever.
bool canShowMessageBox() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int fail(const QString& message) {
    printError(QStringLiteral("pelorium edit: ") + message);
    if (canShowMessageBox()) QMessageBox::critical(nullptr, QStringLiteral("pelorium edit"), message);
    return 2;
}

bool takeValue(QStringList& args, int i, QString* value) {
    if (i + 1 >= args.size()) return false;
    *value = args[i + 1];
    args.removeAt(i);
    args.removeAt(i);
    return true;
}

} // namespace

int editCommand(const QStringList& arguments) {
    QStringList args = arguments;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        printOut(QString::fromUtf8(kEditHelp));
        return 0;
    }
    QString pluginPath, error;
    if (!takePluginOption(args, &pluginPath, &error)) return usageError("edit", error);

    QString inputPath, screenshotPrefix;
    bool hasInput = false, hasScreenshot = false;
    for (int i = 0; i < args.size();) {
        if (args[i] == QLatin1String("--input")) {
            if (!takeValue(args, i, &inputPath)) return usageError("edit", QStringLiteral("--input needs a path"));
            hasInput = true;
        } else if (args[i] == QLatin1String("--screenshot")) {
            if (!takeValue(args, i, &screenshotPrefix))
                return usageError("edit", QStringLiteral("--screenshot needs a file name prefix"));
            hasScreenshot = true;
        } else if (args[i].startsWith(QLatin1String("--"))) {
            return usageError("edit", QStringLiteral("unknown option '%1'").arg(args[i]));
        } else {
            ++i;
        }
    }
    if (args.isEmpty()) return usageError("edit", QStringLiteral("no action file given"));
    if (args.size() > 1) return usageError("edit", QStringLiteral("unexpected argument '%1'").arg(args[1]));
    const QString path = args.first();

    LoadedAction loaded;
    if (QFileInfo::exists(path)) {
        if (!loadActionFile(path, pluginPath, loaded, &error)) return fail(error);
    } else {
        if (!loadPlugin(pluginPath, loaded, &error)) return fail(error);
        ActionItem* probe = createDefaultAction(loaded, &error);
        if (!probe) return fail(error);
        // Relative names (the key file) are taken from the file's folder.
        loaded.parameters.reset(new GlobalParameters(QFileInfo(path).absolutePath()));
        loaded.action = probe->newFromXML(XMLNode::emptyNode(), loaded.parameters.get());
        delete probe;
        if (!loaded.action) return fail(QStringLiteral("%1: the plug-in could not make the action").arg(path));
    }

    PeloriumGraph graph;
    if (hasInput) {
        if (!EditWindow::readCsvHeader(inputPath, &graph.inputColumns, &error)) return fail(error);
        graph.inputDescription = QFileInfo(inputPath).fileName();
        MainUI::setEditedGraph(&graph);
    }

    int status = 0;
    {
        EditWindow window(loaded.action, path);
        window.show();
        if (hasScreenshot) {
            QStringList written;
            if (!window.saveScreenshots(screenshotPrefix, &written, &error)) status = fail(error);
            for (const QString& file : written) printOut(file + QLatin1Char('\n'));
        } else {
            status = QApplication::exec();
        }
    }
    MainUI::setEditedGraph(nullptr);
    return status;
}
