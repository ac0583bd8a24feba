#include "host/cli/TableOptions.h"

#include "host/cli/CommandLine.h"

void DelimiterOptions::declare(CommandLine& cl, const char* help, const char* tabsHelp) {
    cl.option("-d,--delimiter", &text, "CHAR", help, &given);
    cl.flag("-t,--tabs", &tabs, tabsHelp);
}

Outcome DelimiterOptions::read(char* delimiter) const {
    if (given && tabs) return Outcome::usageError(QStringLiteral("--delimiter and --tabs exclude each other"));
    *delimiter = tabs ? '\t' : ',';
    return given ? readDelimiter("--delimiter", text, delimiter) : Outcome::success();
}

Outcome readDelimiter(const char* option, const QString& text, char* delimiter) {
    if (text == QLatin1String("tab") || text == QLatin1String("\\t")) {
        *delimiter = '\t';
        return Outcome::success();
    }
    const ushort c = text.size() == 1 ? text[0].unicode() : 0;
    if (c == 0 || c >= 0x80 || c == '"' || c == '\n' || c == '\r')
        return Outcome::usageError(
            QStringLiteral("%1 '%2': one ASCII character other than a quote or a line end, or 'tab'")
                .arg(QLatin1String(option), text));
    *delimiter = static_cast<char>(c);
    return Outcome::success();
}

Outcome readTypes(const QStringList& declarations, QHash<QString, MetaTypeColumn>* types) {
    for (const QString& declaration : declarations) {
        const int eq = declaration.lastIndexOf(QLatin1Char('='));
        const QString name = declaration.left(eq), type = declaration.mid(eq + 1);
        if (eq <= 0) return Outcome::usageError(QStringLiteral("--type '%1': expected NAME=TYPE").arg(declaration));
        if (type == QLatin1String("string"))
            types->insert(name, MetaTypeString);
        else if (type == QLatin1String("int"))
            types->insert(name, MetaTypeInt);
        else if (type == QLatin1String("float"))
            types->insert(name, MetaTypeFloat);
        else
            return Outcome::usageError(QStringLiteral("--type '%1': the type is string, int or float").arg(declaration));
    }
    return Outcome::success();
}
