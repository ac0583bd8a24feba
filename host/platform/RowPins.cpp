/*
 * An in-memory queue that copies each row's cells into its own arena, since the caller's are valid
 * only during the call. Reading advances an index and removes nothing.
 */
#include "host/platform/RowPins.h"

#include <cstring>

#include "host/platform/Cells.h"

RowQueue::RowQueue() : m_cells(0) {}

RowQueue::~RowQueue() = default;

OneRow* RowQueue::nextRow() {
    return m_next < m_rows.size() ? &m_rows[m_next++] : nullptr;
}

void RowQueue::putRow(const OneRow& row) {
    m_rows.emplace_back();
    OneRow& copy = m_rows.back();
    copy.copyFrom(row);
    for (int i = 0; i < row.numberOfColumns(); ++i) {
        const unsigned char* cell = row.cell(i);
        // copyFrom already took these addresses; missingCell is recognised by address.
        if (!cell || cell == missingCell) continue;
        const size_t n = cellByteSize(cell);
        unsigned char* own = m_cells.alloc(static_cast<int>(n));
        std::memcpy(own, cell, n);
        copy.setCell(i, own);
    }
}
