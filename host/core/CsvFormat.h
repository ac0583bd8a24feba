// Rows of cells as CSV text: RFC 4180 quoting, UTF-8; a missing value is
// written as nothing and an empty text as "". Integer cells in decimal,
// double cells in the shortest form that reads back to the same value.
// One implementation for the streaming writer and the run engine's chunks.
#pragma once

#include <QStringList>
#include <cstddef>
#include <vector>

// Bytes appended at the end; grows, keeps its memory when cleared.
class ByteBuffer {
public:
    // At least `bytes` writable bytes at the end.
    char* room(size_t bytes) {
        if (m_data.size() - m_used < bytes) grow(bytes);
        return m_data.data() + m_used;
    }
    // The bytes up to end (inside the last room()) are taken.
    void take(char* end) { m_used = static_cast<size_t>(end - m_data.data()); }
    void put(char c) {
        *room(1) = c;
        ++m_used;
    }

    const char* data() const { return m_data.data(); }
    size_t size() const { return m_used; }
    size_t capacity() const { return m_data.size(); }
    void clear() { m_used = 0; }
    // Keeps the first bytes only.
    void truncate(size_t size) {
        if (size < m_used) m_used = size;
    }
    // Gives the memory back.
    void release() {
        std::vector<char>().swap(m_data);
        m_used = 0;
    }
    void reserve(size_t bytes) {
        if (m_data.size() < bytes) m_data.resize(bytes);
    }

private:
    void grow(size_t bytes);

    std::vector<char> m_data;
    size_t m_used = 0;
};

class CsvFormat {
public:
    // The header line.
    static void header(ByteBuffer& out, const QStringList& names);
    // One line of n cells.
    static void row(ByteBuffer& out, const unsigned char* const* cells, int n);
};
