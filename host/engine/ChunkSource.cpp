#include "host/engine/ChunkSource.h"

#include "host/csv/CsvReader.h"

namespace {

constexpr size_t kReadBytes = 64 * 1024;
// Past this size without a record end, the bytes are checked for a
// malformed record.
constexpr size_t kProbeBytes = 8 * 1024 * 1024;

} // namespace

ChunkSource::ChunkSource(const std::string& bytes, ByteSource& source, qint64 line, const QString& displayName,
                         char delimiter)
    : m_source(source), m_display(displayName), m_delimiter(delimiter), m_carry(bytes.begin(), bytes.end()),
      m_startLine(line) {}

bool ChunkSource::next(Chunk& chunk, size_t target) {
    chunk.input.clear();
    chunk.last = false;
    chunk.cutShort = false;
    chunk.readError.clear();
    if (m_done) return false;
    ByteBuffer& buf = chunk.input;
    if (!m_carry.empty()) {
        char* at = buf.room(m_carry.size());
        std::copy(m_carry.begin(), m_carry.end(), at);
        buf.take(at + m_carry.size());
        m_carry.clear();
    }
    chunk.firstLine = m_startLine + static_cast<qint64>(m_linesAtCut);
    size_t scanned = 0; // bytes of buf the scanner has consumed
    size_t probed = 0;  // bytes of buf the probe has seen
    for (;;) {
        if (buf.size() > scanned || m_eof) {
            const size_t wanted = target > scanned ? target - scanned : 0;
            const RecordScanner::Cut cut = m_scanner.scan(buf.data() + scanned, buf.size() - scanned, wanted, m_eof);
            if (cut.found) {
                const size_t end = scanned + cut.consumed;
                m_carry.assign(buf.data() + end, buf.data() + buf.size());
                buf.truncate(end);
                m_linesAtCut = cut.lines;
                m_probe.reset();
                return true;
            }
            scanned += cut.consumed;
        }
        if (m_eof) {
            m_done = true;
            chunk.last = true;
            return buf.size() > 0;
        }
        // No record end past the target: the record there is longer than
        // this. The parser meets it too and says so; nothing more is held.
        if (scanned > target + kMaxRecordBytes) {
            chunk.cutShort = true;
            m_done = true;
            return true;
        }
        if (buf.size() >= kProbeBytes) {
            if (!m_probe) m_probe = std::make_unique<CsvSyntaxCheck>(m_delimiter);
            const bool wellFormed = m_probe->take(buf.data() + probed, buf.size() - probed);
            probed = buf.size();
            if (!wellFormed) {
                // The parser stops at the same byte; nothing after it counts.
                chunk.cutShort = true;
                m_done = true;
                return true;
            }
        }
        const size_t want = target + kReadBytes > buf.size() + kReadBytes ? target + kReadBytes - buf.size() : kReadBytes;
        const long n = m_source.read(buf.room(want), want);
        if (n < 0) {
            // The records read in full before the failure are rows; the
            // parser leaves the one it cut short (the chunk is not the last).
            chunk.readError = readFailure(m_display, m_source);
            m_done = true;
            return true;
        }
        if (n == 0) {
            m_eof = true;
            continue;
        }
        buf.added(static_cast<size_t>(n));
    }
}
