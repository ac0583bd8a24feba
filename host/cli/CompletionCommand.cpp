// pelorium completion SHELL (not in the help): the completion script of bash,
// zsh or fish, made from the commands' option definitions, so that it offers
// exactly what each command takes. The build installs its output.
#include <functional>

#include "host/cli/CommandLine.h"
#include "host/cli/Commands.h"

namespace {

// What an option's value is, by the name its help gives the value.
enum class ValueKind { None, File, Delimiter, Choice, Text };

// The order of the tests decides. An option without a value name is a flag whatever else it has,
// and listed choices win over the name, so a "CHAR" with choices offers those instead of the
// delimiters. Names are compared with their case. What matches nothing is Text, for which the
// scripts offer no values.
ValueKind kindOf(const OptionSyntax& o) {
    const QString& v = o.valueName;
    if (v.isEmpty()) return ValueKind::None;
    if (!o.choices.isEmpty()) return ValueKind::Choice;
    if (v == QLatin1String("CHAR")) return ValueKind::Delimiter;
    if (v == QLatin1String("PATH") || v == QLatin1String("FILE") || v == QLatin1String("PREFIX") ||
        v.endsWith(QLatin1String(".csv")) || v.endsWith(QLatin1String(".xml")))
        return ValueKind::File;
    return ValueKind::Text;
}

// Quoted for the shell: bash (compgen -W) and fish (-a) both take the quotes off when they split
// the list into words. zsh gets its own spelling in zshOption().
const char kDelimiters[] = "',' ';' '|' tab";

// Every command and subcommand with the words that lead to it ("key new").
void forEachCommand(const std::vector<CommandSyntax>& commands, const QString& above,
                    const std::function<void(const QString& path, const CommandSyntax&)>& visit) {
    // A command is visited before its subcommands, and the path grows by a word per level: "key"
    // first, then "key new". The scripts compare these paths with the words typed.
    for (const CommandSyntax& c : commands) {
        const QString path = above.isEmpty() ? c.name : above + QLatin1Char(' ') + c.name;
        visit(path, c);
        forEachCommand(c.subcommands, path, visit);
    }
}

QStringList namesOf(const std::vector<CommandSyntax>& commands) {
    QStringList names;
    for (const CommandSyntax& c : commands) names << c.name;
    return names;
}

// ---- bash

// One command's case: its subcommands and its options by the kind of their value.
QString bashCase(const QString& path, const CommandSyntax& c) {
    QStringList all, files, delimiters, choices, texts;
    for (const OptionSyntax& o : c.options) {
        // The pattern needs at least one character, so it drops the empty short name of an option
        // that has only a long one.
        const QStringList names = QStringList{o.shortName, o.longName}.filter(QRegExp(QStringLiteral(".+")));
        all << names;
        switch (kindOf(o)) {
        case ValueKind::File: files << names; break;
        case ValueKind::Delimiter: delimiters << names; break;
        case ValueKind::Choice:
            // Written per name, as "-f=a|b --format=a|b". The script splits the entries at blanks,
            // the name at the first '=' and the values at '|', so a choice may hold neither a
            // blank nor a '|'.
            for (const QString& n : names) choices << n + QLatin1Char('=') + o.choices.join(QLatin1Char('|'));
            break;
        case ValueKind::Text: texts << names; break;
        case ValueKind::None: break;
        }
    }
    // The path is quoted because "key new" must be one case pattern. An empty subcommands list is
    // what ends the script's loop over the words. For "pelorium key new" it first takes the case
    // "key", finds subcommands, appends the next word, and stops at the case "key new".
    return QStringLiteral("    '%1') subcommands='%2' options='%3' files='%4' delimiters='%5' choices='%6' "
                          "texts='%7' ;;\n")
        .arg(path, namesOf(c.subcommands).join(QLatin1Char(' ')), all.join(QLatin1Char(' ')),
             files.join(QLatin1Char(' ')), delimiters.join(QLatin1Char(' ')), choices.join(QLatin1Char(' ')),
             texts.join(QLatin1Char(' ')));
}

// %1 the commands, %2 each command's case, %3 the delimiters.
const char kBashScript[] =
    "# bash completion for pelorium, made by `pelorium completion bash` from the\n"
    "# commands' option definitions.\n"
    "_pelorium() {\n"
    "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
    "  # --opt=value: bash splits at the '='.\n"
    "  if [[ $prev == = ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi\n"
    "  if [[ $cur == = ]]; then cur=; fi\n"
    "  if (( COMP_CWORD == 1 )); then\n"
    "    COMPREPLY=($(compgen -W '%1 --help --version' -- \"$cur\"))\n"
    "    return\n"
    "  fi\n"
    "  local path=${COMP_WORDS[1]} next=2 subcommands options files delimiters choices texts c\n"
    "  while :; do\n"
    "    subcommands= options= files= delimiters= choices= texts=\n"
    "    case $path in\n"
    "%2"
    "    *) return ;;\n"
    "    esac\n"
    "    [[ -n $subcommands ]] || break\n"
    "    if (( COMP_CWORD == next )); then\n"
    "      COMPREPLY=($(compgen -W \"$subcommands $options\" -- \"$cur\"))\n"
    "      return\n"
    "    fi\n"
    "    path=\"$path ${COMP_WORDS[next]}\"\n"
    "    (( next++ ))\n"
    "  done\n"
    "  if [[ \" $delimiters \" == *\" $prev \"* ]]; then\n"
    "    COMPREPLY=($(compgen -W \"%3\" -- \"$cur\"))\n"
    "    return\n"
    "  fi\n"
    "  # choices: OPTION=VALUE|VALUE...\n"
    "  for c in $choices; do\n"
    "    if [[ ${c%%=*} == \"$prev\" ]]; then\n"
    "      c=${c#*=}\n"
    "      COMPREPLY=($(compgen -W \"${c//|/ }\" -- \"$cur\"))\n"
    "      return\n"
    "    fi\n"
    "  done\n"
    "  [[ \" $texts \" == *\" $prev \"* ]] && return\n"
    "  if [[ $cur == -* && \" $files \" != *\" $prev \"* ]]; then\n"
    "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
    "    return\n"
    "  fi\n"
    "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
    "}\n"
    "complete -o filenames -F _pelorium pelorium\n";

// One arg() call fills the three places, so a "%1" inside a command's case would stay as it is.
// The shell's own "%%" in the template is untouched, since arg() replaces only a '%' followed by a
// number.
QString bashScript(const std::vector<CommandSyntax>& commands) {
    QString cases;
    forEachCommand(commands, QString(),
                   [&cases](const QString& path, const CommandSyntax& c) { cases += bashCase(path, c); });
    return QString::fromLatin1(kBashScript).arg(namesOf(commands).join(QLatin1Char(' ')), cases,
                                                 QLatin1String(kDelimiters));
}

// ---- zsh

// Text in an _arguments description: inside single quotes and brackets.
QString zshText(QString text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: "don't" becomes "don'\''t".
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    text.replace(QLatin1Char('['), QLatin1String("\\["));
    text.replace(QLatin1Char(']'), QLatin1String("\\]"));
    // A colon separates the fields of an _arguments specification, and the name from the summary
    // in the list for _describe.
    text.replace(QLatin1Char(':'), QLatin1String("\\:"));
    return text;
}

QString zshOption(const OptionSyntax& o) {
    const bool value = kindOf(o) != ValueKind::None;
    QString action;
    switch (kindOf(o)) {
    case ValueKind::File: action = QStringLiteral("_files"); break;
    // zsh evaluates the words in the parentheses, so ';' and '|' need a backslash to stay plain
    // characters.
    case ValueKind::Delimiter: action = QStringLiteral("(, \\; \\| tab)"); break;
    case ValueKind::Choice: action = QStringLiteral("(%1)").arg(o.choices.join(QLatin1Char(' '))); break;
    // For Text the single space makes _arguments show the value's name and offer no matches. For a
    // flag the action is not used, since tail leaves it out.
    case ValueKind::Text:
    case ValueKind::None: action = QStringLiteral(" "); break;
    }
    // A flag gives "[help]"; an option with a file gives "[help]:PATH:_files", that is the
    // description, the value's name and what completes it.
    const QString tail = QStringLiteral("[%1]").arg(zshText(o.help)) +
                         (value ? QStringLiteral(":%1:%2").arg(zshText(o.valueName), action) : QString());
    const QString repeat = o.repeated ? QStringLiteral("*") : QString();
    // The '=' after a long name lets the value follow in the same word or in the next one; the '+'
    // after a short name below does the same for "-oVALUE".
    const QString longName = o.longName + (value ? QStringLiteral("=") : QString());
    if (o.shortName.isEmpty()) return QStringLiteral("      '%1%2%3'").arg(repeat, longName, tail);
    const QString shortName = o.shortName + (value ? QStringLiteral("+") : QString());
    // The names in parentheses are no longer offered once one of them is on the line. A repeated
    // option has none and carries '*' instead, so it is offered again.
    const QString exclusive = o.repeated ? QString() : QStringLiteral("(%1 %2)").arg(o.shortName, o.longName);
    // The braces stand outside the quotes so that zsh expands them into two specifications, one
    // per name: '(-o --output)'{-o+,--output=}'[help]:PATH:_files'.
    return QStringLiteral("      '%1%2'{%3,%4}'%5'").arg(exclusive, repeat, shortName, longName, tail);
}

// Declared ahead because it and zshDispatch() call each other, once per level of subcommands.
QString zshCommand(const CommandSyntax& c, const QString& indent, int depth);

// Writes the choice among commands at one level. The shift makes the chosen command words[1] and
// lowers CURRENT with it, so the same test works a level down. At "pelorium key" and a new word,
// CURRENT is 3; after the shift it is 2, and the nested block lists the subcommands of key.
QString zshDispatch(const std::vector<CommandSyntax>& commands, const QString& indent, int depth) {
    QString text = indent + QStringLiteral("if (( CURRENT == 2 )); then\n") + indent +
                   QStringLiteral("  local -a commands=(\n");
    for (const CommandSyntax& c : commands)
        text += indent + QStringLiteral("    '%1:%2'\n").arg(c.name, zshText(c.summary));
    text += indent + QStringLiteral("  )\n") + indent + QStringLiteral("  _describe command commands\n") + indent +
            QStringLiteral("  return\n") + indent + QStringLiteral("fi\n") + indent +
            QStringLiteral("shift words; (( CURRENT-- ))\n") + indent + QStringLiteral("case $words[1] in\n");
    for (const CommandSyntax& c : commands)
        text += indent + QStringLiteral("  %1)\n").arg(c.name) + zshCommand(c, indent + QStringLiteral("    "), depth) +
                indent + QStringLiteral("    ;;\n");
    return text + indent + QStringLiteral("esac\n");
}

QString zshCommand(const CommandSyntax& c, const QString& indent, int depth) {
    // A command with subcommands becomes a nested dispatch; one without gets the _arguments call
    // that completes its options and operands.
    if (!c.subcommands.empty()) return zshDispatch(c.subcommands, indent, depth + 1);
    QString text = indent + QStringLiteral("_arguments -s -S \\\n");
    // The backslash at the end of each line continues the _arguments call. The operand line after
    // the loop has none and so ends it; it offers files for the operands.
    for (const OptionSyntax& o : c.options) text += indent + zshOption(o) + QStringLiteral(" \\\n");
    return text + indent + QStringLiteral("  '*:file:_files'\n");
}

QString zshScript(const std::vector<CommandSyntax>& commands) {
    // "#compdef" has to be the first line, where zsh's completion system looks for it. zsh loads
    // the file as the body of a function, so the first call only defines _pelorium; the last line
    // then calls it to complete that first time too.
    return QStringLiteral("#compdef pelorium\n"
                          "# zsh completion for pelorium, made by `pelorium completion zsh` from the\n"
                          "# commands' option definitions.\n"
                          "_pelorium() {\n") +
           zshDispatch(commands, QStringLiteral("  "), 0) + QStringLiteral("}\n_pelorium \"$@\"\n");
}

// ---- fish

QString fishText(QString text) {
    // Backslashes go first: the next replacement adds some of its own, which would be doubled the
    // other way round. Inside fish's single quotes just these two characters need escaping.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString fishScript(const std::vector<CommandSyntax>& commands) {
    // The two functions are the conditions of the lines below. __pelorium_at compares the start of
    // the words, __pelorium_after also wants nothing more. After "pelorium key " there are two
    // words, so "__pelorium_after key" holds (1 + 1); after "pelorium key new " it fails, while
    // "__pelorium_at key new" holds (3 > 2).
    QString text = QStringLiteral(
        "# fish completion for pelorium, made by `pelorium completion fish` from the\n"
        "# commands' option definitions.\n"
        "# True when the words typed so far start with pelorium and then ARGS.\n"
        "function __pelorium_at\n"
        "    set -l words (commandline -opc)\n"
        "    test (count $words) -gt (count $argv); or return 1\n"
        "    for i in (seq (count $argv))\n"
        "        set -l j (math $i + 1)\n"
        "        test \"$words[$j]\" = \"$argv[$i]\"; or return 1\n"
        "    end\n"
        "end\n"
        "# True when the words typed so far are pelorium and ARGS, nothing more.\n"
        "function __pelorium_after\n"
        "    set -l words (commandline -opc)\n"
        "    test (count $words) -eq (math (count $argv) + 1); and __pelorium_at $argv\n"
        "end\n"
        "complete -c pelorium -n __pelorium_after -f\n");
    for (const CommandSyntax& c : commands)
        text += QStringLiteral("complete -c pelorium -n __pelorium_after -f -a %1 -d %2\n")
                    .arg(c.name, fishText(c.summary));
    forEachCommand(commands, QString(), [&text](const QString& path, const CommandSyntax& c) {
        // Quoted as a whole, because -n takes the condition with its arguments as a single word.
        const QString at = fishText(QStringLiteral("__pelorium_at ") + path);
        for (const CommandSyntax& sub : c.subcommands)
            text += QStringLiteral("complete -c pelorium -n %1 -f -a %2 -d %3\n")
                        .arg(fishText(QStringLiteral("__pelorium_after ") + path), sub.name, fishText(sub.summary));
        for (const OptionSyntax& o : c.options) {
            QString line = QStringLiteral("complete -c pelorium -n %1").arg(at);
            // fish takes the names without their dashes: "-o" becomes "-s o" and "--output"
            // becomes "-l output".
            if (!o.shortName.isEmpty()) line += QStringLiteral(" -s ") + o.shortName.mid(1);
            line += QStringLiteral(" -l ") + o.longName.mid(2);
            switch (kindOf(o)) {
            // -r makes the value required and -F offers files for it; -x requires a value too but
            // keeps files out, so Text offers nothing. A flag gets none of these and takes no
            // value.
            case ValueKind::File: line += QStringLiteral(" -r -F"); break;
            case ValueKind::Delimiter: line += QStringLiteral(" -x -a \"%1\"").arg(QLatin1String(kDelimiters)); break;
            case ValueKind::Choice: line += QStringLiteral(" -x -a \"%1\"").arg(o.choices.join(QLatin1Char(' '))); break;
            case ValueKind::Text: line += QStringLiteral(" -x"); break;
            case ValueKind::None: break;
            }
            text += line + QStringLiteral(" -d ") + fishText(o.help) + QLatin1Char('\n');
        }
    });
    return text;
}

} // namespace

// With no argument or more than one, shell matches none of the names and the call ends like one
// with an unknown shell: a message to standard error and status 2. Standard output then stays
// empty, so the message cannot end up in a script that is being saved.
int completionCommand(const Arguments& args) {
    const std::string shell = args.size() == 1 ? args.front() : std::string();
    const std::vector<CommandSyntax> commands = commandSyntaxes();
    if (shell == "bash") {
        printOut(bashScript(commands));
    } else if (shell == "zsh") {
        printOut(zshScript(commands));
    } else if (shell == "fish") {
        printOut(fishScript(commands));
    } else {
        printError(QStringLiteral("pelorium completion: expected bash, zsh or fish"));
        return 2;
    }
    return 0;
}
