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

} // namespace

CutResult cutTable(int fd, const CutPlan& plan, char delimiter, const std::function<bool(const TableCut&)>& onCut) {
    CutResult result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.end = CutEnd::ReadError;
        result.error = systemReason(errno);
        return result;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    BlockReader in(fd);
    auto failed = [&]() {
        result.end = CutEnd::ReadError;
        result.error = in.error();
        return result;
    };

    while (!in.eof() && in.have() < 4)
        if (!in.fill()) return failed();
    // Known as `pelorium run` knows it.
    const Compression kind = compressionOfBytes(reinterpret_cast<const unsigned char*>(in.data()), in.have());
    if (kind != Compression::None) {
        result.end = CutEnd::Compressed;
        result.format = compressionName(kind);
        return result;
    }

    size_t headerEnd = 0;
    uint64_t headerLines = 0;
    for (;;) {
        headerEnd = findHeaderEnd(in.data(), in.have(), in.eof(), delimiter, &result.columns, &headerLines);
        if (headerEnd > 0 || in.eof()) break;
        if (in.have() >= kMaxHeader) {
            result.end = CutEnd::LongHeader;
            return result;
        }
        if (!in.fill()) return failed();
    }
    if (headerEnd == 0) {
        bool blank = true;
        for (size_t i = 0; i < in.have() && blank; ++i) blank = in.data()[i] == '\r' || in.data()[i] == '\n';
        result.end = blank ? CutEnd::NoHeader : CutEnd::OpenHeader;
        return result;
    }
    if (!onCut(TableCut{headerEnd, 0, headerLines})) {
        result.end = CutEnd::Stopped;
        return result;
    }

    const uint64_t body = fileSize > headerEnd ? fileSize - headerEnd : 0;
    uint64_t partSize = plan.partSize;
    if (partSize == 0) partSize = plan.parts > 0 ? (body + plan.parts - 1) / plan.parts : body;
    if (partSize == 0) partSize = 1;

    RecordScanner scanner(result.columns == 1);
    uint64_t target = nextTarget(headerEnd, partSize, headerEnd);
    uint64_t lines = 0;
    size_t pos = headerEnd;
    for (;;) {
        const uint64_t at = in.base() + pos;
        const size_t wanted = target >= fileSize ? std::numeric_limits<size_t>::max()
                                                 : (target > at ? static_cast<size_t>(target - at) : 0);
        const RecordScanner::Cut cut = scanner.scan(in.data() + pos, in.have() - pos, wanted, in.eof());
        pos += cut.consumed;
        lines = cut.lines;
        if (cut.found) {
            const uint64_t offset = at + cut.consumed;
            // A record end at the file's end is the last line, given below.
            if (offset < fileSize && !onCut(TableCut{offset, cut.rows, headerLines + cut.lines})) {
                result.end = CutEnd::Stopped;
                return result;
            }
            target = nextTarget(headerEnd, partSize, offset);
            continue;
        }
        if (in.eof()) break;
        in.drop(pos);
        pos = 0;
        if (!in.fill()) return failed();
    }
    if (in.base() + in.have() != fileSize) {
        result.end = CutEnd::Changed;
        return result;
    }
    if (!onCut(TableCut{fileSize, scanner.rowsAtEnd(), headerLines + lines})) result.end = CutEnd::Stopped;
    return result;
}
