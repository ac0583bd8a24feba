// A table with two columns of a name the action is to process: the action
// takes the first of them and passes the others on as they came. When
// encrypting, a header would so leave values in clear: such a run is refused
// before its first row, by every host (the run, the window, the Python
// module). When decrypting the others stay as they are, encrypted or not: a
// warning, since a table whose extra columns bear the column's name (as an
// empty prefix or length name makes them) must still decrypt.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "host/engine/RunObserver.h"

struct NamedTwice {
    QString name;
    std::vector<int> columns; // where it stands, from 0
};

// The names of selected that the table's columns hold more than once, in the
// order of selected (each once).
std::vector<NamedTwice> columnsNamedTwice(const QStringList& columns, const QStringList& selected);

// What a run says of them: lines that refuse it (without the program's
// name), or the warnings it prints; frame: the
// columns are a DataFrame's (numbered from 0, as pandas does), else a
// table's (from 1).
struct NamedTwiceLines {
    QStringList refusals, warnings;
};
NamedTwiceLines namedTwiceLines(const QStringList& columns, const RunWatch& watch, bool frame = false);
