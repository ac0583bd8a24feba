// Conversions between cell text (UTF-16 code units) and UTF-8 bytes.
#pragma once

#include <cstdint>

#include "arena.h"
#include "cell.h"

// Writes the UTF-8 form of count code units at dst, then one NUL byte, and
// returns the address of that NUL. dst must hold 3 * count + 1 bytes. Lone
// surrogates are written as their own three-byte form. count <= 0 writes only
// the NUL.
uint8_t* utf16ToUtf8(const uint8_t* units, int count, uint8_t* dst);

// Decodes len UTF-8 bytes (trailing zero bytes dropped, never the first) into
// code units stored from unitsAt on, writes the prefix right before unitsAt and
// returns the cell's first byte. The caller reserves 4 bytes before unitsAt and
// 2 * len bytes from it. *invalid is cleared, then set when a byte that cannot
// begin a sequence is met (it is stored as U+0080..U+00FF). Continuation bytes
// past the input count as zero and are never read. Returns null only when the
// text would exceed the cell layout (v above kMaxCellValue).
uint8_t* utf8ToCell(const uint8_t* bytes, int len, uint8_t* unitsAt, uint8_t* invalid);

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
