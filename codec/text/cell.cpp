#include "codec/text/cell.h"

const uint8_t missingCell[1] = {0x80};

int cellPrefixSize(int v) {
    if (v < 127) return 1;
    if (v / 128 < 127) return 2;
    if (v / 16384 < 127) return 3;
    return 4;
}

int writeCellPrefix(uint8_t* dst, int v) {
    // The four-byte form ends with a group of at most 127; beyond that the
    // high bit would be lost.
    if (v < 0 || v > kMaxCellValue) return 0;
    if (v < 127) {
        dst[0] = static_cast<uint8_t>(v + 0x80);
        return 1;
    }
    dst[0] = static_cast<uint8_t>(v & 127);
    const int b = v >> 7;
    if (b < 127) {
        dst[1] = static_cast<uint8_t>(b + 0x80);
        return 2;
    }
    dst[1] = static_cast<uint8_t>(b & 127);
    const int c = v >> 14;
    if (c < 127) {
        dst[2] = static_cast<uint8_t>(c + 0x80);
        return 3;
    }
    dst[2] = static_cast<uint8_t>(c & 127);
    dst[3] = static_cast<uint8_t>((v >> 21) + 0x80);
    return 4;
}

int readCellPrefix(const uint8_t* cell, uint32_t* v) {
    // A prefix has at most four bytes; a fourth byte ends it whatever its
    // high bit, so a damaged cell cannot make the reader run on.
    uint32_t value = 0;
    int i = 0;
    for (;;) {
        const uint8_t b = cell[i];
        value |= static_cast<uint32_t>(b & 127) << (7 * i);
        ++i;
        if ((b & 0x80) || i == 4) break;
    }
    *v = value;
    return i;
}
