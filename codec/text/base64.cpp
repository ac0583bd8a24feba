#include "codec/text/base64.h"

#include <cstring>

namespace {

constexpr char16_t kAlphabet[65] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The four cell bytes (two little-endian units) of the characters of a
// 12-bit value: a three-byte group is two lookups and two 4-byte copies.
struct PairTable {
    uint8_t t[4096][4];
};

constexpr PairTable makePairTable() {
    PairTable p{};
    for (int v = 0; v < 4096; ++v) {
        p.t[v][0] = static_cast<uint8_t>(kAlphabet[v >> 6]);
        p.t[v][1] = 0;
        p.t[v][2] = static_cast<uint8_t>(kAlphabet[v & 63]);
        p.t[v][3] = 0;
    }
    return p;
}

alignas(64) constexpr PairTable kPairs = makePairTable();

// Classes of code units 0x00..0xFF: a 6-bit value, or one of these.
constexpr uint8_t kPad = 0x40;
constexpr uint8_t kSkip = 0x41;
constexpr uint8_t kEnd = 0x42;
constexpr uint8_t kInvalid = 0x80;

struct ClassTable {
    uint8_t t[256];
};

constexpr ClassTable makeClassTable() {
    ClassTable c{};
    for (int u = 0; u < 256; ++u) c.t[u] = kInvalid;
    for (int v = 0; v < 64; ++v) c.t[kAlphabet[v]] = static_cast<uint8_t>(v);
    c.t[u'='] = kPad;
    c.t[u'\t'] = kSkip;
    c.t[u'\n'] = kSkip;
    c.t[u'\r'] = kSkip;
    c.t[u' '] = kSkip;
    c.t[0] = kEnd;
    return c;
}

alignas(64) constexpr ClassTable kClass = makeClassTable();

inline void putChar(uint8_t* p, uint32_t v) {
    storeUnit(p, static_cast<uint16_t>(kAlphabet[v]));
}

}  // namespace

uint8_t* writeBase64Cell(uint8_t* dst, const uint8_t* bytes, uint32_t n) {
    const uint32_t c = base64Units(n);
    if (n == 0 || c >= static_cast<uint32_t>(kMaxCellValue)) return nullptr;
    uint8_t* p = dst + writeCellPrefix(dst, static_cast<int>(c + 1));
    const uint8_t* b = bytes;
    const uint8_t* const full = bytes + (n / 3) * 3;
    for (; b != full; b += 3, p += 8) {
        const uint32_t x = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
        std::memcpy(p, kPairs.t[x >> 12], 4);
        std::memcpy(p + 4, kPairs.t[x & 0xFFF], 4);
    }
    switch (n % 3) {
    case 1:
        putChar(p, b[0] >> 2);
        putChar(p + 2, (b[0] & 3) << 4);
        storeUnit(p + 4, u'=');
        storeUnit(p + 6, u'=');
        p += 8;
        break;
    case 2:
        putChar(p, b[0] >> 2);
        putChar(p + 2, ((b[0] & 3) << 4) | (b[1] >> 4));
        putChar(p + 4, (b[1] & 15) << 2);
        storeUnit(p + 6, u'=');
        p += 8;
        break;
    default:
        break;
    }
    storeUnit(p, 0);
    return dst;
}

namespace {

// Four plain characters (no padding, space or line end) as their three bytes;
// false, and nothing written, for any other group.
inline bool plainGroup(const uint8_t* p, uint8_t* out) {
    const uint32_t u0 = loadUnit(p), u1 = loadUnit(p + 2), u2 = loadUnit(p + 4), u3 = loadUnit(p + 6);
    if ((u0 | u1 | u2 | u3) > 0xFF) return false;
    const uint32_t c0 = kClass.t[u0], c1 = kClass.t[u1], c2 = kClass.t[u2], c3 = kClass.t[u3];
    if ((c0 | c1 | c2 | c3) >= 64) return false;
    const uint32_t x = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
    out[0] = static_cast<uint8_t>(x >> 16);
    out[1] = static_cast<uint8_t>(x >> 8);
    out[2] = static_cast<uint8_t>(x);
    return true;
}

} // namespace

int base64FromUtf16(const uint8_t* units, int count, uint8_t* out) {
    int k = 0;      // bytes written
    int pos = 0;    // characters of the current group seen so far
    uint32_t s = 0; // the last value of the group
    int i = 0;
    while (i < count) {
        // Whole groups of four plain characters, the usual case.
        if (pos == 0 && i + 4 <= count && plainGroup(units + 2 * i, out + k)) {
            k += 3;
            i += 4;
            continue;
        }
        const uint32_t u = loadUnit(units + 2 * i);
        ++i;
        if (u > 0xFF) return -1;
        const uint32_t c = kClass.t[u];
        if (c < 64) {
            // Each byte is written as soon as its bits are known.
            switch (pos) {
            case 0:
                break;
            case 1:
                out[k] = static_cast<uint8_t>((s << 2) | (c >> 4));
                break;
            case 2:
                out[k + 1] = static_cast<uint8_t>((s << 4) | (c >> 2));
                break;
            default:
                out[k + 2] = static_cast<uint8_t>((s << 6) | c);
                k += 3;
                break;
            }
            s = c;
            pos = (pos + 1) & 3;
            continue;
        }
        switch (c) {
        case kSkip:
            continue;
        case kEnd:
            return pos == 0 ? k : -2;
        case kPad:
            // Bits left over by the padding are dropped unchecked; nothing
            // after the '=' is looked at.
            if (pos == 2) return k + 1;
            if (pos == 3) return k + 2;
            return -2;
        default:
            return -1;
        }
    }
    return pos == 0 ? k : -2;
}

int base64StrictFromUtf16(const uint8_t* units, int count, uint8_t* out) {
    if (count <= 0 || count % 4 != 0) return -1;
    const int padding = loadUnit(units + 2 * (count - 1)) != u'=' ? 0 : loadUnit(units + 2 * (count - 2)) != u'=' ? 1 : 2;
    // Every other character a digit; the lenient decoder then reads them as
    // they stand.
    for (int i = 0; i < count - padding; ++i) {
        const uint32_t u = loadUnit(units + 2 * i);
        if (u > 0xFF || kClass.t[u] >= 64) return -1;
    }
    // The bits the padding leaves over in the last digit are zero.
    const uint32_t last = kClass.t[loadUnit(units + 2 * (count - padding - 1))];
    if ((padding == 1 && (last & 3) != 0) || (padding == 2 && (last & 15) != 0)) return -1;
    return base64FromUtf16(units, count, out);
}
