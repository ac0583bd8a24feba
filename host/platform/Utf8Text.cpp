#include "host/platform/Utf8Text.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "codec/text/cell.h"
#include "codec/text/utf.h"
#include "host/platform/Cells.h"
#include "host/platform/RowBuffer.h"

namespace {

// A string cell counts UTF-16 units; each byte gives at most one.
bool tooLongForCell(const char* text, size_t len) {
    if (len < static_cast<size_t>(kMaxCellValue)) return false;
    // Only a count of units decides; count them before refusing.
    size_t units = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units >= static_cast<size_t>(kMaxCellValue);
}

// The well-formed sequence that begins at s as its code point, and the byte
// after it; null for bytes that are none.
inline const unsigned char* sequenceAt(const unsigned char* s, const unsigned char* end, uint32_t* code) {
    const unsigned char b0 = *s;
    uint32_t cp;
    int n;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return nullptr;
    }
    if (end - s < n) return nullptr;
    for (int k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80) return nullptr;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return nullptr;
    *code = cp;
    return s + n;
}

// One pass over the bytes: checks them and, with Store, writes their code
// units from out on. Returns the end of the units, or null for bytes that are
// not well-formed UTF-8.
template <bool Store>
unsigned char* decodeUtf8(const unsigned char* s, const unsigned char* end, unsigned char* out) {
    const unsigned char* const first = s;
    while (s < end) {
        // ASCII runs are the common case, sixteen or eight bytes at a time
        // where they can be.
#ifdef __SSE2__
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            if (_mm_movemask_epi8(v)) break;
            if (Store) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
                out += 32;
            }
            s += 16;
        }
#endif
        while (end - s >= 8) {
            uint64_t v;
            std::memcpy(&v, s, 8);
            if (v & 0x8080808080808080ull) break;
            if (Store) {
                for (int k = 0; k < 8; ++k) {
                    out[2 * k] = s[k];
                    out[2 * k + 1] = 0;
                }
                out += 16;
            }
            s += 8;
        }
        // Checking only: an ASCII tail of fewer than eight bytes in one look
        // at the last eight of the text (those before it were checked).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (!Store && s > end - 8 && end - first >= 8 && s < end) {
            uint64_t v;
            std::memcpy(&v, end - 8, 8);
            const uint64_t tail = 0x8080808080808080ull << (8 * (8 - (end - s)));
            if ((v & tail) == 0) break;
        }
#endif
        while (s < end && *s < 0x80) {
            if (Store) {
                out[0] = *s;
                out[1] = 0;
                out += 2;
            }
            ++s;
        }
        if (s == end) break;
        uint32_t cp;
        s = sequenceAt(s, end, &cp);
        if (!s) return nullptr;
        if (Store) storeCodePoint(out, cp);
    }
    return out;
}

// No byte above 0x7F: eight at a time, the last eight overlapping the ones
// before (a field is short, and mostly ASCII).
bool allAscii(const unsigned char* s, size_t len) {
    uint64_t seen = 0, v = 0;
    if (len >= 8) {
        for (size_t i = 0; i + 8 <= len; i += 8) {
            std::memcpy(&v, s + i, 8);
            seen |= v;
        }
        std::memcpy(&v, s + len - 8, 8);
        return ((seen | v) & 0x8080808080808080ull) == 0;
    }
    for (size_t i = 0; i < len; ++i) seen |= s[i];
    return seen < 0x80;
}

} // namespace

unsigned char* cellFromUtf8(RowBuffer& buffer, const char* text, size_t len, bool* tooLong) {
    *tooLong = tooLongForCell(text, len);
    if (*tooLong) return nullptr;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char* block = buffer.alloc(memConsumptionInByte(static_cast<int>(len)));
    unsigned char* unitsAt = block + 4;
    unsigned char* out = decodeUtf8<true>(s, s + len, unitsAt);
    if (!out) return nullptr;
    const int units = static_cast<int>((out - unitsAt) / 2);
    unsigned char* cell = unitsAt - cellPrefixSize(units + 1);
    writeCellPrefix(cell, units + 1);
    return cell;
}

unsigned char* utf8CellFromUtf8(RowBuffer& buffer, const char* text, size_t len, bool* tooLong) {
    *tooLong = tooLongForCell(text, len);
    if (*tooLong) return nullptr;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char dummy;
    if (!allAscii(s, len) && !decodeUtf8<false>(s, s + len, &dummy)) return nullptr;
    unsigned char* cell = buffer.alloc(kUtf8CellHeader + static_cast<int>(len));
    writeUtf8CellHeader(cell, static_cast<uint32_t>(len));
    if (len) std::memcpy(cell + kUtf8CellHeader, text, len);
    return cell;
}

QString textFromUtf8(const char* bytes, size_t len) {
    QString text;
    size_t start = 0;
    while (len - start >= 3 && std::memcmp(bytes + start, "\xEF\xBB\xBF", 3) == 0) {
        text += QChar(0xFEFF);
        start += 3;
    }
    return text + QString::fromUtf8(bytes + start, static_cast<int>(len - start));
}

QByteArray utf8FromText(const QString& text) {
    QByteArray bytes(3 * text.size(), Qt::Uninitialized);
    const auto* units = reinterpret_cast<const uint8_t*>(text.utf16());
    auto* start = reinterpret_cast<uint8_t*>(bytes.data());
    bytes.truncate(static_cast<int>(utf16ToText(units, text.size(), start) - start));
    return bytes;
}
