// pelorium new: a new action file from options. The program knows actions
// only as ActionItem: it makes the element from the options (the action's
// parameters as its contract names them), lets the plug-in load it, and
// writes what the action saves.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ActionFile.h"
#include "ActionItem.h"
#include "CommandLine.h"
#include "Commands.h"
#include "GlobalParameters.h"
#include "XMLNode.h"
#include "contract/KeyMaterial.h"
#include "contract/Parameters.h"

int newCommand(const Arguments& args) {
    QString pluginPath, keyFile, keyString, prefixName, lengthName, prefixLengthText, error;
    bool decrypt = false, prefix = false, length = false, force = false;
    bool haveKeyFile = false, haveKeyString = false, havePrefixName = false, haveLengthName = false;
    bool havePrefixLength = false;
    QStringList columns;
    CommandLine cl("new", "ACTION.xml (--key-file PATH | --key-string TEXT) [OPTION]...",
                   "Writes a new action file holding an Encrypt action made from the options.");
    cl.flag("--decrypt", &decrypt, "decrypt (default: encrypt)");
    cl.list("--column", &columns, "NAME", "a column to process; repeat for more, in order");
    cl.option("--key-file", &keyFile, "PATH", "the key is the file's bytes (stored relative to ACTION.xml)", &haveKeyFile);
    cl.option("--key-string", &keyString, "TEXT",
              "the key as Base64 text; '${NAME}' takes it from the\nenvironment variable NAME at run time",
              &haveKeyString);
    cl.flag("--prefix", &prefix, "add a column with the first characters of each value");
    cl.option("--prefix-length", &prefixLengthText, "N", "characters in the prefix column (1 to 999999999, default 3)",
              &havePrefixLength);
    cl.option("--prefix-name", &prefixName, "TEXT",
              "put before a column's name to name its prefix column\n(default Prefix_)", &havePrefixName);
    cl.flag("--length", &length, "add a column with the length of each value");
    cl.option("--length-name", &lengthName, "TEXT",
              "put before a column's name to name its length column\n(default Length_)", &haveLengthName);
    cl.flag("--force", &force, "replace ACTION.xml if it exists");
    cl.pluginOption(&pluginPath);
    const int status = cl.parse(args);
    if (status >= 0) return status;
    if (cl.operands().isEmpty()) return cl.usageError(QStringLiteral("expected ACTION.xml"));
    if (cl.operands().size() > 1)
        return cl.usageError(QStringLiteral("unexpected argument '%1'").arg(cl.operands().at(1)));
    const QString actionPath = cl.operands().first();
    int prefixLength = 3;
    if (havePrefixLength) {
        bool ok = false;
        prefixLength = prefixLengthText.toInt(&ok, 10);
        if (!ok || prefixLength < 1 || prefixLength > 999999999)
            return cl.usageError(
                QStringLiteral("--prefix-length '%1': a whole number from 1 to 999999999").arg(prefixLengthText));
    }
    if (haveKeyFile && keyFile.isEmpty()) return cl.usageError(QStringLiteral("--key-file needs a path"));
    // An action without a key fails on every run; say so now.
    if (!haveKeyFile && !haveKeyString)
        return cl.usageError(QStringLiteral("a key is needed: --key-file PATH or --key-string TEXT"));
    if (haveKeyFile && haveKeyString) return cl.usageError(QStringLiteral("--key-file and --key-string exclude each other"));
    // A literal key is checked now rather than at the first run: the run would
    // skip stray characters and key the cipher with whatever remains. The key
    // itself stays out of the message.
    contract::SecretBytes literalKey;
    if (haveKeyString && !keyString.contains(QLatin1String("${")) &&
        !contract::decodeKeyTextStrictly(keyString, &literalKey))
        return cl.usageError(QStringLiteral("--key-string: not the Base64 text of a key of 8 or 24 bytes"));

    const QFileInfo target(actionPath);
    if (target.exists() && !force)
        return commandFailure("new", QStringLiteral("%1: exists (use --force to replace it)").arg(actionPath));
    if (target.isDir()) return commandFailure("new", QStringLiteral("%1: is a folder").arg(actionPath));
    if (!target.absoluteDir().exists())
        return commandFailure("new", QStringLiteral("%1: the folder %2 does not exist").arg(actionPath, target.absolutePath()));
    GlobalParameters parameters(target.absolutePath());

    contract::Parameters p;
    p.jobIsToEncrypt = !decrypt;
    p.keyStorage = haveKeyString ? 1 : 0;
    if (haveKeyFile) p.fileNameKey = parameters.contractFile(QFileInfo(keyFile).absoluteFilePath());
    if (haveKeyString) p.stringKey = keyString;
    p.extractPrefix = prefix;
    p.extractLength = length;
    p.prefixLength = prefixLength;
    if (havePrefixName) p.colNameForPrefix = prefixName;
    if (haveLengthName) p.colNameForLength = lengthName;
    p.columnNames = columns;

    LoadedAction loaded;
    if (!loadPlugin(pluginPath, loaded, &error)) return commandFailure("new", error);
    ActionItem* probe = createDefaultAction(loaded, &error);
    if (!probe) return commandFailure("new", error);
    loaded.action = probe->newFromXML(elementOf(p), &parameters);
    delete probe;
    if (!loaded.action) return commandFailure("new", QStringLiteral("the plug-in could not make the action"));
    // A key written into the file must not be readable by others: the file is
    // then written owner-only (as every writer of action files does).
    const bool secretInFile = holdsKeyInClear(loaded.action);
    if (!writeActionFile(actionPath, loaded.action, &error)) return commandFailure("new", error);
    if (secretInFile)
        printError(QStringLiteral("pelorium new: note: %1 holds the key itself (readable by you only); "
                                  "--key-string '${NAME}' takes it from the environment instead")
                       .arg(actionPath));
    return 0;
}
