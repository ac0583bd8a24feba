#include "host/csv/TableHead.h"

#include <memory>

#include "host/base/ByteStream.h"
#include "host/base/FileStreams.h"
#include "host/csv/RecordScanner.h"

namespace {

// Most heads fit in the first read; a table of long rows takes a few.
constexpr size_t kReadSize = 64 * 1024;

// Appends the next bytes of source; false at its end or on failure.
bool readMore(ByteSource& source, std::string& bytes, bool* failed) {
    const size_t had = bytes.size();
    bytes.resize(had + kReadSize);
    const long n = source.read(&bytes[had], kReadSize);
    bytes.resize(had + static_cast<size_t>(n > 0 ? n : 0));
    *failed = n < 0;
    return n > 0;
}

bool readFailed(const ByteSource& source, TableHead* head) {
    head->error = source.damaged() ? source.error() : "read error: " + source.error();
    return false;
}

} // namespace

bool readTableHead(ByteSource& source, char delimiter, uint64_t rows, TableHead* head, size_t maxBytes) {
    std::string& bytes = head->bytes;
    bytes.clear();
    head->rows = 0;
    head->complete = false;
    bool atEnd = false, failed = false;
    // The header first: it tells whether blank lines are rows (one column).
    size_t headerEnd = 0;
    int columns = 0;
    uint64_t lines = 0;
    while ((headerEnd = findHeaderEnd(bytes.data(), bytes.size(), atEnd, delimiter, &columns, &lines)) == 0) {
        if (atEnd || bytes.size() >= maxBytes) break;
        atEnd = !readMore(source, bytes, &failed);
        if (failed) return readFailed(source, head);
    }
    if (headerEnd == 0) {
        // No header, or one that is never closed: the run says what is wrong.
        head->complete = atEnd;
        return true;
    }
    RecordScanner scanner(columns == 1);
    size_t end = headerEnd; // after the last whole record taken
    size_t scanned = headerEnd;
    while (head->rows < rows) {
        const RecordScanner::Cut cut = scanner.scan(bytes.data() + scanned, bytes.size() - scanned, 0, atEnd);
        scanned += cut.consumed;
        if (cut.found) {
            end = scanned;
            head->rows = cut.rows;
            continue;
        }
        if (atEnd) {
            // A last record without a line end.
            end = bytes.size();
            head->rows = scanner.rowsAtEnd();
            break;
        }
        if (bytes.size() >= maxBytes) break;
        atEnd = !readMore(source, bytes, &failed);
        if (failed) return readFailed(source, head);
    }
    // Whether anything follows: one more read tells, when nothing is left over.
    if (!atEnd && end == bytes.size()) {
        atEnd = !readMore(source, bytes, &failed);
        if (failed) atEnd = false;
    }
    head->complete = atEnd && end == bytes.size();
    bytes.resize(end);
    return true;
}

bool readTableHead(const std::string& path, char delimiter, uint64_t rows, TableHead* head, size_t maxBytes) {
    std::string reason;
    std::unique_ptr<ByteSource> source = openInput(path, &reason);
    if (!source) {
        head->error = "cannot open: " + reason;
        return false;
    }
    head->byteOrderMark = source->hadByteOrderMark();
    return readTableHead(*source, delimiter, rows, head, maxBytes);
}
