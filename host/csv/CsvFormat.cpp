#include "host/csv/CsvFormat.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "codec/text/cell.h"
#include "codec/text/utf.h"
#include "host/platform/Cells.h"
#include "host/platform/RowBuffer.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The len bytes at start quoted in place, quotes doubled; there is room for
// the quotes. Returns the end.
char* quoteInPlace(char* start, size_t len) {
    size_t quotes = 0;
    for (size_t k = 0; k < len; ++k) quotes += start[k] == '"';
    char* w = start + len + quotes + 2;
    char* const end = w;
    *--w = '"';
    for (size_t k = len; k-- > 0;) {
        *--w = start[k];
        if (start[k] == '"') *--w = '"';
    }
    *--w = '"';
    return end;
}

// The decimal text of an integer or double cell at o (room for 32 bytes);
// returns its end.
char* numberText(char* o, const unsigned char* cell, CellKind kind) {
    return kind == CellKind::Int64 ? std::to_chars(o, o + 32, intFromCell(cell)).ptr
                                   : std::to_chars(o, o + 32, doubleFromCell(cell)).ptr;
}

bool isSurrogate(uint32_t u) {
    return (u & 0xF800) == 0xD800;
}

// Any surrogate among the units, eight or four at a time: a lane is one when
// its top five bits are 11011.
bool anySurrogate(const unsigned char* units, int count) {
    constexpr uint64_t kTop = 0xF800F800F800F800ull, kSurrogates = 0xD800D800D800D800ull;
    constexpr uint64_t kOnes = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    int i = 0;
#ifdef __SSE2__
    const __m128i top = _mm_set1_epi16(static_cast<short>(0xF800)), surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top), surrogate)) != 0) return true;
    }
#endif
    for (; i + 4 <= count; i += 4) {
        uint64_t w;
        std::memcpy(&w, units + 2 * i, 8);
        const uint64_t x = (w & kTop) ^ kSurrogates; // a lane of zero: a surrogate
        if (((x - kOnes) & ~x & kHigh) != 0) return true;
    }
    for (; i < count; ++i)
        if (isSurrogate(loadUnit(units + 2 * i))) return true;
    return false;
}

// A surrogate without its partner among the units.
bool loneSurrogate(const unsigned char* units, int count) {
    if (!anySurrogate(units, count)) return false;
    for (int i = 0; i < count; ++i) {
        const uint32_t u = loadUnit(units + 2 * i);
        if (!isSurrogate(u)) continue;
        const uint32_t next = i + 1 < count ? loadUnit(units + 2 * (i + 1)) : 0;
        if (u > 0xDBFF || next < 0xDC00 || next > 0xDFFF) return true;
        ++i;
    }
    return false;
}

// The units as written: a surrogate without its partner as U+FFFD.
const unsigned char* withoutLoneSurrogates(const unsigned char* units, int count, RowBuffer& buffer) {
    unsigned char* cell = buffer.alloc(memConsumptionInByte(count));
    unsigned char* o = cell + writeCellPrefix(cell, count + 1);
    for (int i = 0; i < count; ++i, o += 2) {
        uint32_t u = loadUnit(units + 2 * i);
        const uint32_t next = i + 1 < count ? loadUnit(units + 2 * (i + 1)) : 0;
        if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            storeUnit(o, static_cast<uint16_t>(u));
            storeUnit(o + 2, static_cast<uint16_t>(next));
            o += 2;
            ++i;
            continue;
        }
        if (isSurrogate(u)) u = 0xFFFD;
        storeUnit(o, static_cast<uint16_t>(u));
    }
    return cell;
}

} // namespace

const unsigned char* cellAsReadBack(const unsigned char* cell, RowBuffer& buffer) {
    if (cell && cell[0] > 0x80) { // short text, the usual cell
        const int count = cell[0] - 0x81;
        return loneSurrogate(cell + 1, count) ? withoutLoneSurrogates(cell + 1, count, buffer) : cell;
    }
    const CellKind kind = cellKind(cell);
    switch (kind) {
    case CellKind::Missing: return cell;
    case CellKind::String: {
        const unsigned char* units = nullptr;
        const int count = cellUnits(cell, &units);
        return loneSurrogate(units, count) ? withoutLoneSurrogates(units, count, buffer) : cell;
    }
    case CellKind::Int64:
    case CellKind::Double: {
        char digits[32];
        return stringCell(buffer, QString::fromLatin1(digits, static_cast<int>(numberText(digits, cell, kind) - digits)));
    }
    case CellKind::Utf8: break;
    }
    return stringCell(buffer, cellText(cell));
}

CsvFormat::CsvFormat(char delimiter, bool crlf) : m_delimiter(delimiter), m_crlf(crlf) {
    m_quote[int('"')] = m_quote[int('\n')] = m_quote[int('\r')] = true;
    m_quote[static_cast<unsigned char>(delimiter)] = true;
}

