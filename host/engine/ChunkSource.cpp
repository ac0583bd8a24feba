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

// The chunk starts with the bytes read past the last cut; false when the
// text is done.
bool ChunkSource::start(Chunk& chunk) {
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
    return true;
}

// The scanner over the bytes it has not seen: true at a record end past the
// target, where the chunk is cut (the rest is held for the next one).
bool ChunkSource::cut(ByteBuffer& buf, size_t target, size_t* scanned) {
    if (buf.size() <= *scanned && !m_eof) return false;
    const size_t wanted = target > *scanned ? target - *scanned : 0;
    const RecordScanner::Cut found = m_scanner.scan(buf.data() + *scanned, buf.size() - *scanned, wanted, m_eof);
    if (!found.found) {
        *scanned += found.consumed;
        return false;
    }
    const size_t end = *scanned + found.consumed;
    m_carry.assign(buf.data() + end, buf.data() + buf.size());
    buf.truncate(end);
    m_linesAtCut = found.lines;
    m_probe.reset();
    return true;
}

// No record end past the target: a record longer than a record may be, or
// one that cannot be well formed. The parser meets it too and says so;
// nothing more is held.
bool ChunkSource::cutShort(const ByteBuffer& buf, size_t target, size_t scanned, size_t* probed) {
    if (scanned > target + kMaxRecordBytes) return true;
    if (buf.size() < kProbeBytes) return false;
    if (!m_probe) m_probe = std::make_unique<CsvSyntaxCheck>(m_delimiter);
    const bool wellFormed = m_probe->take(buf.data() + *probed, buf.size() - *probed);
    *probed = buf.size();
    // The parser stops at the same byte; nothing after it counts.
    return !wellFormed;
}

// More bytes for the chunk; false when the source failed (said in it).
bool ChunkSource::readMore(Chunk& chunk, size_t target) {
    ByteBuffer& buf = chunk.input;
    const size_t want = target + kReadBytes > buf.size() + kReadBytes ? target + kReadBytes - buf.size() : kReadBytes;
    const long n = m_source.read(buf.room(want), want);
    if (n < 0) {
        // The records read in full before the failure are rows; the parser
        // leaves the one it cut short (the chunk is not the last).
        chunk.readError = readFailure(m_display, m_source);
        return false;
    }
    if (n == 0)
        m_eof = true;
    else
        buf.added(static_cast<size_t>(n));
    return true;
}

bool ChunkSource::next(Chunk& chunk, size_t target) {
    if (!start(chunk)) return false;
    ByteBuffer& buf = chunk.input;
    size_t scanned = 0; // bytes of buf the scanner has consumed
    size_t probed = 0;  // bytes of buf the probe has seen
    for (;;) {
        if (cut(buf, target, &scanned)) return true;
        if (m_eof) {
            m_done = true;
            chunk.last = true;
            return buf.size() > 0;
        }
        if (cutShort(buf, target, scanned, &probed)) {
            chunk.cutShort = true;
            m_done = true;
            return true;
        }
        if (!readMore(chunk, target)) {
            m_done = true;
            return true;
        }
    }
}
