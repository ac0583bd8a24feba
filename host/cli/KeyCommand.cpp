// pelorium key: new keys from the system's random generator, and the check
// value that tells two people whether they hold the same key without either
// showing it. No message ever holds key bytes or a key text.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

#include "contract/KeyFile.h"
#include "contract/KeyMaterial.h"
#include "contract/SystemRandom.h"
#include "host/base/FileStreams.h"
#include "host/base/Interrupt.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/platform/ActionItem.h"
#include "host/run/ActionFile.h"
#include "host/run/PluginLoader.h"
#include "host/run/Suggest.h"

namespace {

const char kNewAbout[] =
    "Makes a DES key of 8 bytes (24 with --long), or with --siv an AES-SIV key of\n"
    "64 bytes (32 with --siv 32), from the system's random generator. With -o it is\n"
    "written to FILE as a key file, readable by you only; otherwise its Base64 text\n"
    "goes to standard output, for --key-string or an environment variable.";
const char kCheckAbout[] =
    "Prints the key's check value, 6 hex digits: equal keys give equal values, and\n"
    "the value does not show the key. Two people compare it to know they hold the\n"
    "same key. A key of 32 or 64 bytes is an AES-SIV key: its value is the first 3\n"
    "bytes of its AES-SIV value of 16 zero bytes; any other is a DES key.";
const char kKeyEpilog[] =
    "Exit status: 0 success, 2 a usage error, a key that cannot be read or a file\n"
    "that cannot be written.";

// All of bytes on standard output; false when they did not get there.
// Straight to the descriptor: a key text leaves no copy in stdio's buffer.
bool writeOut(const contract::SecretBytes& bytes) {
    if (std::fflush(stdout) != 0) return false;
    FileSink out(STDOUT_FILENO, false);
    return out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size())) && out.finish();
}

// A key is the cipher's whose key sizes it has (a DES key when none has).
Outcome printCheckValue(contract::SecretBytes& key) {
    const contract::CipherTraits* cipher = contract::cipherOfKeySize(key.size(), contract::Cipher::Des);
    const QString value = contract::checkValue(cipher ? *cipher : contract::cipherTraits(contract::Cipher::Des), key);
    key.clear();
    const QByteArray line = (value + QLatin1Char('\n')).toLatin1();
    if (!writeOut(contract::SecretBytes(line.constData(), line.size())))
        return Outcome::failure(QStringLiteral("cannot write to standard output"));
    return Outcome::success();
}

struct KeyNewLine {
    bool longKey = false, base64 = false, force = false, haveOutput = false, siv = false;
    QString output, sivBytes, pluginPath; // the plug-in only tells --version its action
    CommandLine cl{"key",
                   "new [--long] [-o FILE [--force] | --base64]\n"
                   "new --siv [32|64] [-o FILE [--force] | --base64]",
                   kNewAbout, kKeyEpilog};
    KeyNewLine() {
        cl.flag("--long", &longKey, "a 24-byte key (the cipher uses its first 8 bytes)");
        cl.optionalValue("--siv", &sivBytes, "[32|64]",
                         "an AES-SIV key, for cipher='aes-siv': 64 bytes, or 32\n(AES-128-SIV)", &siv);
        cl.offer("--siv", {QStringLiteral("32"), QStringLiteral("64")});
        cl.option("-o,--output", &output, "FILE", "write the key to FILE, a new file", &haveOutput);
        cl.flag("--force", &force, "replace FILE if it exists");
        cl.flag("--base64", &base64, "print the key's Base64 text (what happens without -o)");
        cl.pluginOption(&pluginPath);
    }
};

struct KeyCheckLine {
    bool haveKeyString = false;
    QString keyString, pluginPath;
    CommandLine cl{"key", "check FILE\ncheck --key-string TEXT", kCheckAbout, kKeyEpilog};
    KeyCheckLine() {
        cl.option("--key-string", &keyString, "TEXT",
                  "the key as Base64 text; '${NAME}' takes it from the\nenvironment variable NAME, out of sight of other users",
                  &haveKeyString);
        cl.pluginOption(&pluginPath);
    }
};

