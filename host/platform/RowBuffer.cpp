#include "host/platform/RowBuffer.h"

#include <cstdlib>
#include <new>

#include "host/platform/Cells.h"

namespace {
constexpr size_t kDefaultChunk = 64 * 1024;
}

RowBuffer::RowBuffer(int chunkSize)
    : m_chunkSize(chunkSize > 0 ? static_cast<size_t>(chunkSize) : kDefaultChunk) {}

RowBuffer::~RowBuffer() {
    deepReset(0);
}

unsigned char* RowBuffer::allocSlow(int bytes) {
    if (bytes < 0) return nullptr;
    const size_t n = static_cast<size_t>(bytes);
    if ((!m_next || static_cast<size_t>(m_end - m_next) < n) && !nextChunk(n)) throw std::bad_alloc();
    unsigned char* block = m_next;
    m_next += n;
    return block;
}

// Moves to the next chunk that holds `bytes`, making one when none is left.
// A chunk too small for the request is skipped, not freed: its earlier blocks
// may still be in use.
bool RowBuffer::nextChunk(size_t bytes) {
    size_t i = m_chunks.empty() ? 0 : m_current + 1;
    while (i < m_chunks.size() && m_chunks[i].size < bytes) ++i;
    if (i == m_chunks.size()) {
        const size_t size = bytes > m_chunkSize ? bytes : m_chunkSize;
        auto* data = static_cast<unsigned char*>(std::malloc(size));
        if (!data) return false;
        m_chunks.push_back({data, size});
        i = m_chunks.size() - 1;
    } else if (i != m_current + 1 && !m_chunks.empty()) {
        // Keep the chunks in fill order so reset() walks them front to back.
        Chunk c = m_chunks[i];
        m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(i));
        m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(m_current + 1), c);
        i = m_current + 1;
    }
    m_current = i;
    m_next = m_chunks[i].data;
    m_end = m_next + m_chunks[i].size;
    return true;
}

void RowBuffer::reset() {
    if (m_chunks.empty()) return;
    m_current = 0;
    m_next = m_chunks[0].data;
    m_end = m_next + m_chunks[0].size;
}

void RowBuffer::deepReset(int keepBytes) {
    size_t keep = 0;
    if (keepBytes < 0) {
        // The first chunk, unless a large value made it oversized.
        keep = !m_chunks.empty() && m_chunks[0].size <= m_chunkSize ? 1 : 0;
    } else {
        size_t kept = 0;
        while (keep < m_chunks.size() && kept < static_cast<size_t>(keepBytes)) kept += m_chunks[keep++].size;
    }
    for (size_t i = keep; i < m_chunks.size(); ++i) std::free(m_chunks[i].data);
    m_chunks.resize(keep);
    m_next = m_end = nullptr;
    m_current = 0;
    reset();
}

size_t RowBuffer::capacity() const {
    size_t total = 0;
    for (const Chunk& c : m_chunks) total += c.size;
    return total;
}

int memConsumptionInByte(int count) {
    return count < 0 ? 0 : 4 + 2 * count + 2;
}

unsigned char* bytesFromInt64(RowBuffer& buffer, int64_t value) {
    unsigned char* cell = buffer.alloc(kIntCellSize);
    writeIntCell(cell, value);
    return cell;
}
