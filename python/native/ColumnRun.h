// A run of the action's batch path on columns of Python objects, as
// `pelorium run` runs it on a table's rows: the same set-up, workers and
// commit (host/platform/BatchTransform.h), so the same cells, messages and row
// numbers. Only the columns the action reads are turned into cells; only the
// columns it writes are turned back.
//
// The steps, for the GIL:
//   1. the set-up, without it (a key file may be slow to read);
//   2. the cells of the columns read, made on every thread while the caller
//      holds it: no Python code runs meanwhile, so the str objects stay as
//      they are without a reference taken on each;
//   3. a pipeline without it: chunks of rows transformed on every thread,
//      then, one chunk after the other in row order, the commit (the log) and
//      the new str objects, with it held for that chunk only.
// Equal texts of a chunk's column become one str object, as pandas' CSV
// reader makes them.
#pragma once

#include <pybind11/pybind11.h>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "host/engine/RunObserver.h"

class ActionItem;
class GlobalParameters;

struct InputColumn {
    enum class Kind { Text, Int, Float, Other };
    Kind kind = Kind::Other;
    // Text: the column's objects, one every `stride` bytes (a 1-D object
    // array, kept alive by the caller); missing values become `missing` in
    // the output of this column.
    const char* items = nullptr;
    ptrdiff_t stride = 0;
    PyObject* missing = nullptr;
};

struct ColumnRunRequest {
    QStringList names;
    std::vector<InputColumn> columns;
    size_t rows = 0;
    int threads = 1;
    PyObject* na = nullptr;           // a missing value besides None and NaN (pandas' NA)
    // The missing value of new text columns, unless the columns read agree
    // on one.
    PyObject* extraMissing = nullptr;
    RunWatch watch; // what the host's lines need of the run
};

struct OutputColumn {
    enum class Kind { Input, Text, Int, Float };
    Kind kind = Kind::Input;
    int input = -1;              // Input: the input column, unchanged
    pybind11::object values;     // an object array (Text), an int64 or float64 array
    pybind11::object mask;       // Int, Float: a bool array, true where the value is missing
};

struct RunMessageOut {
    int level;
    int kind;
    int64_t row; // -1: none
    QString text;
    QString subject;
};

struct ColumnRunResult {
    QStringList names;
    std::vector<OutputColumn> columns; // empty when the run stopped
    std::vector<RunMessageOut> messages; // the action's, in the order logged
    bool stopped = false;                // by the action: its error is among the messages
    // The run's lines other than errors, in the order a run prints them: the
    // action's warnings with the row they name (-1: none), and the host's
    // (the key's hint, ...) without the program's name.
    std::vector<std::pair<QString, int64_t>> warnings;
    // A run that stopped: what the host adds after its error (where the
    // value is, the table's columns, ...), without the program's name.
    QStringList notes;
};

// Runs action over the columns; the GIL held on entry and on return. Python
// errors (out of memory, an interrupt) are raised as pybind11's
// error_already_set, after the run was ended.
ColumnRunResult runColumns(ActionItem* action, GlobalParameters* globals, const ColumnRunRequest& request);
