#include "host/engine/ChunkWorker.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/csv/CsvFormat.h"
#include "host/engine/ActionLog.h"
#include "host/platform/Cells.h"

namespace {

// Rows transformed and formatted at a time: their cells stay in the cache.
// A wide table takes fewer, so that a thread's cell addresses stay few too.
constexpr size_t kBatchRows = 128;
constexpr size_t kBatchCells = 16 * 1024;
// Bytes parsed at a time, so that an action's stop ends the parsing soon.
constexpr size_t kParseBytes = 64 * 1024;
// Rows of a chunk told apart as holding a value: the host's hints look at
// the first ones of the table only.
constexpr size_t kValueRows = 50;

} // namespace

ChunkWorker::ChunkWorker(const QString& displayName, const QStringList& names,
                         const std::vector<CsvRecordParser::Column>& columns, const Format& format)
    : m_parser(displayName), m_format(format.outputDelimiter, format.crlf), m_width(names.size()),
      m_batchRows(std::clamp(kBatchCells / std::max<size_t>(1, static_cast<size_t>(names.size())), size_t(1), kBatchRows)),
      m_cells(0) {
    m_parser.setDelimiter(format.delimiter);
    m_parser.setLineOffset(format.lineOffset);
    m_parser.setColumns(names, columns);
    m_parser.setOutput(&m_cells, &m_fields);
}

void ChunkWorker::attach(std::vector<Stage> stages, size_t rowsAtOnce) {
    m_stages = std::move(stages);
    m_stageCount = m_stages.size();
    m_rowsAtOnce = std::max<size_t>(1, rowsAtOnce);
    m_parser.setRowHook(&ChunkWorker::rowDone, this);
}

void ChunkWorker::setUpLater(size_t count, SetUp setUp) {
    m_stageCount = std::max(count, m_stages.size());
    m_setUp = std::move(setUp);
}

void ChunkWorker::startResults(Chunk& chunk) const {
    chunk.clearResults();
    if (chunk.stages.size() < m_stageCount) chunk.stages.resize(m_stageCount);
}

void ChunkWorker::rowDone(void* self) {
    auto* w = static_cast<ChunkWorker*>(self);
    if (w->m_fields.size() >= w->m_batchRows * static_cast<size_t>(w->m_width)) w->flush();
}

void ChunkWorker::parseBytes(Chunk& chunk) {
    m_parser.restart(chunk.firstLine);
    const char* data = chunk.input.data();
    const size_t size = chunk.input.size();
    for (size_t pos = 0; pos < size && !chunk.actionStopped;) {
        const size_t n = std::min(kParseBytes, size - pos);
        if (!m_parser.parse(data + pos, n)) break;
        pos += n;
    }
    if (chunk.last && !chunk.actionStopped) m_parser.finish();
    // The reader cut the bytes at a malformed record, which the parser
    // meets too; should it not, the table must still not end quietly there.
    if (chunk.cutShort && !m_parser.failed() && !chunk.actionStopped) m_parser.fail(QStringLiteral("malformed record"));
    if (m_parser.failed()) chunk.parseError = m_parser.error();
}

void ChunkWorker::run(Chunk& chunk) {
    startResults(chunk);
    m_chunk = &chunk;
    m_fields.clear();
    // A long record of the last chunk may have grown them.
    m_cells.deepReset(-1);
    m_readBack.deepReset(-1);
    parseBytes(chunk);
    if (!m_stages.empty()) flush();
}

void ChunkWorker::parse(Chunk& chunk) {
    startResults(chunk);
    chunk.fields.clear();
    chunk.cells.reset();
    m_parser.setOutput(&chunk.cells, &chunk.fields);
    parseBytes(chunk);
    m_parser.setOutput(&m_cells, &m_fields);
}

void ChunkWorker::transformParsed(Chunk& chunk) {
    m_chunk = &chunk;
    chunk.kept.clear();
    chunk.made.reset();
    chunk.keptWidth = m_stages.back().outputWidth;
    const size_t width = static_cast<size_t>(m_width);
    const size_t rows = width > 0 ? chunk.fields.size() / width : 0;
    for (size_t r = 0; r < rows && !chunk.actionStopped; r += m_batchRows)
        transformRows(chunk.fields.data() + r * width, std::min(m_batchRows, rows - r), true);
}

void ChunkWorker::formatKept(Chunk& chunk) const {
    const size_t width = static_cast<size_t>(chunk.keptWidth);
    if (width == 0) return;
    for (size_t at = 0; at + width <= chunk.kept.size(); at += width) {
        m_format.row(chunk.output, chunk.kept.data() + at, chunk.keptWidth);
        chunk.rowEnds.push_back(chunk.output.size());
    }
}

