/*
 * Turns a command's option definitions into a CLI11 parser and a help text, filling both from the
 * same calls. CLI11 writes into raw byte strings; the closures in the store list copy them to the
 * caller's variables once the parse has succeeded. So a command defines its options, calls parse()
 * once, and reads its variables and operands afterwards. The pointers it hands over are kept as
 * they are and must stay valid until parse() returns. Hidden options are registered with the
 * parser but not described, which keeps them out of help(), syntax() and optionNames().
 */
#include "host/cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <functional>

#include "host/cli/Commands.h"
#include "host/platform/ActionItem.h"
#include "host/platform/Utf8Text.h"
#include "host/run/ActionFile.h"
#include "host/run/PluginLoader.h"
#include "host/run/Suggest.h"

namespace {

// What the help lists of one option.
struct Entry {
    QString shortName; // "-o" or empty
    QString longName;  // "--output"
    QString valueName; // empty for a flag
    QString help;
    bool repeated = false;
    QStringList choices;
};

// The names are told apart by their dashes alone: "-o,--output" gives shortName "-o" and longName
// "--output". A null valueName becomes an empty one, by which help() and the completion know a
// flag.
Entry describe(const char* names, const char* valueName, const char* help) {
    Entry e;
    for (const QString& n : QString::fromLatin1(names).split(QLatin1Char(','))) {
        if (n.startsWith(QLatin1String("--")))
            e.longName = n;
        else
            e.shortName = n;
    }
    e.valueName = QString::fromLatin1(valueName ? valueName : "");
    e.help = QString::fromUtf8(help);
    return e;
}

// CLI11 takes "--opt=" for an option without its value and would take the
// next argument instead. Such an argument gets a mark to stand for the empty
// value, taken off again wherever the argument ends up.
const std::string kEmptyValue = "\x01empty\x01";

// The length test leaves a bare "--=" alone; the shortest argument that gets the mark is one like
// "--x=".
std::string marked(const std::string& arg) {
    return arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=' ? arg + kEmptyValue : arg;
}

// The sizes are compared first because the subtraction would wrap round for an argument shorter
// than the mark.
std::string unmarked(std::string arg) {
    if (arg.size() >= kEmptyValue.size() && arg.compare(arg.size() - kEmptyValue.size(), kEmptyValue.size(), kEmptyValue) == 0)
        arg.resize(arg.size() - kEmptyValue.size());
    return arg;
}

// Values and operands both come through here. In "--column --x=" the value "--x=" was marked as
// well and would otherwise reach the command with the mark on it.
QString valueText(const std::string& raw) {
    return argumentText(unmarked(raw));
}

} // namespace

struct CommandLine::Private {
    QString command;
    QString usage, about, epilog;
    CLI::App app;
    std::vector<Entry> entries;
    // Run once the parse succeeded: copy the raw values into their targets.
    std::vector<std::function<void()>> store;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;
    // Not owned, and null when the command has no --plugin. parse() reads the path through it for
    // --version.
    QString* pluginPath = nullptr;
};

QString argumentText(const std::string& bytes) {
    return textFromUtf8(bytes.data(), bytes.size());
}

CommandLine::CommandLine(const char* command, const char* usage, const char* about, const char* epilog)
    : d(new Private) {
    d->command = QString::fromLatin1(command);
    d->usage = QString::fromUtf8(usage);
    d->about = QString::fromUtf8(about);
    d->epilog = QString::fromUtf8(epilog);
    // Unknown options are reported here, in the program's words; the help
    // flag is ours too, so that it is only an option where one can stand.
    d->app.allow_extras(true);
    d->app.set_help_flag();
    // A name without dashes makes a positional in CLI11, and one bound to a vector takes any
    // number of values.
    d->app.add_option("operands", d->operands);
}

CommandLine::~CommandLine() = default;

void CommandLine::option(const char* names, QString* value, const char* valueName, const char* help, bool* given) {
    // Shared, since CLI11 keeps a reference to the string and the closure reads it after this call
    // has returned.
    auto raw = std::make_shared<std::string>();
    CLI::Option* o = d->app.add_option(names, *raw)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    d->store.push_back([raw, value, given, o] {
        const bool there = o->count() > 0;
        // *given is written either way, *value only when the option was there, so a default set by
        // the caller survives.
        if (given) *given = there;
        if (there) *value = valueText(*raw);
    });
    d->entries.push_back(describe(names, valueName, help));
}

