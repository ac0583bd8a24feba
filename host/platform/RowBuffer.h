// An arena for the cells of rows: grows in chunks, never moves a block it
// handed out, and allocates nothing per alloc once its chunks are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RowBuffer {
public:
    // chunkSize 0 or less takes the default chunk size.
    explicit RowBuffer(int chunkSize);
    ~RowBuffer();
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    // A block of at least `bytes` writable bytes, valid until the next reset.
    // Not aligned. Returns null only for a negative size.
    unsigned char* alloc(int bytes) {
        // Inline: a row takes several blocks, almost always from the chunk
        // being filled.
        if (bytes >= 0 && m_next && static_cast<size_t>(m_end - m_next) >= static_cast<size_t>(bytes)) {
            unsigned char* block = m_next;
            m_next += bytes;
            return block;
        }
        return allocSlow(bytes);
    }

    // Forgets every block; keeps the chunks for reuse.
    void reset();

    // Forgets every block and frees chunks: keepBytes -1 keeps the first
    // chunk only, 0 frees all, more keeps chunks up to that capacity.
    void deepReset(int keepBytes);

    size_t capacity() const;

private:
    struct Chunk {
        unsigned char* data;
        size_t size;
    };
    bool nextChunk(size_t bytes);
    unsigned char* allocSlow(int bytes);

    std::vector<Chunk> m_chunks;
    size_t m_current = 0; // index of the chunk being filled
    unsigned char* m_next = nullptr;
    unsigned char* m_end = nullptr;
    size_t m_chunkSize;
};

// Bytes to ask for a cell of `count` code units: the largest prefix, the units
// and one NUL unit.
int memConsumptionInByte(int count);

// An integer cell (see Cells.h) holding value, taken from buffer.
unsigned char* bytesFromInt64(RowBuffer& buffer, int64_t value);
