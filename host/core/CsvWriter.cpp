#include "CsvWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "Cells.h"
#include "OneRow.h"
#include "codec/cell.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;
// A batch goes to the thread at this many rows or cell bytes, whichever
// comes first; with the pool's size that bounds what waits in memory.
constexpr size_t kBatchRows = 1024;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr int kBatches = 4;

} // namespace

CsvWriter::CsvWriter(ByteSink* sink, const CsvWriterOptions& options)
    : m_sink(sink), m_options(options), m_buffer(kFlushBytes + 64 * 1024) {
    m_quote[int('"')] = m_quote[int('\n')] = m_quote[int('\r')] = true;
    m_quote[static_cast<unsigned char>(options.delimiter) & 0x7F] = true;
    for (int i = 0; i < kBatches; ++i) {
        m_pool.push_back(std::make_unique<Batch>());
        m_free.push(m_pool.back().get());
    }
    m_thread = std::thread(&CsvWriter::run, this);
}

CsvWriter::~CsvWriter() {
    m_ready.close();
    m_free.close();
    m_thread.join();
}

QString CsvWriter::error() const {
    return m_error;
}

void CsvWriter::putRow(const OneRow& row) {
    if (!m_headerTaken) {
        m_header = row.columnNames();
        m_headerTaken = true;
    }
    if (!m_filling && !m_free.pop(m_filling)) return;
    Batch& b = *m_filling;
    const int n = row.numberOfColumns();
    const unsigned char* const* cells = row.cells();
    for (int i = 0; i < n; ++i) {
        const unsigned char* cell = cells[i];
        size_t size;
        if (cell && cell[0] > 0x80) {
            size = 1 + 2 * static_cast<size_t>(cell[0] - 0x81); // short text, the usual cell
        } else if (cell && cell[0] == 0x00 && cell[1] == 0x80) {
            size = kIntCellSize; // a length column's integer
        } else if (cellKind(cell) == CellKind::Missing) {
            b.fields.push_back(nullptr);
            continue;
        } else {
            size = cellByteSize(cell);
        }
        unsigned char* copy = b.cells.alloc(static_cast<int>(size));
        std::memcpy(copy, cell, size);
        b.fields.push_back(copy);
        b.bytes += size;
    }
    b.widths.push_back(n);
    ++m_rows;
    if (b.widths.size() >= kBatchRows || b.bytes >= kBatchBytes) ship();
}

void CsvWriter::putHeader(const QStringList& names) {
    if (m_headerTaken) return;
    m_header = names;
    m_headerTaken = true;
    // An empty batch, on which the thread writes the header line.
    if (!m_filling && !m_free.pop(m_filling)) return;
    ship();
}

void CsvWriter::ship() {
    Batch* b = m_filling;
    m_filling = nullptr;
    if (!m_ready.push(b)) return;
    ++m_shipped;
}

void CsvWriter::drain() {
    if (m_filling && !m_filling->widths.empty()) ship();
    std::unique_lock<std::mutex> lock(m_doneMutex);
    m_doneChanged.wait(lock, [&] { return m_done == m_shipped; });
}

bool CsvWriter::flush() {
    drain();
    if (failed()) return false;
    return m_used == 0 || write();
}

void CsvWriter::run() {
    for (;;) {
        Batch* b = nullptr;
        if (!m_ready.pop(b)) return;
        if (!failed()) format(*b);
        b->cells.reset();
        b->fields.clear();
        b->widths.clear();
        b->bytes = 0;
        m_free.push(b);
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            ++m_done;
        }
        m_doneChanged.notify_all();
    }
}

bool CsvWriter::write() {
    if (!m_sink->write(m_buffer.data(), m_used)) {
        m_error = QString::fromLocal8Bit(m_sink->error().c_str());
        m_failed.store(true, std::memory_order_release);
        return false;
    }
    m_used = 0;
    return true;
}

void CsvWriter::format(const Batch& batch) {
    if (!m_headerDone) {
        m_headerDone = true;
        const int n = m_options.header ? m_header.size() : 0;
        for (int i = 0; i < n; ++i) {
            if (i) *room(1) = m_options.delimiter, ++m_used;
            const QString& name = m_header[i];
            text(reinterpret_cast<const unsigned char*>(name.utf16()), name.size());
        }
        if (m_options.header) *room(1) = '\n', ++m_used;
    }
    const unsigned char* const* cells = batch.fields.data();
    for (int n : batch.widths) {
        formatRow(cells, n);
        cells += n;
        if (m_used >= kFlushBytes && !write()) return;
    }
}

void CsvWriter::formatRow(const unsigned char* const* cells, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) *room(1) = m_options.delimiter, ++m_used;
        field(cells[i]);
    }
    *room(1) = '\n';
    ++m_used;
}

void CsvWriter::grow(size_t bytes) {
    m_buffer.resize(std::max(m_buffer.size() * 2, m_used + bytes));
}

void CsvWriter::field(const unsigned char* cell) {
    if (cell && cell[0] > 0x80) { // short text, the usual cell
        text(cell + 1, cell[0] - 0x81);
        return;
    }
    switch (cellKind(cell)) {
    case CellKind::Missing: return;
    case CellKind::Int64: {
        char* out = room(24);
        m_used = static_cast<size_t>(std::to_chars(out, out + 24, intFromCell(cell)).ptr - m_buffer.data());
        return;
    }
    case CellKind::Double: {
        char* out = room(32);
        m_used = static_cast<size_t>(std::to_chars(out, out + 32, doubleFromCell(cell)).ptr - m_buffer.data());
        return;
    }
    case CellKind::String: break;
    }
    const unsigned char* units = nullptr;
    const int n = stringCellUnits(cell, &units);
    text(units, n);
}

// UTF-8 of the units, quoted when a reader would otherwise split, join or
// take it for missing. A surrogate without its partner becomes U+FFFD.
void CsvWriter::text(const unsigned char* units, int count) {
    // At most three bytes a unit, a doubled quote included, and two quotes.
    char* const start = room(3 * static_cast<size_t>(count) + 2);
    char* o = start;
    bool quote = count == 0;
    for (int i = 0; i < count; ++i) {
        uint32_t u = loadUnit(units + 2 * i);
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            quote |= m_quote[u];
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            const uint32_t next = i + 1 < count ? loadUnit(units + 2 * (i + 1)) : 0;
            if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                u = 0xFFFD;
            }
        }
        if (u < 0x800) {
            o[0] = static_cast<char>(0xC0 | (u >> 6));
            o[1] = static_cast<char>(0x80 | (u & 0x3F));
            o += 2;
        } else if (u < 0x10000) {
            o[0] = static_cast<char>(0xE0 | (u >> 12));
            o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (u & 0x3F));
            o += 3;
        } else {
            o[0] = static_cast<char>(0xF0 | (u >> 18));
            o[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            o[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            o[3] = static_cast<char>(0x80 | (u & 0x3F));
            o += 4;
        }
    }
    if (quote) {
        // Rare: rewritten in place from the back, quotes doubled.
        const size_t len = static_cast<size_t>(o - start);
        size_t quotes = 0;
        for (size_t k = 0; k < len; ++k) quotes += start[k] == '"';
        char* w = start + len + quotes + 2;
        o = w;
        *--w = '"';
        for (size_t k = len; k-- > 0;) {
            *--w = start[k];
            if (start[k] == '"') *--w = '"';
        }
        *--w = '"';
    }
    m_used = static_cast<size_t>(o - m_buffer.data());
}