// Looks only among the options described so far, so it is called after the option is defined; a
// longName that is not found changes nothing.
void CommandLine::offer(const char* longName, const QStringList& values) {
    for (Entry& e : d->entries)
        if (e.longName == QLatin1String(longName)) e.choices = values;
}

void CommandLine::optionalValue(const char* names, QString* value, const char* valueName, const char* help,
                                bool* given) {
    auto raw = std::make_shared<std::string>();
    // The next argument is its value unless it is an option itself.
    CLI::Option* o =
        d->app.add_option(names, *raw)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Here given must not be null, unlike in option(). The option without a value counts as
    // present with an empty text, which replaces whatever *value held.
    d->store.push_back([raw, value, given, o] {
        *given = o->count() > 0;
        if (*given) *value = valueText(*raw);
    });
    d->entries.push_back(describe(names, valueName, help));
}

void CommandLine::list(const char* names, QStringList* values, const char* valueName, const char* help) {
    hiddenList(names, values);
    d->entries.push_back(describe(names, valueName, help));
    d->entries.back().repeated = true;
}

void CommandLine::hiddenList(const char* names, QStringList* values) {
    auto raw = std::make_shared<std::vector<std::string>>();
    // One value per occurrence: "--column a b" leaves b an operand, and a
    // "--" after it is not taken as the end of a list of values.
    d->app.add_option(names, *raw)->expected(1)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
    // Values are appended, so what the caller's list already held stays in front of them.
    d->store.push_back([raw, values] {
        for (const std::string& v : *raw) values->append(valueText(v));
    });
}

void CommandLine::flag(const char* names, bool* on, const char* help) {
    hiddenFlag(names, on);
    d->entries.push_back(describe(names, nullptr, help));
}

void CommandLine::hiddenFlag(const char* names, bool* on) {
    auto raw = std::make_shared<bool>(false);
    CLI::Option* o = d->app.add_flag(names, *raw);
    // raw is kept alive with the parser, which writes it.
    d->store.push_back([o, on, raw] {
        if (o->count() > 0) *on = true;
    });
}

// The default is written first because option() leaves the target alone when --plugin is absent.
void CommandLine::pluginOption(QString* path) {
    *path = PluginLoader::defaultPluginPath();
    d->pluginPath = path;
    option("--plugin", path, "PATH", "the plug-in library (default: the one installed with pelorium)");
}

// Runs once per object: it adds --help and --version to the parser, and CLI11 throws on a name
// added twice. After the parse the order is store, help, version, unknown options, operands. So
// "--bogus --help" prints the help, and an unknown option is reported when the caller's variables
// are already set.
std::optional<Outcome> CommandLine::parse(const Arguments& args) {
    CLI::Option* help = d->app.add_flag("-h,--help", d->help);
    CLI::Option* version = d->app.add_flag("--version", d->version);
    (void)help;
    (void)version;
    std::vector<std::string> reversed;
    bool options = true;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it);
    // CLI11 takes a vector back to front, the first argument last, so this loop starts at the back
    // to see the arguments as typed. For "--out= a -- --x=" it marks "--out=", and the "--" stops
    // the marking before "--x=", which is an operand.
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        if (*it == "--") options = false;
        if (options) *it = marked(*it);
    }
    try {
        d->app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // The only parse error left: an option at the end without its value.
        QString name = QString::fromStdString(e.what()).section(QLatin1Char(':'), 0, 0);
        return Outcome::usageError(QStringLiteral("%1 needs a value").arg(name));
    } catch (const CLI::ParseError& e) {
        return Outcome::usageError(QString::fromStdString(e.what()));
    }
    // Comes before the --version branch, because "--version --plugin PATH" reads PATH from the
    // variable that one of these closures fills.
    for (auto& s : d->store) s();
    if (d->help) {
        printOut(this->help());
        return Outcome::success();
    }
    if (d->version) {
        printVersion(d->pluginPath ? *d->pluginPath : PluginLoader::defaultPluginPath());
        return Outcome::success();
    }
    for (const std::string& extra : d->app.remaining()) {
        if (extra == "--") continue;
        // Only the option's name: its value may be a key.
        const QString name = argumentText(unmarked(extra).substr(0, extra.find('=')));
        // Both texts go in with one arg() call, so that a "%2" typed in the name is not replaced.
        // The first unknown option ends the command; later ones are not told.
        return Outcome::usageError(QStringLiteral("unknown option '%1'%2").arg(name, didYouMean(name, optionNames())));
    }
    m_operands.clear();
    for (const std::string& o : d->operands) m_operands.append(valueText(o));
    return std::nullopt;
}

