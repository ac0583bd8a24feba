// pelorium: runs, edits and describes actions of the Encrypt plug-in.
#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/base/FileStreams.h"
#include "host/base/Interrupt.h"
#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"
#include "host/run/Outcome.h"
#include "host/platform/MainUI.h"
#include "host/run/PluginLoader.h"
#include "host/run/Suggest.h"

namespace {

struct CommandEntry {
    const char* name;
    int (*run)(const Arguments&);
    const char* summary;
    CommandSyntax (*syntax)();
};

const CommandEntry kCommands[] = {
    {"run", runCommand, "run the action of ACTION.xml over a CSV table", runSyntax},
    {"new", newCommand, "write a new action file from options", newSyntax},
    {"edit", editCommand, "edit the action's parameters in a window", editSyntax},
    {"info", infoCommand, "describe the plug-in and its default action", infoSyntax},
    {"key", keyCommand, "make a new key, or print a key's check value", keySyntax},
    {"split", splitCommand, "print where a CSV file can be cut into parts for a cluster", splitSyntax},
};

QStringList commandNames() {
    QStringList names;
    for (const CommandEntry& c : kCommands) names << QString::fromLatin1(c.name);
    return names;
}

QString commandList() {
    return commandNames().join(QStringLiteral(", "));
}

void printUsage() {
    QString text = QStringLiteral(
        "Usage: pelorium COMMAND [OPTION]... [ARGUMENT]...\n"
        "Encrypts and decrypts columns of CSV tables with the Encrypt action.\n"
        "\n"
        "Commands:\n");
    for (const CommandEntry& c : kCommands)
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(c.name).leftJustified(8), QString::fromUtf8(c.summary));
    text += QStringLiteral(
        "\n"
        "'pelorium COMMAND --help' lists the options of a command.\n"
        "      --help     show this help\n"
        "      --version  show the version of pelorium and of the plug-in's action\n"
        "\n"
        "Exit status: 0 success, 1 the action stopped the run with an error,\n"
        "2 a usage error or a file that cannot be read or written.\n");
    printOut(text);
}

bool g_startingWindow = false; // while the GUI application is made

const char kNoDisplayHint[] = "QT_QPA_PLATFORM=offscreen runs it without one, for scripts";

// Qt's own warnings (a file engine's complaint, a platform plug-in's notes)
// are not the user's business unless asked for. Qt gives up when it finds no
// display: that is the user's mistake, told as such, never an abort.
void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    static const bool wanted = std::getenv("PELORIUM_QT_MESSAGES") != nullptr;
    if (type == QtFatalMsg && g_startingWindow) {
        if (wanted) printError(QStringLiteral("Qt: ") + text);
        // Qt's own words advise reinstalling; the display is what failed.
        const QString display = qEnvironmentVariable("DISPLAY");
        const QString why = display.isEmpty() ? text.section(QLatin1Char('.'), 0, 0).trimmed()
                                              : QStringLiteral("cannot connect to the display '%1'").arg(display);
        printError(QStringLiteral("pelorium edit: no window can be shown: %1 (%2)").arg(why, QLatin1String(kNoDisplayHint)));
        std::fflush(stderr);
        std::_Exit(2);
    }
    if (wanted || type == QtFatalMsg) printError(QStringLiteral("Qt: ") + text);
    if (type == QtFatalMsg) std::abort();
}

char* g_programName = nullptr;
int g_outputError = 0; // of the first write to standard output that failed

// Every command's last flush (and what a close would report) is checked:
// text that never arrived is no success.
int outputChecked(const char* command, int status) {
    errno = 0;
    int code = std::fflush(stdout) != 0 || std::ferror(stdout) ? (errno ? errno : EIO) : 0;
    if (g_outputError) code = g_outputError;
    if (!code && !closeReportsNoError(STDOUT_FILENO)) code = errno;
    if (!code || status != 0) return status;
    const QString who = *command ? QStringLiteral("pelorium %1").arg(QString::fromLatin1(command)) : QStringLiteral("pelorium");
    printError(QStringLiteral("%1: standard output: cannot write: %2")
                   .arg(who, QString::fromLocal8Bit(systemReason(code).c_str())));
    return 2;
}

} // namespace

