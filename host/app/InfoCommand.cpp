// pelorium info: what the loaded plug-in says about itself.
#include <QTextStream>

#include "ActionFile.h"
#include "ActionItem.h"
#include "Commands.h"
#include "PeloriumPluginInterface.h"

namespace {

const char kInfoHelp[] =
    "Usage: pelorium info [--plugin PATH]\n"
    "Loads the plug-in as the host does and prints what it says about its action,\n"
    "with the XML that a new default action saves.\n"
    "\n"
    "  --plugin PATH   the plug-in library (default: the one built with pelorium)\n"
    "  --help          show this help\n";

} // namespace

int infoCommand(const QStringList& arguments) {
    QStringList args = arguments;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        printOut(QString::fromUtf8(kInfoHelp));
        return 0;
    }
    QString pluginPath, error;
    if (!takePluginOption(args, &pluginPath, &error)) {
        printError(QStringLiteral("pelorium info: ") + error);
        return 2;
    }
    if (!args.isEmpty()) {
        printError(QStringLiteral("pelorium info: unexpected argument '%1'").arg(args.first()));
        return 2;
    }
    LoadedAction loaded;
    if (!loadPlugin(pluginPath, loaded, &error)) {
        printError(QStringLiteral("pelorium info: ") + error);
        return 2;
    }
    loaded.action = createDefaultAction(loaded, &error);
    if (!loaded.action) {
        printError(QStringLiteral("pelorium info: ") + error);
        return 2;
    }
    ActionItem* action = loaded.action;
    QString out;
    QTextStream s(&out);
    s << "plugin: " << loaded.loader->path() << '\n';
    s << "interface version: " << QString::number(loaded.loader->plugin()->interfaceVersion()) << '\n';
    s << "type name: " << action->typeName() << '\n';
    s << "description: " << action->description() << '\n';
    s << "categories: " << action->categories().join(QStringLiteral(", ")) << '\n';
    s << "keywords: " << action->keywords().join(QStringLiteral(", ")) << '\n';
    s << "class ids: " << action->classIds().join(QStringLiteral(", ")) << '\n';
    s << "saved element:\n" << savedText(action);
    s.flush();
    printOut(out);
    return 0;
}
