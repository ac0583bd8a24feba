// pelorium new: a new action file from options. The program knows only
// ActionItem: it makes the element's text from the options, lets the plug-in
// load it, and writes what the action saves.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ActionFile.h"
#include "ActionItem.h"
#include "Commands.h"
#include "GlobalParameters.h"
#include "XMLNode.h"

namespace {

const char kNewHelp[] =
    "Usage: pelorium new ACTION.xml [OPTION]...\n"
    "Writes a new action file holding an Encrypt action made from the options.\n"
    "\n"
    "  --decrypt             decrypt (default: encrypt)\n"
    "  --column NAME         a column to process; repeat for more, in order\n"
    "  --key-file PATH       the key is the file's bytes (stored relative to ACTION.xml)\n"
    "  --key-string TEXT     the key as Base64 text; '${NAME}' takes it from the\n"
    "                        environment variable NAME at run time\n"
    "  --prefix              add a column with the first characters of each value\n"
    "  --prefix-length N     characters in the prefix column (1 to 999999999, default 3)\n"
    "  --prefix-name TEXT    put before a column's name to name its prefix column\n"
    "                        (default Prefix_)\n"
    "  --length              add a column with the length of each value\n"
    "  --length-name TEXT    put before a column's name to name its length column\n"
    "                        (default Length_)\n"
    "  --force               replace ACTION.xml if it exists\n"
    "  --plugin PATH         the plug-in library (default: the one built with pelorium)\n"
    "  --help                show this help\n";

// Base64 (blanks allowed) of at least the 8 bytes the cipher takes.
bool isKeyText(const QString& text) {
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=' || u == ' ' || u == '\t' || u == '\r' || u == '\n';
        if (!ok) return false;
    }
    return QByteArray::fromBase64(text.toLatin1()).size() >= 8;
}

} // namespace