void printError(const QString& line) {
    QByteArray bytes = line.toUtf8();
    if (!bytes.endsWith('\n')) bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

std::vector<CommandSyntax> commandSyntaxes() {
    std::vector<CommandSyntax> all;
    for (const CommandEntry& c : kCommands) {
        all.push_back(c.syntax());
        all.back().summary = QString::fromUtf8(c.summary);
    }
    return all;
}

void printLine(const contract::Record& line) {
    if (MainUI::messageForm() == MainUI::MessageForm::Jsonl)
        MainUI::say(line);
    else
        printError(line.text);
}

void printWarnings(const char* command, const QString& file, const QStringList& warnings) {
    for (const QString& w : warnings) {
        contract::Record line = contract::hostLine(
            "action-file-warning", contract::kLevelWarning,
            QStringLiteral("pelorium %1: warning: %2: %3").arg(QLatin1String(command), file, w));
        line.file = file;
        printLine(line);
    }
}

void noteKeyOnCommandLine(const char* command) {
    printError(QStringLiteral("pelorium %1: note: other users of this machine can see a key given on the command line; "
                              "--key-string '${NAME}' takes it from the environment instead")
                   .arg(QLatin1String(command)));
}

void printOut(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const size_t size = static_cast<size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, stdout) != size && !g_outputError) g_outputError = errno ? errno : EIO;
}

Outcome displayAvailable() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return Outcome::success();
    return Outcome::failure(
        QStringLiteral("no display to show the window on: DISPLAY is not set (%1)").arg(QLatin1String(kNoDisplayHint)));
}

std::unique_ptr<QApplication> startGuiApplication() {
    // Qt's GUI application would take its own options (-plugin, also spelled
    // --plugin, -style, ...) out of the command line: it sees only the
    // program name; the arguments were parsed before.
    static int guiArgc = 1;
    static char* guiArgv[] = {g_programName, nullptr};
    g_startingWindow = true;
    std::unique_ptr<QApplication> app(new QApplication(guiArgc, guiArgv));
    g_startingWindow = false;
    QCoreApplication::setApplicationName(QStringLiteral("pelorium"));
    return app;
}

int main(int argc, char** argv) {
    // Before anything opens a file: a closed standard output must not be
    // handed to the first file opened.
    reserveStandardDescriptors();
    installInterruptHandlers();
    g_programName = argv[0];
    qInstallMessageHandler(qtMessage);
    const std::string command = argc > 1 ? argv[1] : std::string();
    const Arguments args(argv + (argc > 1 ? 2 : 1), argv + argc);

    for (const CommandEntry& c : kCommands) {
        if (command != c.name) continue;
        // Only the window needs a GUI application, made once its options are
        // read; the rest run without a display.
        std::unique_ptr<QCoreApplication> app;
        if (command != "edit") {
            static int coreArgc = 1;
            app.reset(new QCoreApplication(coreArgc, argv));
            QCoreApplication::setApplicationName(QStringLiteral("pelorium"));
        }
        int status;
        try {
            status = c.run(args);
        } catch (const std::bad_alloc&) {
            // The command's files went with the unwinding (an output's
            // temporary file too): nothing is left of it.
            status = finish(c.name, Outcome::failure(QStringLiteral("out of memory")));
        }
        return outputChecked(c.name, status);
    }
    if (command == "completion") {
        static int coreArgc = 1;
        QCoreApplication app(coreArgc, argv);
        return outputChecked("completion", completionCommand(args));
    }
    if (command == "--help" || command == "-h" || command == "help") {
        printUsage();
        return outputChecked("", 0);
    }
    if (command == "--version") {
        static int coreArgc = 1;
        QCoreApplication app(coreArgc, argv);
        return outputChecked("", printVersion(PluginLoader::defaultPluginPath()));
    }
    if (command.empty())
        printError(QStringLiteral("pelorium: no command given"));
    else
        printError(QStringLiteral("pelorium: unknown command '%1'%2")
                       .arg(argumentText(command), didYouMean(argumentText(command), commandNames())));
    printError(QStringLiteral("Commands: %1. Try 'pelorium --help'.").arg(commandList()));
    return 2;
}
