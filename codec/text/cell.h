// The cell layout: a length prefix of 1 to 4 bytes holding v (code units + 1,
// 0 for a missing value), then (v - 1) little-endian UTF-16 code units at any
// alignment.
#pragma once

#include <cstdint>

// Largest v the four-byte prefix holds.
constexpr int kMaxCellValue = 268435455;

// The one-byte cell of a missing value (prefix 0, no text). Read-only, shared.
extern const uint8_t missingCell[1];

// Prefix bytes that v takes (1 to 4).
int cellPrefixSize(int v);

// Writes the prefix of v at dst and returns its size; returns 0 and writes
// nothing when v is negative or above kMaxCellValue.
int writeCellPrefix(uint8_t* dst, int v);

// Reads the prefix at cell: stores v and returns the prefix size (the text
// starts that many bytes after cell).
int readCellPrefix(const uint8_t* cell, uint32_t* v);

// Unaligned little-endian 16-bit access, as every cell reader and writer uses.
inline uint16_t loadUnit(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void storeUnit(uint8_t* p, uint16_t u) {
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

// A code point as one unit, or as a surrogate pair above U+FFFF; advances out.
inline void storeCodePoint(uint8_t*& out, uint32_t cp) {
    if (cp <= 0xFFFF) {
        storeUnit(out, static_cast<uint16_t>(cp));
        out += 2;
    } else {
        storeUnit(out, static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        storeUnit(out + 2, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        out += 4;
    }
}
