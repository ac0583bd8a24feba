#include "action/EncryptBatch.h"

#include "action/actionEncrypt.h"
#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"

namespace {

class EncryptWorker : public BatchWorker {
public:
    EncryptWorker(const actionEncrypt* action, int inWidth, int outWidth)
        : m_action(action), m_inWidth(inWidth), m_outWidth(outWidth), m_output(0) {}

    size_t transform(const unsigned char* const* in, size_t rows, const unsigned char** out, uint32_t firstRow,
                     std::vector<RowEvent>& events) override {
        m_outcomes.resize(rows);
        const size_t done =
            m_action->transformRows(in, m_inWidth, rows, out, m_outWidth, m_output, m_pass, m_outcomes.data());
        for (size_t r = 0; r <= done && r < rows; ++r) {
            const RowOutcome& o = m_outcomes[r];
            if (r == done || o.kind != contract::Message::None)
                events.push_back(RowEvent{firstRow + static_cast<uint32_t>(r), static_cast<int32_t>(o.kind), o.column, o.stops()});
        }
        return done;
    }

    void reset() override {
        m_output.reset();
        // A long value may have grown it; the usual rows need far less.
        if (m_pass.bytes.size() > kKeptPassBytes) std::vector<uint8_t>().swap(m_pass.bytes);
    }

private:
    static constexpr size_t kKeptPassBytes = 4 * 1024 * 1024;

    const actionEncrypt* m_action;
    int m_inWidth;
    int m_outWidth;
    RowBuffer m_output;
    CipherPass m_pass;
    std::vector<RowOutcome> m_outcomes;
};

} // namespace

std::unique_ptr<BatchTransform> actionEncrypt::newBatchTransform() {
    return std::make_unique<EncryptBatch>(this);
}

bool EncryptBatch::setUp(OneRow* in, OneRow* out) {
    m_inputNames = in->columnNames();
    m_inputWidth = in->numberOfColumns();
    if (m_action->setUpRun(in, out)) return true;
    m_outputWidth = out->numberOfColumns();
    return false;
}

std::vector<int> EncryptBatch::readColumns() const {
    std::vector<int> columns;
    std::vector<bool> known(static_cast<size_t>(m_inputWidth), false);
    for (int index : m_action->selectedColumns) {
        if (known[static_cast<size_t>(index)]) continue;
        known[static_cast<size_t>(index)] = true;
        columns.push_back(index);
    }
    return columns;
}

std::vector<int> EncryptBatch::utf8Columns() const {
    return readColumns();
}

std::unique_ptr<BatchWorker> EncryptBatch::newWorker() {
    return std::make_unique<EncryptWorker>(m_action, m_inputWidth, m_outputWidth);
}

size_t EncryptBatch::commit(const RowEvent* events, size_t count, size_t rows, bool* stop) {
    *stop = false;
    const uint64_t first = m_action->rowCounter;
    for (size_t k = 0; k < count; ++k) {
        const RowEvent& e = events[k];
        const RowOutcome outcome{static_cast<contract::Message>(e.code), e.column};
        if (outcome.stops()) {
            m_action->rowCounter = first + e.row;
            m_action->fail(m_action->rowError(outcome, e.column >= 0 ? m_inputNames.value(e.column) : QString(),
                                              m_action->rowNumber()));
            *stop = true;
            return e.row;
        }
        if (outcome.kind == contract::Message::InvalidCharacters)
            m_action->warnInvalidCharacters(m_action->firstRowNumber() + static_cast<qint64>(first + e.row));
    }
    m_action->rowCounter = first + rows;
    return rows;
}
