// Pins: where an action's rows come from and go to. An input pin is a source
// that hands out one row at a time; an output pin passes each finished row
// to its sink. RowQueue serves both ways in memory.
#pragma once

#include <deque>
#include <memory>

#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"

class RowSource {
public:
    virtual ~RowSource() = default;
    // The next row, valid until the next call; null when there is none left.
    virtual OneRow* nextRow() = 0;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    // Takes a finished row; its cells are valid only during the call.
    virtual void putRow(const OneRow& row) = 0;
};

// Rows held in memory, each with its own copy of its cells.
class RowQueue : public RowSource, public RowSink {
public:
    RowQueue();
    ~RowQueue() override;

    OneRow* nextRow() override;
    void putRow(const OneRow& row) override;

    size_t size() const { return m_rows.size() - m_next; }
    bool empty() const { return size() == 0; }
    // Rows put so far, including those handed out again.
    const std::deque<OneRow>& rows() const { return m_rows; }

private:
    std::deque<OneRow> m_rows;
    size_t m_next = 0;
    RowBuffer m_cells;
};
