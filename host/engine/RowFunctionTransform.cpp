#include "host/engine/RowFunctionTransform.h"

#include <algorithm>
#include <cstring>

#include "host/platform/ActionItem.h"
#include "host/platform/Cells.h"

namespace {

class RowFunctionWorker : public BatchWorker {
public:
    explicit RowFunctionWorker(RowFunctionTransform& rows) : m_rows(rows) {}

    size_t transform(const unsigned char* const* in, size_t rows, const unsigned char** out, uint32_t firstRow,
                     std::vector<RowEvent>& events) override {
        for (size_t r = 0; r < rows; ++r) {
            if (!m_rows.next(in + r * m_width, out)) {
                events.push_back(RowEvent{firstRow + static_cast<uint32_t>(r), 0, -1, true});
                return r;
            }
        }
        return rows;
    }
    void reset() override {}
    void setWidth(size_t width) { m_width = width; }

private:
    RowFunctionTransform& m_rows;
    size_t m_width = 0;
};

} // namespace

RowFunctionTransform::RowFunctionTransform(ActionItem* action) : m_action(action) {}

RowFunctionTransform::~RowFunctionTransform() {
    if (!m_connected) return;
    m_action->connectInputPin(0, nullptr);
    m_action->connectOutputPin(0, nullptr);
}

OneRow* RowFunctionTransform::Input::nextRow() {
    if (!pending) return nullptr;
    pending = false;
    return &row;
}

void RowFunctionTransform::connect() {
    if (m_connected) return;
    m_connected = true;
    m_action->connectInputPin(0, &m_input);
    m_action->connectOutputPin(0, &m_output);
    m_action->installRowFunction();
}

bool RowFunctionTransform::call() {
    m_output.row = nullptr;
    m_stopped = m_action->processNextRow() || !m_output.row;
    return m_stopped;
}

bool RowFunctionTransform::setUp(OneRow* in, OneRow* out) {
    connect();
    m_input.row.copyFrom(*in);
    m_input.pending = true;
    if (call()) return true;
    out->copyFrom(*m_output.row);
    m_outputWidth = out->numberOfColumns();
    // The cells of the action's own go before its next row: copied.
    m_first.assign(out->cells(), out->cells() + m_outputWidth);
    const int width = std::min(m_outputWidth, in->numberOfColumns());
    for (int i = 0; i < m_outputWidth; ++i) {
        const unsigned char* cell = m_first[static_cast<size_t>(i)];
        if (cellKind(cell) == CellKind::Missing || (i < width && cell == in->cell(i))) continue;
        const size_t n = cellByteSize(cell);
        unsigned char* own = m_firstCells.alloc(static_cast<int>(n));
        std::memcpy(own, cell, n);
        m_first[static_cast<size_t>(i)] = own;
    }
    m_firstPending = true;
    return false;
}

bool RowFunctionTransform::next(const unsigned char* const* in, const unsigned char** out) {
    const size_t width = static_cast<size_t>(m_outputWidth);
    if (m_firstPending) {
        m_firstPending = false;
        std::copy(m_first.begin(), m_first.end(), out);
        return true;
    }
    if (m_stopped) return false;
    const int columns = m_input.row.numberOfColumns();
    if (columns > 0) std::memcpy(m_input.row.getAllColForWrite(), in, sizeof(*in) * static_cast<size_t>(columns));
    m_input.pending = true;
    if (call()) return false;
    const size_t n = std::min(width, static_cast<size_t>(m_output.row->numberOfColumns()));
    std::copy(m_output.row->cells(), m_output.row->cells() + n, out);
    std::fill(out + n, out + width, nullptr); // missing
    return true;
}

std::vector<int> RowFunctionTransform::readColumns() const {
    std::vector<int> columns(static_cast<size_t>(m_input.row.numberOfColumns()));
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<int>(i);
    return columns;
}

std::unique_ptr<BatchWorker> RowFunctionTransform::newWorker() {
    auto worker = std::make_unique<RowFunctionWorker>(*this);
    worker->setWidth(static_cast<size_t>(m_input.row.numberOfColumns()));
    return worker;
}

size_t RowFunctionTransform::commit(const RowEvent* events, size_t count, size_t rows, bool* stop) {
    *stop = false;
    for (size_t k = 0; k < count; ++k) {
        if (!events[k].stops) continue;
        *stop = true;
        return events[k].row;
    }
    return rows;
}

void RowFunctionTransform::inputEnded() {
    if (m_stopped) return;
    // The host's loop calls it once more and hears that it is done.
    connect();
    m_input.pending = false;
    m_action->processNextRow();
}
