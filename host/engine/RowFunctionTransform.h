// The run engine's road for an action's row function: a run on one thread,
// and any run of an action without a batch path. The row function is called
// as the host calls it (init before, then once per row of pin 0 until it
// returns true, the last time on an empty pin), one row at a time in row
// order, on whichever thread the pipeline's serial stage runs; the rest of
// the pipeline (reading, parsing, formatting, writing) is every run's.
//
// It hands on one row per row it takes, as an action of this host does; a
// row function that returns true while rows are left stops the run (it has
// logged why).
#pragma once

#include <memory>
#include <vector>

#include "host/platform/BatchTransform.h"
#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/RowPins.h"

class ActionItem;

class RowFunctionTransform : public BatchTransform {
public:
    explicit RowFunctionTransform(ActionItem* action);
    ~RowFunctionTransform() override; // the action's pins 0 are disconnected
    RowFunctionTransform(const RowFunctionTransform&) = delete;
    RowFunctionTransform& operator=(const RowFunctionTransform&) = delete;

    bool rowByRow() const override { return true; }
    // Runs the row function on the first row; its output is kept for the
    // worker's first transform.
    bool setUp(OneRow* in, OneRow* out) override;
    // The row function may read any column.
    std::vector<int> readColumns() const override;
    std::unique_ptr<BatchWorker> newWorker() override;
    size_t commit(const RowEvent* events, size_t count, size_t rows, bool* stop) override;
    void inputEnded() override;

    // One row through the row function; false when it stopped the run (or
    // handed nothing on). out receives the row's cells, valid until the next.
    bool next(const unsigned char* const* in, const unsigned char** out);

private:
    // Pin 0 of the action: the row set up by next(), once.
    class Input : public RowSource {
    public:
        OneRow row;
        bool pending = false;
        OneRow* nextRow() override;
    };
    // Output pin 0: the last row handed on.
    class Output : public RowSink {
    public:
        const OneRow* row = nullptr;
        void putRow(const OneRow& row) override { this->row = &row; }
    };

    bool call(); // the row function once; true when it stopped
    void connect();

    ActionItem* m_action;
    Input m_input;
    Output m_output;
    bool m_connected = false;
    bool m_stopped = false;
    int m_outputWidth = 0;
    // The first row's output, made by setUp: its own cells, copied.
    std::vector<const unsigned char*> m_first;
    bool m_firstPending = false;
    RowBuffer m_firstCells{0};
};
