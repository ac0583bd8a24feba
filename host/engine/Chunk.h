// A piece of the table on its way through the run: its input bytes,
// cut at a record end, and what a worker made of them.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "ActionLog.h"
#include "BatchTransform.h"
#include "CsvFormat.h"
#include "RowBuffer.h"

struct Chunk {
    // Set by the reader.
    ByteBuffer input;
    qint64 firstLine = 1; // the physical line the first record starts on
    bool last = false;    // the text ends with these bytes
    bool cutShort = false; // a malformed or overlong record ends the bytes; the parser stops there
    QString readError;    // the table could not be read beyond these bytes

    // Set by the worker.
    ByteBuffer output;             // the rows as CSV lines
    std::vector<size_t> rowEnds;   // the end of each row in output
    std::vector<RowEvent> events;  // of the action, rows counted from the chunk's first
    std::vector<uint32_t> valueRows; // the first rows that got a cell of the action's (a value)
    size_t rows = 0;               // rows parsed and transformed
    bool actionStopped = false;    // the action stopped the run at a row (its event says which)
    QString parseError;            // after the rows: a record that could not be parsed

    // For a row function, parsed ahead of it: the rows' cells, and the
    // messages it logged for these rows, told at their commit.
    RowBuffer cells{0};
    std::vector<const unsigned char*> fields;
    std::vector<LogMessage> messages;
    // The output rows' cells (keptWidth a row), the action's copied into
    // made, formatted after the row function is done with them.
    std::vector<const unsigned char*> kept;
    RowBuffer made{0};
    int keptWidth = 0;

    void clearResults() {
        output.clear();
        rowEnds.clear();
        events.clear();
        valueRows.clear();
        rows = 0;
        actionStopped = false;
        parseError.clear();
        messages.clear();
        kept.clear();
        keptWidth = 0;
    }
};
