#include "host/csv/RecordScanner.h"

#include <emmintrin.h>

namespace {

// Bit i set where block[i] == c.
inline uint64_t byteMask(const __m128i b[4], char c) {
    const __m128i v = _mm_set1_epi8(c);
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k)
        m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b[k], v)))) << (16 * k);
    return m;
}

// Bit i: the parity of the bits 0..i of x.
inline uint64_t prefixXor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

inline int popcount(uint64_t x) {
    return __builtin_popcountll(x);
}

} // namespace

RecordScanner::RecordScanner(bool blankLinesAreRows) : m_blankRows(blankLinesAreRows) {}

// Counting the bits of the masks is most of the work: with the POPCNT
// instruction where the CPU has it. (Not under ThreadSanitizer, which is not
// ready when the loader picks the clone.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
RecordScanner::Cut RecordScanner::scan(const char* data, size_t size, size_t wanted, bool atEnd) {
    size_t p = 0;
    // Whole blocks that hold no wanted cut go through 64 bytes at a time.
    // One byte beyond the block must be there: a CR's record ends after it
    // or after the LF that follows.
    while (p + 64 < size) {
        __m128i b[4];
        for (int k = 0; k < 4; ++k) b[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 16 * k));
        const uint64_t q = byteMask(b, '"');
        const uint64_t n = byteMask(b, '\n');
        const uint64_t r = byteMask(b, '\r');
        const uint64_t inside = prefixXor(q) ^ (m_inQuotes ? ~uint64_t(0) : 0);
        const uint64_t afterCr = (r << 1) | (m_afterCr ? 1 : 0);
        const uint64_t lineEnds = (r | n) & ~inside;
        const uint64_t terminators = (r | (n & ~afterCr)) & ~inside;
        const uint64_t content = ~lineEnds;
        const uint64_t nextIsLf = (n >> 1) | (data[p + 64] == '\n' ? uint64_t(1) << 63 : 0);
        const uint64_t cuts = (n & ~inside) | (r & ~inside & ~nextIsLf);
        if (cuts) {
            // Record ends at p + i + 1; is one of them at or after wanted?
            const size_t last = p + 64 - static_cast<size_t>(__builtin_clzll(cuts));
            if (last >= wanted) break;
        }
        m_lines += static_cast<uint64_t>(popcount(r) + popcount(n & ~afterCr));
        const uint64_t rowEnds = m_blankRows ? terminators : terminators & ((content << 1) | (m_afterContent ? 1 : 0));
        m_rows += static_cast<uint64_t>(popcount(rowEnds));
        m_inQuotes = (inside >> 63) != 0;
        m_afterCr = (r >> 63) != 0;
        m_afterContent = (content >> 63) != 0;
        p += 64;
    }
    Cut cut = scanBytes(data, size, p, wanted, atEnd);
    return cut;
}

RecordScanner::Cut RecordScanner::scanBytes(const char* data, size_t size, size_t i, size_t wanted, bool atEnd) {
    Cut cut;
    for (; i < size; ++i) {
        const char c = data[i];
        const bool q = c == '"', n = c == '\n', r = c == '\r';
        if (q) m_inQuotes = !m_inQuotes;
        const bool outside = !m_inQuotes;
        if (r && outside && i + 1 == size && !atEnd) break; // which record end it is depends on the next byte
        m_lines += (r || (n && !m_afterCr)) ? 1 : 0;
        const bool terminator = outside && (r || (n && !m_afterCr));
        if (terminator && (m_blankRows || m_afterContent)) ++m_rows;
        const bool isCut = outside && (n || (r && (i + 1 == size || data[i + 1] != '\n')));
        m_afterCr = r;
        m_afterContent = !(outside && (r || n));
        if (isCut && i + 1 >= wanted) {
            cut.consumed = i + 1;
            cut.found = true;
            cut.lines = m_lines;
            cut.rows = m_rows;
            return cut;
        }
    }
    cut.consumed = i;
    cut.lines = m_lines;
    cut.rows = m_rows;
    return cut;
}

size_t findHeaderEnd(const char* data, size_t size, bool atEnd, char delimiter, int* columns, uint64_t* lines) {
    *columns = 0;
    *lines = 0;
    size_t i = 0;
    bool afterCr = false;
    // Blank lines before the header.
    for (; i < size && (data[i] == '\r' || data[i] == '\n'); ++i) {
        if (data[i] == '\r' || !afterCr) ++*lines;
        afterCr = data[i] == '\r';
    }
    bool quoted = false;
    int fields = 1;
    for (; i < size; ++i) {
        const char c = data[i];
        if (c == '"') quoted = !quoted;
        if (c == '\r' || (c == '\n' && !afterCr)) ++*lines;
        afterCr = c == '\r';
        if (quoted) continue;
        if (c == delimiter) ++fields;
        if (c == '\n' || c == '\r') {
            if (c == '\r') {
                if (i + 1 == size && !atEnd) return 0;
                if (i + 1 < size && data[i + 1] == '\n') ++i;
            }
            *columns = fields;
            return i + 1;
        }
    }
    if (!atEnd || quoted) return 0;
    if (i > 0 && (data[i - 1] != '\r' && data[i - 1] != '\n')) {
        // A header without a line end at the end of the text.
        *columns = fields;
        return size;
    }
    return 0;
}
