// The places where a CSV file can be cut into parts that are run alone: the
// header's end, then record ends at or after every multiple of a part size
// past it, then the file's end. Reads the file in large blocks and looks at
// bytes only (RecordScanner), so it goes at about the speed of memory.
//
// Each cut comes with the data rows and the physical lines before it, which
// a part's run needs to number its rows and lines as the whole run does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/csv/CsvRecordParser.h"

struct TableCut {
    uint64_t offset = 0; // bytes of the file before the cut
    uint64_t rows = 0;   // data rows before it (the header is no row)
    uint64_t lines = 0;  // physical lines ended before it
};

// A header is a record: as long as any reader of tables holds.
constexpr uint64_t kMaxHeaderBytes = kMaxRecordBytes;

enum class CutEnd {
    Done,
    NoHeader,     // the file holds no header line
    OpenHeader,   // the header's quote is never closed
    LongHeader,   // no header end in the first kMaxHeaderBytes
    Compressed,   // gzip or zstd bytes: offsets in them mean nothing
    ReadError,    // error: the system's reason
    Changed,      // the file grew or shrank while it was read
    Stopped,      // the callback said so
};

struct CutResult {
    CutEnd end = CutEnd::Done;
    std::string error;       // the system's reason for ReadError
    const char* format = ""; // "gzip" or "zstd" for Compressed
    int columns = 0;
};

// How big the parts are: partSize bytes each, or the bytes after the header
// shared out among parts (one of the two > 0).
struct CutPlan {
    uint64_t partSize = 0;
    uint64_t parts = 0;
};

// Cuts the file open on fd (a regular file, read from its start). onCut gets,
// in order: the header's end (rows 0), each cut, and the file's end with
// every row; it returns false to stop. Cuts lie at the first record end at or
// after each multiple of the part size past the header, so a record longer
// than a part takes the cuts it covers with it. A one-column table counts
// blank lines as rows.
CutResult cutTable(int fd, const CutPlan& plan, char delimiter, const std::function<bool(const TableCut&)>& onCut);
