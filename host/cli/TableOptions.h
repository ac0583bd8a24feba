// How a table is read, as `pelorium run`, `pelorium split` and `pelorium
// edit` read it: its fields' separator (-d/--delimiter CHAR and -t/--tabs)
// and its columns' types (--type NAME=TYPE), checked in one place.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "host/platform/MetaInfo.h"

#include "host/run/Outcome.h"

class CommandLine;

struct DelimiterOptions {
    QString text;
    bool given = false;
    bool tabs = false;

    // Declares both options, with what the command's help says of them.
    void declare(CommandLine& cl, const char* help,
                 const char* tabsHelp = "fields are separated by tabs (--delimiter tab)");
    // The delimiter they give (',' when neither is given), or a usage error.
    Outcome read(char* delimiter) const;
};

// A field delimiter: one ASCII byte that is not a quote or a line end (",",
// ";", "|", ...), or "tab", "\t" or a tab itself; else the usage error that
// names option and the text.
Outcome readDelimiter(const char* option, const QString& text, char* delimiter);

// The types of --type NAME=TYPE declarations (string, int or float), or the
// usage error that names the declaration.
Outcome readTypes(const QStringList& declarations, QHash<QString, MetaTypeColumn>* types);