// Where a new key file may go: a file name, nothing there unless forced.
Outcome checkKeyTarget(const QString& outputPath, bool base64, bool force) {
    const bool toFile = !outputPath.isEmpty();
    if (toFile && base64) return Outcome::usageError(QStringLiteral("-o and --base64 exclude each other"));
    if (force && !toFile) return Outcome::usageError(QStringLiteral("--force goes with -o FILE"));
    // Raw key bytes on standard output would bypass the owner-only file.
    if (outputPath == QLatin1String("-"))
        return Outcome::usageError(
            QStringLiteral("-o needs a file name; without -o the Base64 text goes to standard output"));
    if (!toFile) return Outcome::success();
    const QFileInfo target(outputPath);
    // A link counts as there even when it leads nowhere.
    if ((target.exists() || target.isSymLink()) && !force)
        return Outcome::failure(QStringLiteral("%1: exists (use --force to replace it)").arg(outputPath));
    if (target.isDir()) return Outcome::failure(QStringLiteral("%1: is a folder").arg(outputPath));
    if (!target.absoluteDir().exists())
        return Outcome::failure(QStringLiteral("%1: the folder %2 does not exist").arg(outputPath, target.absolutePath()));
    return Outcome::success();
}

Outcome writeNewKeyFile(const QString& outputPath, contract::SecretBytes& key, bool force) {
    QString reason;
    // Without --force a file that comes meanwhile stays too.
    const KeyFileResult written = writeKeyFile(outputPath, key, &reason, !force);
    key.clear();
    switch (written) {
    case KeyFileResult::Written: return Outcome::success();
    case KeyFileResult::CannotOpen:
        return Outcome::failure(QStringLiteral("%1: cannot create the key file: %2").arg(outputPath, reason));
    case KeyFileResult::CannotWrite:
        return Outcome::failure(QStringLiteral("%1: cannot write the key file: %2").arg(outputPath, reason));
    case KeyFileResult::Exists:
        return Outcome::failure(QStringLiteral("%1: exists (use --force to replace it)").arg(outputPath));
    }
    return Outcome::failure(QStringLiteral("%1: cannot write the key file").arg(outputPath));
}

// The size of the new key: DES's 8 (24 when long), or AES-SIV's 64 or 32.
Outcome readKeySize(const KeyNewLine& line, int* bytes) {
    const contract::KeySizes& des = contract::cipherTraits(contract::Cipher::Des).keys;
    *bytes = line.longKey ? des.longBytes : des.bytes;
    if (!line.siv) return Outcome::success();
    if (line.longKey) return Outcome::usageError(QStringLiteral("--long and --siv exclude each other"));
    const contract::KeySizes& siv = contract::cipherTraits(contract::Cipher::AesSiv).keys;
    *bytes = line.sivBytes.isEmpty() ? siv.longBytes : line.sivBytes.toInt();
    if (*bytes == siv.bytes || *bytes == siv.longBytes) return Outcome::success();
    return Outcome::usageError(QStringLiteral("--siv '%1': an AES-SIV key has %2 or %3 bytes")
                                   .arg(line.sivBytes, QString::number(siv.longBytes), QString::number(siv.bytes)));
}

// A key of the size asked for written to outputPath as a key file, or as
// Base64 text to standard output when outputPath is empty.
Outcome keyNew(const KeyNewLine& line) {
    if (!line.cl.operands().isEmpty())
        return Outcome::usageError(QStringLiteral("unexpected argument '%1'").arg(line.cl.operands().first()));
    if (line.haveOutput && line.output.isEmpty()) return Outcome::usageError(QStringLiteral("-o needs a file name"));
    int bytes = 0;
    Outcome step = readKeySize(line, &bytes);
    if (!step.ok()) return step;
    const Outcome target = checkKeyTarget(line.output, line.base64, line.force);
    if (!target.ok()) return target;
    contract::SecretBytes key(bytes);
    if (!systemRandomBytes(key.data(), static_cast<size_t>(key.size())))
        return Outcome::failure(QStringLiteral("cannot read random bytes from the system"));
    if (!line.output.isEmpty()) {
        // A signal then only stops the write before its rename: once the file
        // is in place, the command ends as it succeeded.
        stopOnInterrupt();
        return writeNewKeyFile(line.output, key, line.force);
    }
    contract::SecretBytes text;
    contract::encodeKeyText(key, &text);
    key.clear();
    text.append('\n');
    return writeOut(text) ? Outcome::success() : Outcome::failure(QStringLiteral("cannot write to standard output"));
}

// The check value of the key text keyString, as a run would decode it.
Outcome checkKeyText(const QString& keyString) {
    QStringList unset;
    QString text = ActionItem::expandVariables(keyString, &unset);
    if (!unset.isEmpty())
        return Outcome::failure(QStringLiteral("--key-string: the environment variable %1 is not set").arg(unset.first()));
    contract::SecretBytes key;
    const bool ok = contract::decodeKeyTextStrictly(text, &key);
    text.fill(QLatin1Char(' '));
    if (!ok) return Outcome::failure(QStringLiteral("--key-string: not the Base64 text of a key of 8 bytes or more"));
    if (contract::keyTextHasLiteralPart(keyString)) noteKeyOnCommandLine("key");
    return printCheckValue(key);
}

