// Base64 (RFC 4648 section 4, "=" padding, no line breaks) between bytes and
// cell text.
#pragma once

#include <cstdint>

#include "codec/text/arena.h"
#include "codec/text/cell.h"

// Characters of the Base64 text of n bytes: 4 * ceil(n / 3).
inline uint32_t base64Units(uint32_t n) {
    return ((n - 1) / 3) * 4 + 4;
}

// Writes the cell of the Base64 text of n >= 1 bytes into dst (which holds
// cellBytesFor(base64Units(n)) bytes), followed by one NUL unit outside the
// count, and returns dst; null when the text would exceed the cell layout.
uint8_t* writeBase64Cell(uint8_t* dst, const uint8_t* bytes, uint32_t n);

// The Base64 text of n >= 1 bytes as ASCII at dst (room for base64Units(n)
// bytes), the same characters as writeBase64Cell's; returns the end.
uint8_t* base64ToAscii(const uint8_t* bytes, uint32_t n, uint8_t* dst);

// A new cell from the arena with the Base64 text of n >= 1 bytes; null when the
// text would exceed the cell layout.
template <class Arena>
uint8_t* base64ToCell(const uint8_t* bytes, uint32_t n, Arena& arena) {
    const uint32_t c = base64Units(n);
    if (n == 0 || c >= static_cast<uint32_t>(kMaxCellValue)) return nullptr;
    return writeBase64Cell(arena.alloc(arena.memConsumptionInByte(static_cast<int>(c))), bytes, n);
}

// Decodes count code units of Base64 text into out (room for 3 * count / 4
// bytes, never more is written). Returns the bytes written, -1 for an invalid
// character, -2 for malformed text. Skips TAB, LF, CR and SPACE; a NUL at a
// group start ends the text.
int base64FromUtf16(const uint8_t* units, int count, uint8_t* out);

// The same for text that must be exactly the canonical Base64 of its bytes
// (RFC 4648 section 3.5): whole groups of four, "=" only as the padding the
// length needs, padding bits zero, nothing else (no blank, no line break).
// Returns the bytes written, or -1 for any other text; out as above.
int base64StrictFromUtf16(const uint8_t* units, int count, uint8_t* out);

// Both for count bytes of UTF-8 text: its ASCII read as the units above, any
// other byte as the character it is part of (invalid), so the answers are
// those of the text's units.
int base64FromText(const uint8_t* bytes, int count, uint8_t* out);
int base64StrictFromText(const uint8_t* bytes, int count, uint8_t* out);
