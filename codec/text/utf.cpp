#include "codec/text/utf.h"

#include <cstring>

namespace {

// UTF-8 of a unit outside the surrogates by its top ten bits: the bytes that
// do not depend on the low six bits (with the marker of the last byte), and in
// the top byte the shift that places those six bits: 0, 8 or 16 for one, two
// or three bytes. Surrogates get kSurrogate and take the careful path.
constexpr uint32_t kSurrogate = 0xFFFFFFFFu;

struct Utf8Table {
    uint32_t t[1024];
};

constexpr Utf8Table makeUtf8Table() {
    Utf8Table tab{};
    for (uint32_t hi = 0; hi < 1024; ++hi) {
        if (hi < 2)
            tab.t[hi] = hi << 6;
        else if (hi < 32)
            tab.t[hi] = (0xC0 | hi) | (0x80u << 8) | (8u << 24);
        else if (hi >= (0xD800 >> 6) && hi <= (0xDFFF >> 6))
            tab.t[hi] = kSurrogate;
        else
            tab.t[hi] = (0xE0 | (hi >> 6)) | ((0x80 | (hi & 0x3F)) << 8) | (0x80u << 16) | (16u << 24);
    }
    return tab;
}

alignas(64) constexpr Utf8Table kUtf8 = makeUtf8Table();

// Four bytes, least significant first, in one store where the host allows.
inline void store32le(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
#endif
}

// One unit by the general rules: a surrogate pair, or a unit written by its
// length. i is past u already.
inline void carefulUnit(const uint8_t* units, int& i, int count, uint8_t*& dst, uint32_t u) {
    if ((u & 0xFC00) == 0xD800 && i < count) {
        const uint32_t next = loadUnit(units + 2 * i);
        if ((next & 0xFC00) == 0xDC00) {
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            dst[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
            dst[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            dst[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            dst[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            dst += 4;
            ++i;
            return;
        }
    }
    if (u < 0x80) {
        *dst++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
        dst[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        dst[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        dst += 2;
    } else {
        // Also a surrogate without its partner: its own three-byte form,
        // which utf8ToCell turns back into the same unit.
        dst[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
        dst[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        dst[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        dst += 3;
    }
}

}  // namespace

uint8_t* utf16ToUtf8(const uint8_t* units, int count, uint8_t* dst) {
    // dst holds 3 * count + 1 bytes, so four bytes may be stored for every
    // unit but the last: there a unit outside the surrogates is written by
    // one table lookup, without branching on its length, which mixed text
    // makes unpredictable.
    const int wide = count - 1;
    int i = 0;
    while (i < wide) {
        const uint8_t* p = units + 2 * i;
        // Four ASCII units (an e-mail address, say) in one step.
        if (i + 4 <= wide) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            if ((v & 0xFF80FF80FF80FF80ull) == 0) {
                dst[0] = p[0];
                dst[1] = p[2];
                dst[2] = p[4];
                dst[3] = p[6];
                dst += 4;
                i += 4;
                continue;
            }
        }
        const uint32_t u = loadUnit(p);
        ++i;
        const uint32_t e = kUtf8.t[u >> 6];
        if (e != kSurrogate) {
            const uint32_t shift = e >> 24;
            store32le(dst, (e & 0xFFFFFF) | ((u & 0x3F) << shift));
            dst += 1 + (shift >> 3);
            continue;
        }
        carefulUnit(units, i, count, dst, u);
    }
    if (i < count) {
        const uint32_t u = loadUnit(units + 2 * i);
        ++i;
        carefulUnit(units, i, count, dst, u);
    }
    *dst = 0;
    return dst;
}

namespace {

// The code units written from unitsAt up to out as a cell: its prefix goes in
// front of them. Null when they are too many for the cell layout.
inline uint8_t* cellEndingAt(uint8_t* unitsAt, const uint8_t* out) {
    const int n = static_cast<int>((out - unitsAt) / 2);
    if (n >= kMaxCellValue) return nullptr;
    uint8_t* cell = unitsAt - cellPrefixSize(n + 1);
    writeCellPrefix(cell, n + 1);
    return cell;
}

// The first end of len bytes as a cell; continuation bytes are read up to len.
inline uint8_t* utf8PrefixToCell(const uint8_t* bytes, int end, int len, uint8_t* unitsAt, uint8_t* invalid) {
    uint8_t bad = 0;
    uint8_t* out = unitsAt;
    int i = 0;
    while (i < end) {
        // Runs of ASCII, eight bytes at a time.
        if (i + 8 <= end) {
            uint64_t v;
            std::memcpy(&v, bytes + i, 8);
            if ((v & 0x8080808080808080ull) == 0) {
                for (int j = 0; j < 8; ++j) storeUnit(out + 2 * j, bytes[i + j]);
                out += 16;
                i += 8;
                continue;
            }
        }
        const uint32_t lead = bytes[i];
        if (lead < 0x80) {
            storeUnit(out, static_cast<uint16_t>(lead));
            out += 2;
            ++i;
            continue;
        }
        if (lead < 0xC0 || lead >= 0xF8) {
            // Cannot begin a sequence: kept as the Latin-1 character.
            storeUnit(out, static_cast<uint16_t>(lead));
            out += 2;
            ++i;
            bad = 1;
            continue;
        }
        // Continuation bytes past the input count as zero and are not read.
        uint32_t b1 = 0, b2 = 0, b3 = 0;
        if (i + 3 < len) {
            b1 = bytes[i + 1];
            b2 = bytes[i + 2];
            b3 = bytes[i + 3];
        } else {
            if (i + 1 < len) b1 = bytes[i + 1];
            if (i + 2 < len) b2 = bytes[i + 2];
        }
        uint32_t cp;
        if (lead < 0xE0) {
            cp = ((lead & 0x1F) << 6) | (b1 & 0x3F);
            i += 2;
        } else if (lead < 0xF0) {
            cp = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
            i += 3;
        } else {
            cp = ((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
            i += 4;
        }
        storeCodePoint(out, cp);
    }
    *invalid = bad;
    return cellEndingAt(unitsAt, out);
}

}  // namespace

uint8_t* utf8ToCell(const uint8_t* bytes, int len, uint8_t* unitsAt, uint8_t* invalid) {
    // Zero bytes at the end are cipher padding; the first byte always counts,
    // so a text of U+0000 characters keeps one.
    int end = 0;
    if (len > 0) {
        end = len;
        while (end > 1 && bytes[end - 1] == 0) --end;
    }
    return utf8PrefixToCell(bytes, end, len, unitsAt, invalid);
}

uint8_t* utf8ToCellExact(const uint8_t* bytes, int len, uint8_t* unitsAt, uint8_t* invalid) {
    return utf8PrefixToCell(bytes, len > 0 ? len : 0, len, unitsAt, invalid);
}

uint8_t* writeUtf16Cell(uint8_t* dst, const uint8_t* units, int count) {
    if (count < 0 || count >= kMaxCellValue) return nullptr;
    const int p = writeCellPrefix(dst, count + 1);
    if (count > 0) std::memcpy(dst + p, units, 2 * static_cast<size_t>(count));
    return dst;
}
