#include "cell.h"

const uint8_t missingCell[1] = {0x80};

int cellPrefixSize(int v) {
    if (v < 127) return 1;
    if (v / 128 < 127) return 2;
    if (v / 16384 < 127) return 3;
    return 4;
}

int writeCellPrefix(uint8_t* dst, int v) {
    if (v < 0 || v > kMaxCellValue) return 0;
    if (v < 127) {
        dst[0] = static_cast<uint8_t>(v + 0x80);
        return 1;
    }
    dst[0] = static_cast<uint8_t>(v % 128);
    const int b = v / 128;
    if (b < 127) {
        dst[1] = static_cast<uint8_t>(b + 0x80);
        return 2;
    }
    dst[1] = static_cast<uint8_t>(b % 128);
    const int c = v / 16384;
    if (c < 127) {
        dst[2] = static_cast<uint8_t>(c + 0x80);
        return 3;
    }
    dst[2] = static_cast<uint8_t>(c % 128);
    dst[3] = static_cast<uint8_t>(v / 2097152 + 0x80);
    return 4;
}

int readCellPrefix(const uint8_t* cell, uint32_t* v) {
    uint32_t value = 0;
    int i = 0;
    for (; i < 3 && !(cell[i] & 0x80); ++i) value |= static_cast<uint32_t>(cell[i]) << (7 * i);
    value |= static_cast<uint32_t>(cell[i] & 0x7F) << (7 * i);
    *v = value;
    return i + 1;
}
