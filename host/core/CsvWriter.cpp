#include "CsvWriter.h"

#include "OneRow.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;
// Buffers in existence: the one being filled, the one being written, two
// waiting.
constexpr int kBuffers = 4;

} // namespace

CsvWriter::CsvWriter(ByteSink* sink, const CsvWriterOptions& options)
    : m_sink(sink), m_options(options), m_format(options.delimiter, options.crlf) {
    for (int i = 0; i < kBuffers; ++i) {
        m_pool.push_back(std::make_unique<ByteBuffer>());
        m_pool.back()->reserve(kFlushBytes + 64 * 1024);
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

bool CsvWriter::take() {
    return m_filling || m_free.pop(m_filling);
}

void CsvWriter::putRow(const OneRow& row) {
    if (!take()) return;
    if (!m_headerDone) {
        m_headerDone = true;
        if (m_options.header) m_format.header(*m_filling, row.columnNames());
    }
    m_format.row(*m_filling, row.cells(), row.numberOfColumns());
    ++m_rows;
    if (m_filling->size() >= kFlushBytes) ship();
}

void CsvWriter::putHeader(const QStringList& names) {
    if (m_headerDone || !take()) return;
    m_headerDone = true;
    if (m_options.header) m_format.header(*m_filling, names);
}

void CsvWriter::ship() {
    ByteBuffer* b = m_filling;
    m_filling = nullptr;
    if (!m_ready.push(b)) return;
    ++m_shipped;
}

void CsvWriter::drain() {
    std::unique_lock<std::mutex> lock(m_doneMutex);
    m_doneChanged.wait(lock, [&] { return m_done == m_shipped; });
}

bool CsvWriter::flush() {
    drain();
    if (failed()) return false;
    if (!m_filling || m_filling->size() == 0) return true;
    const bool ok = write(*m_filling);
    m_filling->clear();
    return ok;
}

void CsvWriter::run() {
    for (;;) {
        ByteBuffer* b = nullptr;
        if (!m_ready.pop(b)) return;
        if (!failed()) write(*b);
        b->clear();
        m_free.push(b);
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            ++m_done;
        }
        m_doneChanged.notify_all();
    }
}

bool CsvWriter::write(const ByteBuffer& bytes) {
    if (!m_sink->write(bytes.data(), bytes.size())) {
        m_error = QString::fromLocal8Bit(m_sink->error().c_str());
        m_failed.store(true, std::memory_order_release);
        return false;
    }
    return true;
}
