#include "ChunkWorker.h"

#include <algorithm>
#include <cstring>

#include "Cells.h"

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

void ChunkWorker::attach(std::unique_ptr<BatchWorker> worker, int outputWidth, size_t rowsAtOnce) {
    m_worker = std::move(worker);
    m_outputWidth = outputWidth;
    m_rowsAtOnce = std::max<size_t>(1, rowsAtOnce);
    m_parser.setRowHook(&ChunkWorker::rowDone, this);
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
    chunk.clearResults();
    m_chunk = &chunk;
    m_fields.clear();
    // A long record of the last chunk may have grown them.
    m_cells.deepReset(-1);
    parseBytes(chunk);
    if (m_worker) flush();
}

void ChunkWorker::parse(Chunk& chunk) {
    chunk.clearResults();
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
    chunk.keptWidth = m_outputWidth;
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
    for (size_t i = 0; i < static_cast<size_t>(m_outputWidth); ++i) {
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
    const size_t width = static_cast<size_t>(m_outputWidth);
    const size_t compared = std::min(width, static_cast<size_t>(m_width));
    for (size_t at = 0; at < rows;) {
        const size_t n = std::min(m_rowsAtOnce, rows - at);
        const unsigned char* const* rowsIn = in + at * static_cast<size_t>(m_width);
        m_out.resize(n * width);
        const size_t done = m_worker->transform(rowsIn, n, m_out.data(), static_cast<uint32_t>(chunk.rows), chunk.events);
        for (size_t r = 0; r < done; ++r) {
            const unsigned char* const* out = m_out.data() + r * width;
            if (keep)
                keepRow(chunk, rowsIn + r * static_cast<size_t>(m_width), out, compared);
            else {
                m_format.row(chunk.output, out, m_outputWidth);
                chunk.rowEnds.push_back(chunk.output.size());
            }
            // A value: the action made a cell of its own for the row, where an
            // input cell passed on keeps its address.
            if (chunk.valueRows.size() < kValueRows) {
                const unsigned char* const* cells = rowsIn + r * static_cast<size_t>(m_width);
                bool changed = false;
                for (size_t i = 0; i < compared && !changed; ++i) changed = out[i] != cells[i];
                if (changed) chunk.valueRows.push_back(static_cast<uint32_t>(chunk.rows + r));
            }
        }
        chunk.rows += done;
        m_worker->reset();
        if (done < n) {
            chunk.actionStopped = true;
            return;
        }
        at += n;
    }
}