static std::vector<Entry> withHelpAndVersion(std::vector<Entry> entries) {
    entries.push_back(describe("-h,--help", nullptr, "show this help"));
    entries.push_back(describe("--version", nullptr, "show the version of pelorium and of the plug-in's action"));
    return entries;
}

CommandSyntax CommandLine::syntax(const QString& name, const QString& summary) const {
    CommandSyntax command{name, summary, {}, {}};
    for (const Entry& e : withHelpAndVersion(d->entries)) {
        // The first line, without the mark that the sentence goes on.
        QString help = e.help.section(QLatin1Char('\n'), 0, 0);
        while (help.endsWith(QLatin1Char(';')) || help.endsWith(QLatin1Char(':')) || help.endsWith(QLatin1Char(',')))
            help.chop(1);
        command.options.push_back(OptionSyntax{e.shortName, e.longName, e.valueName, help, e.repeated, e.choices});
    }
    return command;
}

QStringList CommandLine::optionNames() const {
    QStringList names;
    for (const Entry& e : withHelpAndVersion(d->entries)) names << e.longName;
    return names;
}

QString CommandLine::help() const {
    const std::vector<Entry> entries = withHelpAndVersion(d->entries);
    auto head = [](const Entry& e) {
        // Six spaces are as wide as "  -o, ", so the long names line up with or without a short
        // one.
        QString h = e.shortName.isEmpty() ? QStringLiteral("      ") : QStringLiteral("  %1, ").arg(e.shortName);
        h += e.longName;
        if (!e.valueName.isEmpty()) h += QLatin1Char(' ') + e.valueName;
        return h;
    };
    int width = 0;
    for (const Entry& e : entries) width = std::max(width, static_cast<int>(head(e).size()));
    // The help column starts two past the widest head, but at 32 at most. Heads of up to 24
    // characters give 26; a head of 40 is capped to 30 + 2.
    width = std::min(width, 30) + 2;

    QString text;
    const QStringList forms = d->usage.split(QLatin1Char('\n'));
    for (int i = 0; i < forms.size(); ++i)
        text += (i == 0 ? QStringLiteral("Usage: pelorium %1 ") : QStringLiteral("   or: pelorium %1 ")).arg(d->command) +
                forms[i] + QLatin1Char('\n');
    if (!d->about.isEmpty()) text += d->about + QLatin1Char('\n');
    text += QStringLiteral("\nOptions:\n");
    for (const Entry& e : entries) {
        QString h = head(e);
        const QStringList helpLines = e.help.split(QLatin1Char('\n'));
        // A head that reaches the column gets a line of its own. With h emptied, leftJustified()
        // pads the help lines with blanks alone, as it does for the second and later lines of a
        // help text.
        if (h.size() >= width) {
            text += h + QLatin1Char('\n');
            h.clear();
        }
        for (const QString& line : helpLines) {
            text += h.leftJustified(width) + line + QLatin1Char('\n');
            h.clear();
        }
    }
    if (!d->epilog.isEmpty()) text += QLatin1Char('\n') + d->epilog + QLatin1Char('\n');
    return text;
}

// Returns 0 even when the plug-in does not load or gives no action: the program's own version is
// printed by then, and the plug-in's trouble is part of the output.
int printVersion(const QString& pluginPath) {
    printOut(QStringLiteral("pelorium %1\n").arg(QStringLiteral(PELORIUM_VERSION)));
    LoadedAction loaded;
    QString error;
    if (!loadPlugin(pluginPath, loaded, &error)) {
        printOut(QStringLiteral("plug-in: not loaded (%1)\n").arg(error));
        return 0;
    }
    loaded.action = createDefaultAction(loaded, &error);
    if (!loaded.action) {
        printOut(QStringLiteral("plug-in: %1\n").arg(error));
        return 0;
    }
    // The version is the one its save writes.
    savedText(loaded.action);
    printOut(QStringLiteral("%1 action %2 (%3)\n")
                 .arg(QString::fromUtf8(loaded.action->typeName()), loaded.action->savedVersion(), loaded.loader->path()));
    return 0;
}