int newCommand(const QStringList& arguments) {
    QStringList args = arguments;
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        printOut(QString::fromUtf8(kNewHelp));
        return 0;
    }
    QString pluginPath, error;
    if (!takePluginOption(args, &pluginPath, &error)) return usageError("new", error);

    QString actionPath, keyFile, keyString, prefixName, lengthName;
    bool decrypt = false, prefix = false, length = false, force = false;
    bool haveKeyFile = false, haveKeyString = false, havePrefixName = false, haveLengthName = false;
    int prefixLength = 3;
    QStringList columns;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        if (a == QLatin1String("--decrypt")) {
            decrypt = true;
        } else if (a == QLatin1String("--column")) {
            QString name;
            if (!value(&name)) return usageError("new", QStringLiteral("--column needs a name"));
            columns << name;
        } else if (a == QLatin1String("--key-file")) {
            if (!value(&keyFile) || keyFile.isEmpty()) return usageError("new", QStringLiteral("--key-file needs a path"));
            haveKeyFile = true;
        } else if (a == QLatin1String("--key-string")) {
            if (!value(&keyString)) return usageError("new", QStringLiteral("--key-string needs a text"));
            haveKeyString = true;
        } else if (a == QLatin1String("--prefix")) {
            prefix = true;
        } else if (a == QLatin1String("--prefix-length")) {
            QString n;
            if (!value(&n)) return usageError("new", QStringLiteral("--prefix-length needs a number"));
            bool ok = false;
            prefixLength = n.toInt(&ok, 10);
            if (!ok || prefixLength < 1 || prefixLength > 999999999)
                return usageError("new", QStringLiteral("--prefix-length '%1': a whole number from 1 to 999999999").arg(n));
        } else if (a == QLatin1String("--prefix-name")) {
            if (!value(&prefixName)) return usageError("new", QStringLiteral("--prefix-name needs a text"));
            havePrefixName = true;
        } else if (a == QLatin1String("--length")) {
            length = true;
        } else if (a == QLatin1String("--length-name")) {
            if (!value(&lengthName)) return usageError("new", QStringLiteral("--length-name needs a text"));
            haveLengthName = true;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a.startsWith(QLatin1Char('-'))) {
            return usageError("new", QStringLiteral("unknown option '%1'").arg(a));
        } else if (actionPath.isEmpty()) {
            actionPath = a;
        } else {
            return usageError("new", QStringLiteral("unexpected argument '%1'").arg(a));
        }
    }
    if (actionPath.isEmpty()) return usageError("new", QStringLiteral("expected ACTION.xml"));
    if (haveKeyFile && haveKeyString) return usageError("new", QStringLiteral("--key-file and --key-string exclude each other"));
    // A literal key is checked now rather than at the first run: the run would
    // skip stray characters and key the cipher with whatever remains. The key
    // itself stays out of the message.
    if (haveKeyString && !keyString.contains(QLatin1String("${")) && !isKeyText(keyString))
        return usageError("new", QStringLiteral("--key-string: not the Base64 text of a key of 8 or 24 bytes"));

    const QFileInfo target(actionPath);
    if (target.exists() && !force)
        return commandFailure("new", QStringLiteral("%1: exists (use --force to replace it)").arg(actionPath));
    if (target.isDir()) return commandFailure("new", QStringLiteral("%1: is a folder").arg(actionPath));
    if (!target.absoluteDir().exists())
        return commandFailure("new", QStringLiteral("%1: the folder %2 does not exist").arg(actionPath, target.absolutePath()));
    GlobalParameters parameters(target.absolutePath());

    ToXMLStringTool tool;
    QString xml = QStringLiteral("<Encrypt version='2.51'");
    xml += QStringLiteral(" jobIsToEncrypt='%1'").arg(decrypt ? 0 : 1);
    xml += QStringLiteral(" keyStorage='%1'").arg(haveKeyString ? 1 : 0);
    if (haveKeyFile)
        xml += QStringLiteral(" fileNameKey='") +
               tool.toXML(parameters.contractFile(QFileInfo(keyFile).absoluteFilePath())) + QLatin1Char('\'');
    if (haveKeyString) xml += QStringLiteral(" stringKey='") + tool.toXML(keyString) + QLatin1Char('\'');
    xml += QStringLiteral(" extractPrefix='%1' extractLength='%2' prefixLength='%3'")
               .arg(prefix ? 1 : 0)
               .arg(length ? 1 : 0)
               .arg(prefixLength);
    if (havePrefixName) xml += QStringLiteral(" colNameForPrefix='") + tool.toXML(prefixName) + QLatin1Char('\'');
    if (haveLengthName) xml += QStringLiteral(" colNameForLength='") + tool.toXML(lengthName) + QLatin1Char('\'');
    xml += QStringLiteral(">\n");
    for (const QString& c : columns) xml += QStringLiteral("  <column name='") + tool.toXML(c) + QStringLiteral("'/>\n");
    xml += QStringLiteral("</Encrypt>\n");

    QString parseError;
    const XMLNode element = XMLNode::parseString(xml, &parseError);
    if (element.isEmpty()) return commandFailure("new", QStringLiteral("cannot build the action: ") + parseError);

    LoadedAction loaded;
    if (!loadPlugin(pluginPath, loaded, &error)) return commandFailure("new", error);
    ActionItem* probe = createDefaultAction(loaded, &error);
    if (!probe) return commandFailure("new", error);
    loaded.action = probe->newFromXML(element, &parameters);
    delete probe;
    if (!loaded.action) return commandFailure("new", QStringLiteral("the plug-in could not make the action"));
    const QByteArray bytes = savedText(loaded.action).toUtf8();

    // A key written into the file must not be readable by others.
    const bool secretInFile = haveKeyString && !keyString.trimmed().startsWith(QLatin1String("${"));
    QSaveFile file(actionPath);
    if (!file.open(QIODevice::WriteOnly))
        return commandFailure("new", QStringLiteral("%1: cannot write: %2").arg(actionPath, file.errorString()));
    if (secretInFile) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return commandFailure("new", QStringLiteral("%1: cannot write: %2").arg(actionPath, file.errorString()));
    if (secretInFile)
        printError(QStringLiteral("pelorium new: note: %1 holds the key itself (readable by you only); "
                                  "--key-string '${NAME}' takes it from the environment instead")
                       .arg(actionPath));
    return 0;
}
