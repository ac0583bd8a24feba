// pelorium new: a new action file from options. The program knows actions
// only as ActionItem: it makes the element from the options (the action's
// parameters as its contract names them), lets the plug-in load it, and
// writes what the action saves.
#include <QDir>
#include <QFileInfo>

#include "contract/KeyMaterial.h"
#include "contract/NewAction.h"
#include "contract/Parameters.h"
#include "contract/RunMessages.h"
#include "host/base/Interrupt.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"
#include "host/run/ActionFile.h"

namespace {

// The options, in the order the help lists them.
struct NewLine {
    QString pluginPath, keyFile, keyString, prefixName, lengthName, prefixLengthText, keyCheck, cipher, sivContext;
    bool decrypt = false, prefix = false, length = false, force = false, columnsFromNames = false;
    bool haveKeyFile = false, haveKeyString = false, havePrefixName = false, haveLengthName = false;
    bool havePrefixLength = false, haveKeyCheck = false, haveCipher = false, haveSivContext = false;
    QStringList columns;
    CommandLine cl{"new", "ACTION.xml (--key-file PATH | --key-string TEXT) [OPTION]...",
                   "Writes a new action file holding an Encrypt action made from the options."};

    NewLine() {
        cl.flag("--decrypt", &decrypt, "decrypt (default: encrypt)");
        cl.list("--column", &columns, "NAME", "a column to process; repeat for more, in order");
        cl.flag("--columns-from-names", &columnsFromNames,
                "no --column needed: the columns come from the NAMES.csv\nof `pelorium run --names`");
        cl.option("--key-file", &keyFile, "PATH",
                  "the key is the file's bytes (stored relative to the folder of\nACTION.xml when it lies below it, "
                  "else as ~/... or an\nabsolute name)",
                  &haveKeyFile);
        cl.option("--key-string", &keyString, "TEXT",
                  "the key as Base64 text; '${NAME}' takes it from the\nenvironment variable NAME at run time",
                  &haveKeyString);
        cl.option("--key-check", &keyCheck, "HEX",
                  "the key's check value (`pelorium key check`), stored for\nruns to compare; without it the value "
                  "of a key that\ncan be read now is stored",
                  &haveKeyCheck);
        cl.option("--cipher", &cipher, "NAME",
                  "des (default: what existing files and peers read) or aes-siv\n"
                  "(a key of 64 or 32 bytes; a wrong key or a changed value is\ndetected)",
                  &haveCipher);
        cl.option("--siv-context", &sivContext, "column",
                  "with --cipher aes-siv: bind each value to its column's name\n"
                  "(a value moved to another column no longer decrypts)",
                  &haveSivContext);
        QStringList ciphers;
        for (const contract::CipherTraits& c : contract::ciphers()) ciphers << QLatin1String(c.text);
        cl.offer("--cipher", ciphers);
        cl.offer("--siv-context", {QLatin1String(contract::kSivContextColumn)});
        cl.flag("--prefix", &prefix, "add a column with the first characters of each value");
        cl.option("--prefix-length", &prefixLengthText, "N",
                  "characters in the prefix column (1 to 999999999, default 3)", &havePrefixLength);
        cl.option("--prefix-name", &prefixName, "TEXT",
                  "put before a column's name to name its prefix column\n(default Prefix_)", &havePrefixName);
        cl.flag("--length", &length, "add a column with the length of each value");
        cl.option("--length-name", &lengthName, "TEXT",
                  "put before a column's name to name its length column\n(default Length_)", &haveLengthName);
        cl.flag("--force", &force, "replace ACTION.xml if it exists");
        cl.pluginOption(&pluginPath);
    }
};

// How the command line chooses a cipher, in a message.
const char kChooseCipher[] = "add --cipher {text}";

// The new action the options ask for, in the contract's terms; a prefix
// length that is no number is one the contract refuses. The key's check
// value as it reads now comes from the parameters the options give (p).
contract::NewAction requestOf(const NewLine& line, const contract::Parameters& p, const GlobalParameters& folder) {
    contract::NewAction a;
    if (line.haveCipher) a.cipher = line.cipher;
    if (line.haveSivContext) a.sivContext = line.sivContext;
    bool isNumber = true;
    if (line.havePrefixLength) a.prefixLength = line.prefixLengthText.toInt(&isNumber, 10);
    if (!isNumber) a.prefixLength = contract::kMinPrefixLength - 1;
    a.columns = line.columns;
    a.columnsFromNames = line.columnsFromNames;
    if (line.haveKeyFile) a.keyFile = line.keyFile;
    if (line.haveKeyString) a.keyText = line.keyString;
    if (line.haveKeyCheck) a.keyCheck = line.keyCheck;
    a.currentCheckValue = readableCheckValue(p, folder);
    return a;
}

QString keyProblemWords(const contract::NewActionProblem& problem) {
    return contract::newKeyProblem(*problem.cipher, problem.keyBytes, kChooseCipher);
}

// A problem of the new action in the words of the options.
QString said(const contract::NewActionProblem& problem, const NewLine& line, const contract::NewAction& a) {
    using Kind = contract::NewActionProblem::Kind;
    switch (problem.kind) {
    case Kind::PrefixLength:
        return QStringLiteral("--prefix-length '%1': a whole number from %2 to %3")
            .arg(line.prefixLengthText).arg(contract::kMinPrefixLength).arg(contract::kMaxPrefixLength);
    case Kind::UnknownCipher: return QStringLiteral("--cipher '%1': %2").arg(line.cipher, contract::cipherTexts());
    case Kind::ContextWithoutCipher: return QStringLiteral("--siv-context goes with --cipher aes-siv");
    case Kind::UnknownContext: return QStringLiteral("--siv-context '%1': the context is column").arg(line.sivContext);
    case Kind::EmptyKeyFile: return QStringLiteral("--key-file needs a path");
    case Kind::NoKey: return QStringLiteral("a key is needed: --key-file PATH or --key-string TEXT");
    case Kind::TwoKeys: return QStringLiteral("--key-file and --key-string exclude each other");
    // A key's text given where a file name goes would be echoed and stored
    // as the file's name, in a file others may read.
    case Kind::KeyFileIsKeyText:
        return QStringLiteral("--key-file: no such key file, and the name reads as a key's Base64 text (a key text "
                              "goes after --key-string, better as '${NAME}')");
    case Kind::KeyFileSize: return QStringLiteral("--key-file %1: %2").arg(line.keyFile, keyProblemWords(problem));
    // The key itself stays out of the messages.
    case Kind::KeyTextNotKey: return QStringLiteral("--key-string: ") + contract::notKeyTextWords(*problem.cipher);
    case Kind::KeyTextOtherCipher: return QStringLiteral("--key-string: ") + keyProblemWords(problem);
    // An action that processes no column writes every table as it came, in
    // clear: only on purpose, when the run's names file gives the columns.
    case Kind::NoColumn:
        return QStringLiteral("no column to process: --column NAME (repeat for more), or --columns-from-names when "
                              "`pelorium run --names` gives them");
    case Kind::KeyCheckNotHex:
        return QStringLiteral("--key-check '%1': 6 hex digits, as `pelorium key check` prints them").arg(line.keyCheck);
    case Kind::KeyCheckOther:
        return QStringLiteral("--key-check %1: the key's check value is %2")
            .arg(contract::newKeyCheck(a), a.currentCheckValue);
    }
    return QString();
}

// The action's parameters the options give; names of files relative to the
// action file's folder (folder). An action without a key fails on every
// run, one with another cipher's key at its first: both are said now.
Outcome readParameters(const NewLine& line, const GlobalParameters& folder, contract::Parameters* p) {
    p->jobIsToEncrypt = !line.decrypt;
    p->keyStorage = line.haveKeyString ? contract::kKeyInText : contract::kKeyInFile;
    if (line.haveKeyFile) p->fileNameKey = folder.contractFile(QFileInfo(line.keyFile).absoluteFilePath());
    if (line.haveKeyString) p->stringKey = line.keyString;
    if (line.haveCipher) p->cipher = line.cipher;
    if (line.haveSivContext) p->sivContext = line.sivContext;
    p->extractPrefix = line.prefix;
    p->extractLength = line.length;
    if (line.havePrefixName) p->colNameForPrefix = line.prefixName;
    if (line.haveLengthName) p->colNameForLength = line.lengthName;
    p->columnNames = line.columns;
    const contract::NewAction asked = requestOf(line, *p, folder);
    const std::vector<contract::NewActionProblem> problems = contract::checkNewAction(asked);
    if (!problems.empty()) return Outcome::usageError(said(problems.front(), line, asked));
    p->prefixLength = asked.prefixLength;
    p->keyCheck = contract::newKeyCheck(asked);
    return Outcome::success();
}

// The action's own key file is never replaced, --force or not: the key
// would be lost, and every table encrypted with it.
Outcome checkTarget(const QString& actionPath, bool force, const contract::Parameters& p,
                    const GlobalParameters& folder) {
    const QString refusal = ownKeyFileRefusal(actionPath, keyFilePath(p, folder));
    if (!refusal.isEmpty()) return Outcome::failure(refusal);
    const QFileInfo target(actionPath);
    if (target.exists() && !force)
        return Outcome::failure(QStringLiteral("%1: exists (use --force to replace it)").arg(actionPath));
    if (target.isDir()) return Outcome::failure(QStringLiteral("%1: is a folder").arg(actionPath));
    if (!target.absoluteDir().exists())
        return Outcome::failure(
            QStringLiteral("%1: the folder %2 does not exist").arg(actionPath, target.absolutePath()));
    return Outcome::success();
}

// The plug-in's action of the parameters, written as the action saves it.
Outcome writeAction(const QString& actionPath, const contract::Parameters& p, const QString& pluginPath,
                    GlobalParameters* folder) {
    QString error;
    LoadedAction loaded;
    if (!loadPlugin(pluginPath, loaded, &error)) return Outcome::failure(error);
    ActionItem* probe = createDefaultAction(loaded, &error);
    if (!probe) return Outcome::failure(error);
    loaded.action = probe->newFromXML(elementOf(p), folder);
    delete probe;
    if (!loaded.action) return Outcome::failure(QStringLiteral("the plug-in could not make the action"));
    // A key written into the file must not be readable by others: the file is
    // then written owner-only (as every writer of action files does).
    const bool secretInFile = holdsKeyInClear(loaded.action);
    if (!writeActionFile(actionPath, loaded.action, &error)) return Outcome::failure(error);
    if (secretInFile)
        printError(QStringLiteral("pelorium new: note: %1 holds the key itself (readable by you only); "
                                  "--key-string '${NAME}' takes it from the environment instead")
                       .arg(actionPath));
    return Outcome::success();
}

// What the options ask for that gives more away than the user may think: a
// key on the command line, clear text beside a cipher that keeps it secret.
void warnOfExposure(const NewLine& line, const contract::Parameters& p) {
    if (line.haveKeyString && contract::keyTextHasLiteralPart(line.keyString)) noteKeyOnCommandLine("new");
    const QString prefix = p.jobIsToEncrypt && p.extractPrefix ? contract::prefixWarning(p.cipherTraits(), p.prefixLength)
                                                               : QString();
    if (!prefix.isEmpty())
        printError(QStringLiteral("pelorium new: warning: %1 (--prefix); leave it out unless they are meant to be "
                                  "read").arg(prefix));
}

// A key file that is not there yet is fine (it may come later), but a typo
// in its name would show only at the first run.
void warnMissingKeyFile(const NewLine& line, const contract::Parameters& p, const GlobalParameters& folder) {
    const KnownKey known = knownKey(p, folder);
    if (!line.haveKeyFile || !known.unsetVariables.isEmpty() || QFileInfo::exists(known.path)) return;
    if (!p.jobIsToEncrypt)
        printError(QStringLiteral("pelorium new: warning: the key file %1 does not exist; %2")
                       .arg(line.keyFile, QLatin1String(contract::kDecryptKeyNeeded)));
    else
        printError(QStringLiteral("pelorium new: warning: the key file %1 does not exist yet; make one with `%2`")
                       .arg(line.keyFile, contract::newKeyCommand(p.cipherTraits()).replace(QLatin1String("FILE"), line.keyFile)));
}

Outcome newAction(const NewLine& line) {
    const QStringList& operands = line.cl.operands();
    if (operands.isEmpty()) return Outcome::usageError(QStringLiteral("expected ACTION.xml"));
    if (operands.size() > 1) return Outcome::usageError(QStringLiteral("unexpected argument '%1'").arg(operands.at(1)));
    const QString actionPath = operands.first();
    GlobalParameters folder(QFileInfo(actionPath).absolutePath());
    contract::Parameters p;
    Outcome step = readParameters(line, folder, &p);
    if (step.ok()) step = checkTarget(actionPath, line.force, p, folder);
    if (step.ok()) step = writeAction(actionPath, p, line.pluginPath, &folder);
    if (step.ok()) warnOfExposure(line, p);
    if (step.ok()) warnMissingKeyFile(line, p, folder);
    return step;
}

} // namespace

CommandSyntax newSyntax() {
    return NewLine().cl.syntax(QStringLiteral("new"), QString());
}

int newCommand(const Arguments& args) {
    // A signal only sets a flag, looked at up to the file's rename: after it
    // the new file is in place and the command ends as it succeeded.
    stopOnInterrupt();
    NewLine line;
    if (const std::optional<Outcome> end = line.cl.parse(args)) return finish("new", *end);
    return finish("new", newAction(line));
}
