// How the run engine has an action transform rows, a chunk of the table at a
// time: the rows of a chunk go through a worker's transform in one go, and
// what depends on the order of rows (row numbers, the warnings' cap, errors,
// the log) happens afterwards in commit, one chunk after the other in row
// order. An action may offer such a batch path, whose workers run on several
// threads at once; output, log and run status are then what the row function
// gives. Every other run goes through the same pipeline with the row function
// behind an adapter that works row by row (RowFunctionTransform).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class OneRow;

// A row of a chunk that is not plainly done: the action's own code (what
// happened) and the input column concerned.
struct RowEvent {
    uint32_t row;  // in the chunk, from 0
    int32_t code;  // the action's
    int32_t column;
    bool stops;    // the run ends before this row; the rows after it were not transformed
};

// One thread's state: its own buffers; any number of workers transform at
// the same time.
class BatchWorker {
public:
    virtual ~BatchWorker() = default;
    // Transforms rows: in holds `rows` rows of inWidth cells, out receives
    // `rows` rows of outWidth cells (as the set-up laid them out), valid
    // until reset(). Appends an event for each row that is not plainly done,
    // in row order, and stops after an event that stops the run. Returns the
    // rows transformed (those before a stop).
    virtual size_t transform(const unsigned char* const* in, size_t rows, const unsigned char** out,
                             uint32_t firstRow, std::vector<RowEvent>& events) = 0;
    // The cells handed out so far are no longer needed.
    virtual void reset() = 0;
};

class BatchTransform {
public:
    virtual ~BatchTransform() = default;

    // The set-up of the first row, once, before any transform: in has the
    // input's layout and the first row's cells, out receives the output's
    // layout. True when the run must stop (the action has logged why).
    virtual bool setUp(OneRow* in, OneRow* out) = 0;

    // After setUp: the input columns whose cells transform reads. Every other
    // input column goes to the output column of the same index unchanged.
    virtual std::vector<int> readColumns() const = 0;

    // After setUp: of readColumns, those whose cells transform takes as UTF-8
    // cells too (Cells.h), handing out UTF-8 cells for them in turn. A run
    // gives them so where the text comes from a file: no conversion to UTF-16
    // and back for what the action only passes through its cipher.
    virtual std::vector<int> utf8Columns() const { return {}; }

    // After setUp: a worker for one thread.
    virtual std::unique_ptr<BatchWorker> newWorker() = 0;

    // Serially, chunk after chunk in row order: the events of a chunk whose
    // first `rows` rows were transformed. Writes the log, counts the rows.
    // Returns how many of them go out; *stop is set when the run ends after
    // those.
    virtual size_t commit(const RowEvent* events, size_t count, size_t rows, bool* stop) = 0;

    // A row function: one worker, whose transform takes one row at a time in
    // row order (the cells it hands out last until its next row) and logs as
    // it goes.
    virtual bool rowByRow() const { return false; }

    // The table has no more rows (it ended, or a record could not be read),
    // and every row before that was committed.
    virtual void inputEnded() {}
};
