// The command line of a pelorium command, parsed by CLI11 in GNU style:
// "--opt value", "--opt=value", "-o value", "-ovalue", "--" ending the
// options. An option is recognised only where one can stand, so a value that
// looks like an option ("--column -h") is taken as it is, and values keep
// every byte (a leading U+FEFF included). The help text is made from the same
// definitions.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/run/Outcome.h"

using Arguments = std::vector<std::string>;

// What a shell's completion needs of a command: its options as defined
// (with --help and --version), and its subcommands, if any.
struct OptionSyntax {
    QString shortName; // "-o" or empty
    QString longName;  // "--output"
    QString valueName; // empty for a flag
    QString help;      // its first line
    bool repeated = false;
    QStringList choices{}; // the values it takes, when they are few
};
struct CommandSyntax {
    QString name;
    QString summary;
    std::vector<OptionSyntax> options;
    std::vector<CommandSyntax> subcommands;
};

class CommandLine {
public:
    // usage: the lines after "Usage: " (several for several forms), about:
    // the paragraph under it, epilog: the text after the options.
    CommandLine(const char* command, const char* usage, const char* about, const char* epilog = "");
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // names: "-o,--output" or "--names". A repeated option keeps its last
    // value; *given tells whether it was there at all.
    void option(const char* names, QString* value, const char* valueName, const char* help, bool* given = nullptr);
    // An option whose value may be left out ("--siv", "--siv 32",
    // "--siv=32"): *given tells whether it was there, *value holds its value
    // or stays empty.
    void optionalValue(const char* names, QString* value, const char* valueName, const char* help, bool* given);
    // An option that may be repeated; every value, in order.
    void list(const char* names, QStringList* values, const char* valueName, const char* help);
    void flag(const char* names, bool* on, const char* help);
    // Options for the program's own callers (the parts of a pelorium-dask
    // job), left out of the help, the completion and the suggestions.
    void hiddenList(const char* names, QStringList* values);
    void hiddenFlag(const char* names, bool* on);
    // The values the option longName takes, for the shells to offer. Checking
    // the value stays the command's, in its own words.
    void offer(const char* longName, const QStringList& values);
    // --plugin PATH, set to the default plug-in when absent.
    void pluginOption(QString* path);

    // Nothing when the command is to go on with the values set; otherwise how
    // it ends: success after --help or --version (printed), a usage error.
    std::optional<Outcome> parse(const Arguments& args);

    // The operands: what is not an option or an option's value, in order.
    const QStringList& operands() const { return m_operands; }

    QString help() const;
    // The long names of the options, --help and --version included.
    QStringList optionNames() const;
    // The command named name with these options.
    CommandSyntax syntax(const QString& name, const QString& summary) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    QStringList m_operands;
};

// An argument's bytes as text. UTF-8, with a leading byte-order mark kept as
// U+FEFF (Qt's decoders drop it).
QString argumentText(const std::string& bytes);

// Prints "pelorium VERSION" and the version of the plug-in's action.
int printVersion(const QString& pluginPath);
