// pelorium: runs, edits and describes actions of the Encrypt plug-in.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "Commands.h"

namespace {

const char kUsage[] =
    "Usage: pelorium COMMAND [OPTION]...\n"
    "\n"
    "Commands:\n"
    "  run ACTION.xml INPUT.csv   run the action over a CSV table ('-': standard input)\n"
    "      -o OUTPUT.csv          where the table goes (default: standard output)\n"
    "      --names NAMES.csv      more columns to process, from its first column\n"
    "      --type NAME=TYPE       column NAME is string, int or float\n"
    "  new ACTION.xml             write a new action file from options\n"
    "      --decrypt              decrypt (default: encrypt)\n"
    "      --column NAME          a column to process (repeat, in order)\n"
    "      --key-file PATH        the key file (8 raw bytes)\n"
    "      --key-string TEXT      the key as Base64, or '${NAME}' from the environment\n"
    "      --prefix, --length     add prefix and length columns when encrypting\n"
    "      --prefix-length N      characters in a prefix column (default 3)\n"
    "      --prefix-name TEXT     text before a column's name for its prefix column\n"
    "      --length-name TEXT     text before a column's name for its length column\n"
    "      --force                replace an existing action file\n"
    "  edit ACTION.xml            edit the action's parameters in a window\n"
    "  key new                    print a new key's Base64 text (system random bytes)\n"
    "      --long                 a key of 24 bytes instead of 8\n"
    "      -o FILE                write a key file instead (readable by you only)\n"
    "      --force                replace an existing FILE\n"
    "  key check FILE             print the key's check value, to compare keys\n"
    "      --key-string TEXT      check a Base64 key text, or '${NAME}', instead\n"
    "  info                       describe the plug-in and its default action\n"
    "\n"
    "Every command takes --plugin PATH (default: the plug-in built with pelorium).\n"
    "'pelorium COMMAND --help' lists the options of a command.\n"
    "\n"
    "Exit status: 0 success, 1 the action stopped the run with an error,\n"
    "2 a usage error or a file that cannot be read.\n";

} // namespace

void printError(const QString& line) {
    QByteArray bytes = line.toUtf8();
    if (!bytes.endsWith('\n')) bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

int usageError(const char* command, const QString& message) {
    const QString name = QString::fromLatin1(command);
    printError(QStringLiteral("pelorium %1: %2").arg(name, message));
    printError(QStringLiteral("Try 'pelorium %1 --help'.").arg(name));
    return 2;
}

int commandFailure(const char* command, const QString& message) {
    printError(QStringLiteral("pelorium %1: %2").arg(QString::fromLatin1(command), message));
    return 2;
}

void printOut(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int main(int argc, char** argv) {
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Only the window needs a GUI application; the rest run without a display.
    std::unique_ptr<QCoreApplication> app;
    // "edit --help" only prints, so it needs no display either.
    bool editHelp = false;
    for (int i = 2; i < argc; ++i)
        if (qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0) editHelp = true;
    // Qt's GUI application would take its own options (-plugin, also spelled
    // --plugin, -style, ...) out of the command line: it sees only the
    // program name, and the arguments are read from argv untouched.
    static int guiArgc = 1;
    if (command == QLatin1String("edit") && !editHelp)
        app.reset(new QApplication(guiArgc, argv));
    else
        app.reset(new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("pelorium"));

    QStringList args;
    for (int i = 2; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    if (command == QLatin1String("run")) return runCommand(args);
    if (command == QLatin1String("new")) return newCommand(args);
    if (command == QLatin1String("edit")) return editCommand(args);
    if (command == QLatin1String("info")) return infoCommand(args);
    if (command == QLatin1String("key")) return keyCommand(args);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command.isEmpty())
        printError(QStringLiteral("pelorium: no command given"));
    else
        printError(QStringLiteral("pelorium: unknown command '%1'").arg(command));
    std::fputs(kUsage, stderr);
    return 2;
}
