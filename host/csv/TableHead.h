// The start of a table, read no further than its first rows: what the edit
// window previews. The file is opened as `pelorium run` opens it (gzip and
// zstd by their first bytes, a UTF-8 byte-order mark left out), so a table of
// any size, compressed or not, gives its first rows at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource;

struct TableHead {
    // The header and the first rows, decompressed, without the byte-order
    // mark: a table of its own that a run reads as it reads the whole.
    std::string bytes;
    uint64_t rows = 0;        // data rows in bytes
    bool byteOrderMark = false;
    bool complete = false;    // bytes hold the whole table
    std::string error;        // why it cannot be read ("cannot open: REASON")
};

// Cuts are looked for in bytes only (RecordScanner), as a run cuts a table;
// a record longer than maxBytes ends the head before it.
constexpr size_t kTableHeadMaxBytes = size_t(16) << 20;

// The header and up to `rows` rows of the table at path; the fields are
// separated by delimiter. False with head->error.
bool readTableHead(const std::string& path, char delimiter, uint64_t rows, TableHead* head,
                   size_t maxBytes = kTableHeadMaxBytes);
// The same from a stream opened by the caller.
bool readTableHead(ByteSource& source, char delimiter, uint64_t rows, TableHead* head,
                   size_t maxBytes = kTableHeadMaxBytes);
