// A table with two columns of a name the action is to process: the action
// takes the first of them and passes the other on as it came, so a header
// would leave values in clear. A run of such a table is refused before its
// first row, by every host (the run, the window, the Python module).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct NamedTwice {
    QString name;
    std::vector<int> columns; // where it stands, from 0
};

// The names of selected that the table's columns hold more than once, in the
// order of selected (each once).
std::vector<NamedTwice> columnsNamedTwice(const QStringList& columns, const QStringList& selected);

// "the table has 2 columns named 'name' (columns 2 and 3)", the columns
// numbered from firstNumber.
QString namedTwiceText(const NamedTwice& twice, int firstNumber = 1);
