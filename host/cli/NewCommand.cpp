// pelorium new: a new action file from options. The program knows actions
// only as ActionItem: it makes the element from the options (the action's
// parameters as its contract names them), lets the plug-in load it, and
// writes what the action saves.
#include <QDir>
#include <QFileInfo>

#include "contract/KeyMaterial.h"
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
        for (const contract::CipherSpec& c : contract::ciphers()) ciphers << QLatin1String(c.text);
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

Outcome readPrefixLength(const NewLine& line, int* prefixLength) {
    if (!line.havePrefixLength) return Outcome::success();
    bool ok = false;
    *prefixLength = line.prefixLengthText.toInt(&ok, 10);
    if (ok && *prefixLength >= 1 && *prefixLength <= 999999999) return Outcome::success();
    return Outcome::usageError(
        QStringLiteral("--prefix-length '%1': a whole number from 1 to 999999999").arg(line.prefixLengthText));
}

// The cipher the options choose, in the attributes' words.
Outcome readCipher(const NewLine& line, contract::Parameters* p, contract::CipherChoice* choice) {
    if (line.haveCipher) p->cipher = line.cipher;
    if (line.haveSivContext) p->sivContext = line.sivContext;
    if (p->cipherChoice(choice)) return Outcome::success();
    contract::CipherChoice known;
    if (!contract::readCipherChoice(p->cipher, QString(), &known))
        return Outcome::usageError(QStringLiteral("--cipher '%1': %2").arg(line.cipher, contract::cipherTexts()));
    if (!known.spec().takesContext)
        return Outcome::usageError(QStringLiteral("--siv-context goes with --cipher aes-siv"));
    return Outcome::usageError(QStringLiteral("--siv-context '%1': the context is column").arg(line.sivContext));
}

// How the command line chooses a cipher, in a message.
const char kChooseCipher[] = "add --cipher {text}";

// A key file of another size than the cipher's keys is refused: an AES-SIV
// action given a DES key would stop at its first run, a DES action given an
// AES-SIV key would use its first 8 bytes as a DES key.
Outcome checkKeyFile(const NewLine& line, const contract::CipherSpec& cipher) {
    const QString problem = newKeyFileProblem(line.keyFile, cipher, kChooseCipher);
    if (problem.isEmpty()) return Outcome::success();
    return Outcome::usageError(QStringLiteral("--key-file %1: %2").arg(line.keyFile, problem));
}

// An action without a key fails on every run; say so now. A literal key is
// checked now rather than at the first run: the run would skip stray
// characters and key the cipher with whatever remains. The key itself stays
// out of the message.
Outcome checkKey(const NewLine& line, const contract::CipherSpec& cipher) {
    if (line.haveKeyFile && line.keyFile.isEmpty()) return Outcome::usageError(QStringLiteral("--key-file needs a path"));
    if (!line.haveKeyFile && !line.haveKeyString)
        return Outcome::usageError(QStringLiteral("a key is needed: --key-file PATH or --key-string TEXT"));
    if (line.haveKeyFile && line.haveKeyString)
        return Outcome::usageError(QStringLiteral("--key-file and --key-string exclude each other"));
    // A key's text given where a file name goes would be echoed and stored
    // as the file's name, in a file others may read.
    if (line.haveKeyFile && !QFileInfo::exists(line.keyFile) && !QFileInfo(line.keyFile).isSymLink() &&
        contract::looksLikeKeyText(line.keyFile))
        return Outcome::usageError(QStringLiteral(
            "--key-file: no such key file, and the name reads as a key's Base64 text (a key text goes after "
            "--key-string, better as '${NAME}')"));
    if (line.haveKeyFile) return checkKeyFile(line, cipher);
    if (line.keyString.contains(QLatin1String("${"))) return Outcome::success();
    // Another cipher's key is refused; a longer DES key text works as ever.
    contract::SecretBytes literalKey;
    const contract::CipherSpec* other = nullptr;
    if (!contract::decodeKeyTextStrictly(line.keyString, &literalKey) || !cipher.keys.fits(literalKey.size()))
        return Outcome::usageError(QStringLiteral("--key-string: not the Base64 text of %1 of %2 bytes")
                                       .arg(cipher.id == contract::Cipher::Des ? QStringLiteral("a key")
                                                                               : QLatin1String(cipher.aKey),
                                            contract::keySizesText(cipher)));
    const QString problem = contract::newKeyProblem(cipher, literalKey.size(), kChooseCipher, &other);
    if (!other) return Outcome::success();
    return Outcome::usageError(QStringLiteral("--key-string: %1").arg(problem));
}

// An action that processes no column writes every table as it came, in
// clear: only on purpose, when the run's names file gives the columns.
Outcome checkColumns(const NewLine& line) {
    if (!line.columns.isEmpty() || line.columnsFromNames) return Outcome::success();
    return Outcome::usageError(QStringLiteral(
        "no column to process: --column NAME (repeat for more), or --columns-from-names when `pelorium run --names` "
        "gives them"));
}

// The check value the action stores: --key-check's, or that of the key when
// it can be read now. A key that does not match the value given is refused.
Outcome readKeyCheck(const NewLine& line, const GlobalParameters& folder, contract::Parameters* p) {
    const KnownKey known = knownKey(*p, folder);
    const QString current = known.unsetVariables.isEmpty() ? known.checkValue : QString();
    if (!line.haveKeyCheck) {
        p->keyCheck = current;
        return Outcome::success();
    }
    p->keyCheck = contract::checkValueOf(line.keyCheck);
    if (p->keyCheck.isNull())
        return Outcome::usageError(
            QStringLiteral("--key-check '%1': 6 hex digits, as `pelorium key check` prints them").arg(line.keyCheck));
    if (!current.isEmpty() && current != p->keyCheck)
        return Outcome::usageError(
            QStringLiteral("--key-check %1: the key's check value is %2").arg(p->keyCheck, current));
    return Outcome::success();
}

// The action's parameters the options give; names of files relative to the
// action file's folder (folder).
Outcome readParameters(const NewLine& line, const GlobalParameters& folder, contract::Parameters* p) {
    contract::CipherChoice cipher;
    Outcome read = readPrefixLength(line, &p->prefixLength);
    if (read.ok()) read = readCipher(line, p, &cipher);
    if (read.ok()) read = checkKey(line, cipher.spec());
    if (read.ok()) read = checkColumns(line);
    if (!read.ok()) return read;
    p->jobIsToEncrypt = !line.decrypt;
    p->keyStorage = line.haveKeyString ? 1 : 0;
    if (line.haveKeyFile) p->fileNameKey = folder.contractFile(QFileInfo(line.keyFile).absoluteFilePath());
    if (line.haveKeyString) p->stringKey = line.keyString;
    p->extractPrefix = line.prefix;
    p->extractLength = line.length;
    if (line.havePrefixName) p->colNameForPrefix = line.prefixName;
    if (line.haveLengthName) p->colNameForLength = line.lengthName;
    p->columnNames = line.columns;
    return readKeyCheck(line, folder, p);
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
    const QString prefix = p.jobIsToEncrypt && p.extractPrefix ? contract::prefixWarning(p.cipherSpec(), p.prefixLength)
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
                       .arg(line.keyFile, contract::newKeyCommand(p.cipherSpec()).replace(QLatin1String("FILE"), line.keyFile)));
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
