// Conversions between cell text (UTF-16 code units) and UTF-8 bytes.
#pragma once

#include <cstdint>

#include "codec/text/arena.h"
#include "codec/text/cell.h"

// Writes the UTF-8 form of count code units at dst, then one NUL byte, and
// returns the address of that NUL. dst must hold 3 * count + 1 bytes. Lone
// surrogates are written as their own three-byte form. count <= 0 writes only
// the NUL.
uint8_t* utf16ToUtf8(const uint8_t* units, int count, uint8_t* dst);

// Text that leaves the program (a table, a message, a file) as UTF-8: the
// code point at units[i], a surrogate pair as one, written at dst (room for 4
// bytes); i is left at the last unit read. A surrogate without its partner
// has no UTF-8 form and becomes U+FFFD, as a run has always written it.
// utf16ToUtf8 keeps it instead: its bytes are the cipher's input, and the
// decrypted text gets the unit back.
inline uint8_t* textCodePointToUtf8(const uint8_t* units, int& i, int count, uint8_t* dst) {
    uint32_t u = loadUnit(units + 2 * i);
    if (u >= 0xD800 && u <= 0xDFFF) {
        const uint32_t next = i + 1 < count ? loadUnit(units + 2 * (i + 1)) : 0;
        if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else {
            u = 0xFFFD;
        }
    }
    if (u < 0x80) {
        *dst++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
        dst[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        dst[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        dst += 2;
    } else if (u < 0x10000) {
        dst[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
        dst[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        dst[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        dst += 3;
    } else {
        dst[0] = static_cast<uint8_t>(0xF0 | (u >> 18));
        dst[1] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
        dst[2] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        dst[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        dst += 4;
    }
    return dst;
}

// count code units as such text at dst (room for 3 * count bytes); returns
// the end.
inline uint8_t* utf16ToText(const uint8_t* units, int count, uint8_t* dst) {
    for (int i = 0; i < count; ++i) dst = textCodePointToUtf8(units, i, count, dst);
    return dst;
}

// Decodes len UTF-8 bytes (trailing zero bytes dropped, never the first) into
// code units stored from unitsAt on, writes the prefix right before unitsAt and
// returns the cell's first byte. The caller reserves 4 bytes before unitsAt and
// 2 * len bytes from it. *invalid is cleared, then set when a byte that cannot
// begin a sequence is met (it is stored as U+0080..U+00FF). Continuation bytes
// past the input count as zero and are never read. Returns null only when the
// text would exceed the cell layout (v above kMaxCellValue).
uint8_t* utf8ToCell(const uint8_t* bytes, int len, uint8_t* unitsAt, uint8_t* invalid);

// The same for bytes without padding (AES-SIV's clear text): every one of
// the len bytes counts, trailing zero bytes (U+0000) too; len 0 gives the
// empty text.
uint8_t* utf8ToCellExact(const uint8_t* bytes, int len, uint8_t* unitsAt, uint8_t* invalid);

// Writes a cell of count code units copied from units into dst (which holds
// cellBytesFor(count) bytes) and returns dst, or null when count is negative or
// too large for the layout.
uint8_t* writeUtf16Cell(uint8_t* dst, const uint8_t* units, int count);

// A new cell from the arena holding count code units copied from units; null
// when the count does not fit the layout.
template <class Arena>
uint8_t* utf16ToCell(Arena& arena, const uint8_t* units, int count) {
    if (count < 0 || count >= kMaxCellValue) return nullptr;
    return writeUtf16Cell(arena.alloc(arena.memConsumptionInByte(count)), units, count);
}