// The check value of a key file, with a note when its size is not a key's.
Outcome checkKeyFile(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink()) {
        // A key text given where a file name goes stays out of the message.
        if (contract::looksLikeKeyText(file))
            return Outcome::failure(QStringLiteral("no such key file (a key's Base64 text goes after --key-string)"));
        return Outcome::failure(QStringLiteral("%1: no such file").arg(file));
    }
    if (info.isDir()) return Outcome::failure(QStringLiteral("%1: is a folder").arg(file));
    // As a run does, read no further than needed: one byte past the longest
    // key tells whether the file is longer.
    contract::SecretBytes key;
    QString reason;
    switch (contract::readKeyFile(file, &key, &reason)) {
    case contract::KeyFileStatus::CannotOpen: return Outcome::failure(QStringLiteral("%1: cannot open: %2").arg(file, reason));
    case contract::KeyFileStatus::CannotRead: return Outcome::failure(QStringLiteral("%1: cannot read the key file").arg(file));
    case contract::KeyFileStatus::Read: break;
    }
    const contract::CipherTraits& des = contract::cipherTraits(contract::Cipher::Des);
    if (key.size() < des.keys.bytes)
        return Outcome::failure(QStringLiteral("%1: fewer than 8 bytes, not a key file").arg(file));
    if (!des.keys.isKeySize(key.size()) && !contract::cipherOfKeySize(key.size(), des.id))
        printError(QStringLiteral("pelorium key: note: %1 holds %2, where a key file holds 8 or 24; "
                                  "its first 8 bytes are the key")
                       .arg(file, contract::keySizeText(key.size())));
    return printCheckValue(key);
}

Outcome keyCheck(const KeyCheckLine& line) {
    // An extra operand is not echoed: it may be a key text.
    if (line.cl.operands().size() > 1) return Outcome::usageError(QStringLiteral("one FILE only, or --key-string TEXT"));
    const QString file = line.cl.operands().value(0);
    if (line.haveKeyString && !file.isEmpty())
        return Outcome::usageError(QStringLiteral("FILE and --key-string exclude each other"));
    if (!line.haveKeyString && file.isEmpty())
        return Outcome::usageError(QStringLiteral("expected FILE or --key-string TEXT"));
    return line.haveKeyString ? checkKeyText(line.keyString) : checkKeyFile(file);
}

Outcome key(const std::string& sub, const Arguments& rest) {
    if (sub == "new") {
        KeyNewLine line;
        if (const std::optional<Outcome> end = line.cl.parse(rest)) return *end;
        return keyNew(line);
    }
    if (sub == "check") {
        KeyCheckLine line;
        if (const std::optional<Outcome> end = line.cl.parse(rest)) return *end;
        return keyCheck(line);
    }
    if (sub == "--help" || sub == "-h") {
        printOut(KeyNewLine().cl.help() + QLatin1Char('\n') + KeyCheckLine().cl.help());
        return Outcome::success();
    }
    if (sub == "--version") {
        printVersion(PluginLoader::defaultPluginPath());
        return Outcome::success();
    }
    if (sub.empty()) return Outcome::usageError(QStringLiteral("expected 'new' or 'check'"));
    const QString typed = argumentText(sub);
    const QString close = didYouMean(typed, {QStringLiteral("new"), QStringLiteral("check")});
    return Outcome::usageError(QStringLiteral("unknown key command '%1'%2")
                                   .arg(typed, close.isEmpty() ? QStringLiteral(" (expected 'new' or 'check')") : close));
}

} // namespace

CommandSyntax keySyntax() {
    CommandSyntax key{QStringLiteral("key"), QString(), {}, {}};
    key.subcommands.push_back(KeyNewLine().cl.syntax(QStringLiteral("new"), QStringLiteral("make a new key")));
    key.subcommands.push_back(
        KeyCheckLine().cl.syntax(QStringLiteral("check"), QStringLiteral("print a key's check value")));
    key.options = {OptionSyntax{QStringLiteral("-h"), QStringLiteral("--help"), QString(), QStringLiteral("show this help")},
                   OptionSyntax{QString(), QStringLiteral("--version"), QString(), QStringLiteral("show the version")}};
    return key;
}

int keyCommand(const Arguments& args) {
    const std::string sub = args.empty() ? std::string() : args.front();
    const Arguments rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    return finish("key", key(sub, rest));
}
