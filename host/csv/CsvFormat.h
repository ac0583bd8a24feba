// Rows of cells as CSV text: RFC 4180 quoting, UTF-8; a missing value is
// written as nothing and an empty text as "". Integer cells in decimal,
// double cells in the shortest form that reads back to the same value.
// One implementation for every table the host writes.
#pragma once

#include <QStringList>
#include <cstddef>
#include <cstdlib>

class RowBuffer;

// Bytes appended at the end; grows, keeps its memory when cleared. Memory
// it has not written to yet is not touched (no zero fill), so a buffer sized
// for the worst case costs only what it holds.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(m_data); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // At least `bytes` writable bytes at the end.
    char* room(size_t bytes) {
        if (m_capacity - m_used < bytes) grow(bytes);
        return m_data + m_used;
    }
    // The bytes up to end (inside the last room()) are taken.
    void take(char* end) { m_used = static_cast<size_t>(end - m_data); }
    // n more bytes (written into the last room()) are taken.
    void added(size_t n) { m_used += n; }
    void put(char c) {
        *room(1) = c;
        ++m_used;
    }

    const char* data() const { return m_data; }
    size_t size() const { return m_used; }
    size_t capacity() const { return m_capacity; }
    void clear() { m_used = 0; }
    // Keeps the first bytes only.
    void truncate(size_t size) {
        if (size < m_used) m_used = size;
    }
    // Gives the memory back.
    void release() {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = m_used = 0;
    }
    void reserve(size_t bytes) {
        if (m_capacity < bytes) grow(bytes - m_used);
    }

private:
    void grow(size_t bytes);

    char* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

// The cell a reader makes of this cell's CSV text, read back as text: the
// cell itself, or, for a number, its decimal text, for text kept as UTF-8,
// that text, for text with a surrogate without its partner, the text with
// U+FFFD in its place (as written). New cells come from buffer. What one
// action of a flow hands the next, as the pipe of two runs hands it.
const unsigned char* cellAsReadBack(const unsigned char* cell, RowBuffer& buffer);

class CsvFormat {
public:
    // delimiter: the byte between fields; fields that hold it are quoted.
    // crlf: lines end with CR LF (as spreadsheets write them), else LF.
    explicit CsvFormat(char delimiter = ',', bool crlf = false);

    // The header line.
    void header(ByteBuffer& out, const QStringList& names) const;
    // One line of n cells.
    void row(ByteBuffer& out, const unsigned char* const* cells, int n) const;

private:
    void field(ByteBuffer& out, const unsigned char* cell) const;
    void text(ByteBuffer& out, const unsigned char* units, int count) const;
    void utf8Text(ByteBuffer& out, const unsigned char* bytes, size_t len) const;

    void lineEnd(ByteBuffer& out) const {
        if (m_crlf) out.put('\r');
        out.put('\n');
    }

    char m_delimiter;
    bool m_crlf;
    bool m_quote[256] = {}; // bytes that a reader would take for a separator or a quote
};
