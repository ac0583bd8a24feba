// What the column chooser offers: the columns of the edited graph's input
// table (PeloriumGraph), read from the table's header; the edit window reads
// them here and gives them to the graph.
#pragma once

#include <QString>
#include <QStringList>

// The names of the table's header as `pelorium run` reads them: a gzip or
// zstd stream known by its first bytes, a UTF-8 byte-order mark left out,
// fields split at delimiter. False with *error, one line naming the file.
bool readTableColumns(const QString& path, char delimiter, QStringList* columns, QString* error);