// UTF-8 of the units, quoted when a reader would otherwise split, join or
// take it for missing. A surrogate without its partner becomes U+FFFD
// (textCodePointToUtf8).
void CsvFormat::text(ByteBuffer& out, const unsigned char* units, int count) const {
    // At most three bytes a unit, a doubled quote included, and two quotes.
    char* const start = out.room(3 * static_cast<size_t>(count) + 2);
    char* o = start;
    bool quote = count == 0;
    int i = 0;
#ifdef __SSE2__
    // ASCII (Base64 text above all) eight units a step.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i comma = _mm_set1_epi8(m_delimiter), dquote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    __m128i special = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8, o += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
        const __m128i b = _mm_packus_epi16(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), b);
        special = _mm_or_si128(special, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, comma), _mm_cmpeq_epi8(b, dquote)),
                                                     _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr))));
    }
    quote |= _mm_movemask_epi8(special) != 0;
#endif
    for (; i < count; ++i) {
        const uint32_t u = loadUnit(units + 2 * i);
        if (u < 0x80) {
            *o++ = static_cast<char>(u);
            quote |= m_quote[u];
            continue;
        }
        o = reinterpret_cast<char*>(textCodePointToUtf8(units, i, count, reinterpret_cast<uint8_t*>(o)));
    }
    // Rare: rewritten in place from the back.
    if (quote) o = quoteInPlace(start, static_cast<size_t>(o - start));
    out.take(o);
}

// UTF-8 kept as it was read: the same bytes as its units would give, quoted
// by the same rule.
void CsvFormat::utf8Text(ByteBuffer& out, const unsigned char* bytes, size_t len) const {
    char* const start = out.room(2 * len + 2);
    std::memcpy(start, bytes, len);
    bool quote = len == 0;
#ifdef __SSE2__
    // Sixteen bytes a step, the last block overlapping the one before (two
    // halves of eight for a shorter text).
    const __m128i comma = _mm_set1_epi8(m_delimiter), dquote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const auto special = [&](__m128i b) {
        return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, comma), _mm_cmpeq_epi8(b, dquote)),
                                              _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr))));
    };
    const auto block = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const auto half = [](const unsigned char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
    if (len >= 16) {
        int found = special(block(bytes + len - 16));
        for (size_t i = 0; i + 16 < len && !found; i += 16) found = special(block(bytes + i));
        quote |= found != 0;
    } else if (len >= 8) {
        quote |= special(_mm_unpacklo_epi64(half(bytes), half(bytes + len - 8))) != 0;
    } else {
        for (size_t i = 0; i < len; ++i) quote |= m_quote[bytes[i]];
    }
#else
    for (size_t i = 0; i < len; ++i) quote |= m_quote[bytes[i]];
#endif
    char* o = start + len;
    if (quote) o = quoteInPlace(start, len);
    out.take(o);
}

void CsvFormat::field(ByteBuffer& out, const unsigned char* cell) const {
    if (cell && cell[0] > 0x80) { // short text, the usual cell
        text(out, cell + 1, cell[0] - 0x81);
        return;
    }
    if (isUtf8Cell(cell)) { // text read or made as UTF-8, as usual
        const unsigned char* bytes = nullptr;
        const uint32_t n = utf8CellBytes(cell, &bytes);
        utf8Text(out, bytes, n);
        return;
    }
    switch (cellKind(cell)) {
    case CellKind::Missing: return;
    case CellKind::Int64:
    case CellKind::Double: {
        char* o = out.room(32);
        out.take(numberText(o, cell, cellKind(cell)));
        return;
    }
    case CellKind::Utf8: {
        const unsigned char* bytes = nullptr;
        const uint32_t n = utf8CellBytes(cell, &bytes);
        utf8Text(out, bytes, n);
        return;
    }
    case CellKind::String: break;
    }
    const unsigned char* units = nullptr;
    const int n = stringCellUnits(cell, &units);
    text(out, units, n);
}

void ByteBuffer::grow(size_t bytes) {
    const size_t capacity = std::max(m_capacity + m_capacity / 2, m_used + bytes);
    char* data = static_cast<char*>(std::realloc(m_data, capacity));
    if (!data) throw std::bad_alloc();
    m_data = data;
    m_capacity = capacity;
}

void CsvFormat::header(ByteBuffer& out, const QStringList& names) const {
    const int n = names.size();
    for (int i = 0; i < n; ++i) {
        if (i) out.put(m_delimiter);
        const QString& name = names[i];
        text(out, reinterpret_cast<const unsigned char*>(name.utf16()), name.size());
    }
    lineEnd(out);
}

void CsvFormat::row(ByteBuffer& out, const unsigned char* const* cells, int n) const {
    for (int i = 0; i < n; ++i) {
        if (i) out.put(m_delimiter);
        field(out, cells[i]);
    }
    lineEnd(out);
}
