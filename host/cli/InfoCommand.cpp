// pelorium info: what the loaded plug-in says about itself.
#include <QTextStream>

#include "contract/Cipher.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/platform/ActionItem.h"
#include "host/platform/PeloriumPluginInterface.h"
#include "host/run/ActionFile.h"

namespace {

// Gathers the whole text in a string and prints it once at the end, so a plug-in that fails to
// load or to make its action leaves only the failure, no partial description.
Outcome describe(const QString& pluginPath) {
    QString error;
    LoadedAction loaded;
    if (!loadPlugin(pluginPath, loaded, &error)) return Outcome::failure(error);
    // Needs the plug-in loaded above; the description below asks this one default action.
    loaded.action = createDefaultAction(loaded, &error);
    if (!loaded.action) return Outcome::failure(error);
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
    // The options the saved element takes beyond what it shows at its
    // default: the ciphers by their attribute's texts on one line (what a
    // cluster's client reads of each worker's pelorium), then each in words.
    QStringList texts;
    for (const contract::CipherTraits& c : contract::ciphers()) texts << QLatin1String(c.text);
    s << "ciphers: " << texts.join(QStringLiteral(", ")) << '\n';
    // The first cipher in the list is marked as the default. It is recognised by its address, so c
    // must stay a reference: a copy would never match.
    for (const contract::CipherTraits& c : contract::ciphers())
        s << "  " << c.text << " (" << c.about << (&c == contract::ciphers().begin() ? "; the default" : "") << ")\n";
    s << "cipher attributes: cipher='aes-siv' chooses AES-SIV (pelorium new --cipher aes-siv); sivContext='column'\n"
         "  binds each AES-SIV value to its column's name (--siv-context column)\n";
    s << "saved element:\n" << savedText(action);
    // The stream may still buffer text; without the flush, out could be incomplete when printed.
    s.flush();
    printOut(out);
    return Outcome::success();
}

// The constructor hands cl the address of pluginPath, which parsing fills in. A copied InfoLine
// would still write to the first object's member, so build it in place.
struct InfoLine {
    QString pluginPath;
    CommandLine cl{"info", "[OPTION]...",
                   "Loads the plug-in as the host does and prints what it says about its action,\n"
                   "with the XML that a new default action saves."};
    InfoLine() { cl.pluginOption(&pluginPath); }
};

} // namespace

CommandSyntax infoSyntax() {
    return InfoLine().cl.syntax(QStringLiteral("info"), QString());
}

int infoCommand(const Arguments& args) {
    InfoLine line;
    // A value here means the command ends at parsing, with that outcome; otherwise pluginPath is
    // set and the run goes on.
    if (const std::optional<Outcome> end = line.cl.parse(args)) return finish("info", *end);
    // This command takes options only, so a single operand is already a usage error, status 2,
    // before the plug-in is loaded.
    if (!line.cl.operands().isEmpty())
        return finish("info",
                      Outcome::usageError(QStringLiteral("unexpected argument '%1'").arg(line.cl.operands().first())));
    return finish("info", describe(line.pluginPath));
}
