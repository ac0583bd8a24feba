#include "host/csv/TableCutter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/base/ByteStream.h"
#include "host/base/Compression.h"
#include "host/csv/RecordScanner.h"

namespace {

// Large enough that a read costs little next to the scan of its bytes, small
// enough to stay in the cache between the copy and the scan.
constexpr size_t kBlock = size_t(256) << 10;
// A header is held whole; a file that is not a table (an opening quote near
// its start) must not be read into memory looking for its end.
constexpr size_t kMaxHeader = static_cast<size_t>(kMaxHeaderBytes);

class BlockReader {
public:
    explicit BlockReader(int fd) : m_fd(fd), m_buffer(kBlock) {}

    // More bytes after the ones held; the buffer grows when they fill it.
    bool fill() {
        if (m_have == m_buffer.size()) m_buffer.resize(m_buffer.size() * 2);
        for (;;) {
            const ssize_t n = ::read(m_fd, m_buffer.data() + m_have, m_buffer.size() - m_have);
            if (n > 0) {
                m_have += static_cast<size_t>(n);
                return true;
            }
            if (n == 0) {
                m_eof = true;
                return true;
            }
            if (errno != EINTR) {
                m_error = systemReason(errno);
                return false;
            }
        }
    }

    // Drops the bytes before keep; what is left moves to the front.
    void drop(size_t keep) {
        std::memmove(m_buffer.data(), m_buffer.data() + keep, m_have - keep);
        m_base += keep;
        m_have -= keep;
    }

    const char* data() const { return m_buffer.data(); }
    size_t have() const { return m_have; }
    uint64_t base() const { return m_base; } // file offset of data()[0]
    bool eof() const { return m_eof; }
    const std::string& error() const { return m_error; }

private:
    int m_fd;
    std::vector<char> m_buffer;
    size_t m_have = 0;
    uint64_t m_base = 0;
    bool m_eof = false;
    std::string m_error;
};

// The first multiple of partSize past start that lies after offset.
uint64_t nextTarget(uint64_t start, uint64_t partSize, uint64_t offset) {
    return start + ((offset - start) / partSize + 1) * partSize;
}

// Only line ends: no header line.
bool blank(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] != '\r' && data[i] != '\n') return false;
    return true;
}

uint64_t partSizeOf(const CutPlan& plan, uint64_t body) {
    uint64_t partSize = plan.partSize;
    if (partSize == 0) partSize = plan.parts > 0 ? (body + plan.parts - 1) / plan.parts : body;
    return partSize == 0 ? 1 : partSize;
}

// One table's cutting, in steps that each return false once the result is
// known.
class Cutter {
public:
    Cutter(int fd, uint64_t fileSize, const std::function<bool(const TableCut&)>& onCut)
        : m_in(fd), m_fileSize(fileSize), m_onCut(onCut) {}
    bool plain();
    bool header(char delimiter);
    bool body(const CutPlan& plan);

    CutResult result;

private:
    bool failed() {
        result.end = CutEnd::ReadError;
        result.error = m_in.error();
        return false;
    }
    bool cutAt(const TableCut& cut) {
        if (m_onCut(cut)) return true;
        result.end = CutEnd::Stopped;
        return false;
    }
    // The bytes from at that the scan may pass before it looks for a record end.
    size_t wanted(uint64_t target, uint64_t at) const {
        if (target >= m_fileSize) return std::numeric_limits<size_t>::max();
        return target > at ? static_cast<size_t>(target - at) : 0;
    }

    BlockReader m_in;
    const uint64_t m_fileSize;
    const std::function<bool(const TableCut&)>& m_onCut;
    size_t m_headerEnd = 0;
    uint64_t m_headerLines = 0;
};

bool Cutter::plain() {
    while (!m_in.eof() && m_in.have() < 4)
        if (!m_in.fill()) return failed();
    // Known as `pelorium run` knows it.
    const Compression kind = compressionOfBytes(reinterpret_cast<const unsigned char*>(m_in.data()), m_in.have());
    if (kind == Compression::None) return true;
    result.end = CutEnd::Compressed;
    result.format = compressionName(kind);
    return false;
}

bool Cutter::header(char delimiter) {
    for (;;) {
        m_headerEnd = findHeaderEnd(m_in.data(), m_in.have(), m_in.eof(), delimiter, &result.columns, &m_headerLines);
        if (m_headerEnd > 0 || m_in.eof()) break;
        if (m_in.have() >= kMaxHeader) {
            result.end = CutEnd::LongHeader;
            return false;
        }
        if (!m_in.fill()) return failed();
    }
    if (m_headerEnd == 0) {
        result.end = blank(m_in.data(), m_in.have()) ? CutEnd::NoHeader : CutEnd::OpenHeader;
        return false;
    }
    return cutAt(TableCut{m_headerEnd, 0, m_headerLines});
}

bool Cutter::body(const CutPlan& plan) {
    const uint64_t partSize = partSizeOf(plan, m_fileSize > m_headerEnd ? m_fileSize - m_headerEnd : 0);
    RecordScanner scanner(result.columns == 1);
    uint64_t target = nextTarget(m_headerEnd, partSize, m_headerEnd);
    uint64_t lines = 0;
    size_t pos = m_headerEnd;
    for (;;) {
        const uint64_t at = m_in.base() + pos;
        const RecordScanner::Cut cut = scanner.scan(m_in.data() + pos, m_in.have() - pos, wanted(target, at), m_in.eof());
        pos += cut.consumed;
        lines = cut.lines;
        if (cut.found) {
            const uint64_t offset = at + cut.consumed;
            // A record end at the file's end is the last line, given below.
            if (offset < m_fileSize && !cutAt(TableCut{offset, cut.rows, m_headerLines + cut.lines})) return false;
            target = nextTarget(m_headerEnd, partSize, offset);
            continue;
        }
        if (m_in.eof()) break;
        m_in.drop(pos);
        pos = 0;
        if (!m_in.fill()) return failed();
    }
    if (m_in.base() + m_in.have() != m_fileSize) {
        result.end = CutEnd::Changed;
        return false;
    }
    return cutAt(TableCut{m_fileSize, scanner.rowsAtEnd(), m_headerLines + lines});
}

} // namespace

CutResult cutTable(int fd, const CutPlan& plan, char delimiter, const std::function<bool(const TableCut&)>& onCut) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CutResult result;
        result.end = CutEnd::ReadError;
        result.error = systemReason(errno);
        return result;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Cutter cutter(fd, static_cast<uint64_t>(st.st_size), onCut);
    if (cutter.plain() && cutter.header(delimiter)) cutter.body(plan);
    return cutter.result;
}
