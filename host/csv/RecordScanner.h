// Where a CSV text can be cut into parts that parse alone: just after the
// line end of a record, outside quotes. CR, LF and CR LF end a record (CR LF
// once); a quoted field may hold line breaks, and "" inside quotes is a quote.
// The scan looks at bytes only (no cells), 64 at a time, and keeps its state
// from one buffer to the next, so a text of any size goes through in pieces.
//
// It also counts what the CSV reader counts: physical lines (every CR, and
// every LF not after a CR, inside quotes too) and rows (records that hold
// something; an empty line is a row only in a table of one column).
//
// The text is taken as well-formed: a quote inside an unquoted field, which
// the reader refuses, can put later cuts anywhere. Every cut before that
// quote is right, so a run stops there with the reader's own error.
#pragma once

#include <cstddef>
#include <cstdint>

class RecordScanner {
public:
    struct Cut {
        size_t consumed = 0;  // bytes of this piece taken: the cut, or all it could
        bool found = false;   // a record end lies at consumed
        uint64_t lines = 0;   // physical lines ended before consumed, from the start
        uint64_t rows = 0;    // rows ended before consumed, from the start
    };

    // blankLinesAreRows: the table has one column.
    explicit RecordScanner(bool blankLinesAreRows = false);

    // Scans data[0..size) from where the last scan stopped and finds the
    // first record end at offset >= wanted in data (wanted 0: the first one).
    // Without one, takes what it can: all of data, or all but a CR at its end
    // when !atEnd (whether an LF follows decides where that record ends); the
    // next call then starts with the bytes not consumed.
    Cut scan(const char* data, size_t size, size_t wanted, bool atEnd);

    // Rows so far, a last record without a line end counted (at the end of
    // the text).
    uint64_t rowsAtEnd() const { return m_rows + (m_afterContent ? 1 : 0); }
    bool inQuotes() const { return m_inQuotes; }

private:
    Cut scanBytes(const char* data, size_t size, size_t from, size_t wanted, bool atEnd);

    bool m_blankRows;
    bool m_inQuotes = false;
    bool m_afterCr = false;      // the last byte was a CR (an LF after it ends no line)
    bool m_afterContent = false; // the last byte belongs to a record (is not one's line end)
    uint64_t m_lines = 0;
    uint64_t m_rows = 0;
};

// The header: the first record that holds something (blank lines before it
// are skipped, as the reader does). Returns the offset after its line end, or
// 0 when data holds no complete header; *columns is its field count and
// *lines the physical lines up to its end.
size_t findHeaderEnd(const char* data, size_t size, bool atEnd, char delimiter, int* columns, uint64_t* lines);
