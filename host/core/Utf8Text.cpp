#include "Utf8Text.h"

#include <cstring>

#include "RowBuffer.h"
#include "codec/cell.h"

unsigned char* cellFromUtf8(RowBuffer& buffer, const char* text, size_t len, bool* tooLong) {
    *tooLong = false;
    // Each byte gives at most one unit.
    if (len >= static_cast<size_t>(kMaxCellValue)) {
        // Only a count of units decides; count them before refusing.
        size_t units = 0;
        for (size_t i = 0; i < len; ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
        }
        if (units >= static_cast<size_t>(kMaxCellValue)) {
            *tooLong = true;
            return nullptr;
        }
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const auto* end = s + len;
    unsigned char* block = buffer.alloc(memConsumptionInByte(static_cast<int>(len)));
    unsigned char* unitsAt = block + 4;
    unsigned char* out = unitsAt;
    while (s < end) {
        // ASCII runs are the common case, eight bytes at a time where they
        // can be.
        while (end - s >= 8) {
            uint64_t v;
            std::memcpy(&v, s, 8);
            if (v & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) {
                out[2 * k] = s[k];
                out[2 * k + 1] = 0;
            }
            s += 8;
            out += 16;
        }
        while (s < end && *s < 0x80) {
            out[0] = *s++;
            out[1] = 0;
            out += 2;
        }
        if (s == end) break;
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
        s += n;
        storeCodePoint(out, cp);
    }
    const int units = static_cast<int>((out - unitsAt) / 2);
    unsigned char* cell = unitsAt - cellPrefixSize(units + 1);
    writeCellPrefix(cell, units + 1);
    return cell;
}