void ChunkWorker::keepRow(Chunk& chunk, const unsigned char* const* in, const unsigned char* const* out,
                          size_t compared) {
    for (size_t i = 0; i < static_cast<size_t>(chunk.keptWidth); ++i) {
        const unsigned char* cell = out[i];
        // The input's cells stay with the chunk; the action's last only until
        // its next row.
        if (cell && (i >= compared || cell != in[i])) {
            const size_t bytes = cellByteSize(cell);
            unsigned char* copy = chunk.made.alloc(static_cast<int>(bytes));
            std::memcpy(copy, cell, bytes);
            cell = copy;
        }
        chunk.kept.push_back(cell);
    }
}

void ChunkWorker::flush() {
    if (!m_chunk->actionStopped) transformRows(m_fields.data(), parsedRows());
    m_fields.clear();
    m_cells.reset();
}

void ChunkWorker::transformRows(const unsigned char* const* in, size_t rows, bool keep) {
    Chunk& chunk = *m_chunk;
    const size_t width = static_cast<size_t>(m_width);
    for (size_t at = 0; at < rows;) {
        const size_t n = std::min(m_rowsAtOnce, rows - at);
        const unsigned char* const* rowsIn = in + at * width;
        // The rows as the next action gets them: the table's (never written:
        // the first action reads nothing back), then each action's output.
        const unsigned char** cells = const_cast<const unsigned char**>(rowsIn);
        size_t live = n;
        bool stopped = false;
        for (size_t k = 0; k < m_stageCount && live > 0; ++k) {
            if (k == m_stages.size() && !setUpStage(cells)) {
                stopped = true;
                live = 0;
                break;
            }
            live = transformStage(k, &cells, live, &stopped);
        }
        const int outWidth = m_stages.empty() ? 0 : m_stages.back().outputWidth;
        const size_t ow = static_cast<size_t>(outWidth);
        for (size_t r = 0; r < live; ++r) {
            if (keep) {
                keepRow(chunk, rowsIn + r * width, cells + r * ow, std::min(ow, width));
            } else {
                m_format.row(chunk.output, cells + r * ow, outWidth);
                chunk.rowEnds.push_back(chunk.output.size());
            }
        }
        chunk.rows += live;
        for (Stage& stage : m_stages) stage.worker->reset();
        if (m_readBackUsed) m_readBack.reset();
        m_readBackUsed = false;
        if (stopped) {
            chunk.actionStopped = true;
            return;
        }
        at += n;
    }
}

size_t ChunkWorker::transformStage(size_t k, const unsigned char*** cells, size_t rows, bool* stopped) {
    Chunk& chunk = *m_chunk;
    Stage& stage = m_stages[k];
    StageRows& result = chunk.stages[k];
    const unsigned char** in = *cells;
    if (!stage.readBack.empty()) readBack(stage, in, rows);
    const size_t iw = static_cast<size_t>(stage.inputWidth), ow = static_cast<size_t>(stage.outputWidth);
    stage.out.resize(rows * ow);
    // What a later action says is told at the commit, for the rows the
    // earlier ones let through.
    std::optional<ActionLog::Hold> hold;
    if (k > 0) hold.emplace(result.messages, static_cast<uint32_t>(chunk.rows));
    const size_t done =
        stage.worker->transform(in, rows, stage.out.data(), static_cast<uint32_t>(chunk.rows), result.events);
    // A value: the action made a cell of its own for the row, where an input
    // cell passed on keeps its address.
    const size_t compared = std::min(iw, ow);
    for (size_t r = 0; r < done && result.valueRows.size() < kValueRows; ++r) {
        const unsigned char* const* out = stage.out.data() + r * ow;
        const unsigned char* const* row = in + r * iw;
        bool changed = false;
        for (size_t i = 0; i < compared && !changed; ++i) changed = out[i] != row[i];
        if (changed) result.valueRows.push_back(static_cast<uint32_t>(chunk.rows + r));
    }
    result.rows += done;
    if (done < rows) *stopped = true;
    *cells = stage.out.data();
    return done;
}

bool ChunkWorker::setUpStage(const unsigned char** firstRow) {
    const size_t k = m_stages.size();
    // Read back whole: the set-up and the first transform see the same cells.
    m_readBackUsed = true;
    for (int c = 0; c < m_stages.back().outputWidth; ++c) firstRow[c] = cellAsReadBack(firstRow[c], m_readBack);
    Stage made;
    {
        const ActionLog::Hold hold(m_chunk->stages[k].messages, static_cast<uint32_t>(m_chunk->rows));
        if (!m_setUp(k, firstRow, &made)) {
            m_chunk->stages[k].setUpFailed = true;
            return false;
        }
    }
    m_stages.push_back(std::move(made));
    return true;
}

void ChunkWorker::readBack(const Stage& stage, const unsigned char** cells, size_t rows) {
    m_readBackUsed = true;
    const size_t iw = static_cast<size_t>(stage.inputWidth);
    for (size_t r = 0; r < rows; ++r)
        for (int c : stage.readBack) {
            const unsigned char*& cell = cells[r * iw + static_cast<size_t>(c)];
            cell = cellAsReadBack(cell, m_readBack);
        }
}
