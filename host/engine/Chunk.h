// A piece of the table on its way through the run: its input bytes,
// cut at a record end, and what a worker made of them, action by action
// when the run is a flow of several.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "host/csv/CsvFormat.h"
#include "host/engine/ActionLog.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/RowBuffer.h"

// What one action of the run made of the chunk's rows.
struct StageRows {
    std::vector<RowEvent> events;    // rows counted from the chunk's first
    std::vector<uint32_t> valueRows; // the first rows that got a cell of the action's (a value)
    size_t rows = 0;                 // rows it transformed and handed on
    bool setUpFailed = false;        // a later action of a flow, set up on its first row: it stopped the run
    // What it logged while it worked on these rows, told at their commit:
    // a row function's messages, and those of a later action of a flow
    // (each with the row it was at: rows an earlier action stops before are
    // not told).
    std::vector<LogMessage> messages;

    void clear() {
        events.clear();
        valueRows.clear();
        rows = 0;
        setUpFailed = false;
        messages.clear();
    }
};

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
    std::vector<StageRows> stages; // one an action, in the flow's order
    size_t rows = 0;               // rows parsed and transformed by every action
    bool actionStopped = false;    // an action stopped the run at a row (its event says which)
    QString parseError;            // after the rows: a record that could not be parsed

    // For a row function, parsed ahead of it: the rows' cells.
    RowBuffer cells{0};
    std::vector<const unsigned char*> fields;
    // The output rows' cells (keptWidth a row), the action's copied into
    // made, formatted after the row function is done with them.
    std::vector<const unsigned char*> kept;
    RowBuffer made{0};
    int keptWidth = 0;

    void clearResults() {
        output.clear();
        rowEnds.clear();
        for (StageRows& stage : stages) stage.clear();
        rows = 0;
        actionStopped = false;
        parseError.clear();
        kept.clear();
        keptWidth = 0;
    }
};
