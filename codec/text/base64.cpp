#include "codec/text/base64.h"

#include <cstring>

namespace {

constexpr char16_t kAlphabet[65] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of a 12-bit value, each `Width` bytes wide: as the
// cell holds them (Width 2, little-endian units) or as ASCII (1). A
// three-byte group is two lookups and two copies.
template <int Width>
struct PairTable {
    uint8_t t[4096][2 * Width];
};

template <int Width>
constexpr PairTable<Width> makePairTable() {
    PairTable<Width> p{}; // the units' high bytes stay zero
    for (int v = 0; v < 4096; ++v) {
        p.t[v][0] = static_cast<uint8_t>(kAlphabet[v >> 6]);
        p.t[v][Width] = static_cast<uint8_t>(kAlphabet[v & 63]);
    }
    return p;
}

alignas(64) constexpr PairTable<2> kPairs = makePairTable<2>();
alignas(64) constexpr PairTable<1> kAsciiPairs = makePairTable<1>();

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

// Character k of a group at p, Width bytes each.
template <int Width>
inline void putChar(uint8_t* p, int k, char16_t c) {
    p[k * Width] = static_cast<uint8_t>(c);
    if (Width == 2) p[k * Width + 1] = 0;
}

// The Base64 text of n >= 1 bytes at p, as the pairs lay characters out;
// returns its end.
template <int Width>
uint8_t* encode(const uint8_t* bytes, uint32_t n, uint8_t* p, const PairTable<Width>& pairs) {
    const uint8_t* b = bytes;
    const uint8_t* const full = bytes + (n / 3) * 3;
    for (; b != full; b += 3, p += 4 * Width) {
        const uint32_t x = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
        std::memcpy(p, pairs.t[x >> 12], 2 * Width);
        std::memcpy(p + 2 * Width, pairs.t[x & 0xFFF], 2 * Width);
    }
    if (n % 3 == 0) return p;
    const uint32_t second = n % 3 == 2 ? b[1] : 0;
    putChar<Width>(p, 0, kAlphabet[b[0] >> 2]);
    putChar<Width>(p, 1, kAlphabet[((b[0] & 3) << 4) | (second >> 4)]);
    putChar<Width>(p, 2, n % 3 == 2 ? kAlphabet[(second & 15) << 2] : u'=');
    putChar<Width>(p, 3, u'=');
    return p + 4 * Width;
}

}  // namespace

uint8_t* writeBase64Cell(uint8_t* dst, const uint8_t* bytes, uint32_t n) {
    const uint32_t c = base64Units(n);
    if (n == 0 || c >= static_cast<uint32_t>(kMaxCellValue)) return nullptr;
    uint8_t* p = encode(bytes, n, dst + writeCellPrefix(dst, static_cast<int>(c + 1)), kPairs);
    storeUnit(p, 0);
    return dst;
}

uint8_t* base64ToAscii(const uint8_t* bytes, uint32_t n, uint8_t* dst) {
    return encode(bytes, n, dst, kAsciiPairs);
}

namespace {

// Character i of text whose characters are Width bytes: little-endian
// units (2) or ASCII (1).
template <int Width>
inline uint32_t charAt(const uint8_t* text, int i) {
    return Width == 2 ? loadUnit(text + 2 * i) : text[i];
}

// Four plain characters (no padding, space or line end) as their three bytes;
// false, and nothing written, for any other group.
template <int Width>
inline bool plainGroup(const uint8_t* p, uint8_t* out) {
    const uint32_t u0 = charAt<Width>(p, 0), u1 = charAt<Width>(p, 1), u2 = charAt<Width>(p, 2),
                   u3 = charAt<Width>(p, 3);
    if ((u0 | u1 | u2 | u3) > 0xFF) return false;
    const uint32_t c0 = kClass.t[u0], c1 = kClass.t[u1], c2 = kClass.t[u2], c3 = kClass.t[u3];
    if ((c0 | c1 | c2 | c3) >= 64) return false;
    const uint32_t x = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
    out[0] = static_cast<uint8_t>(x >> 16);
    out[1] = static_cast<uint8_t>(x >> 8);
    out[2] = static_cast<uint8_t>(x);
    return true;
}

template <int Width>
int decode(const uint8_t* units, int count, uint8_t* out) {
    int k = 0;      // bytes written
    int pos = 0;    // characters of the current group seen so far
    uint32_t s = 0; // the last value of the group
    int i = 0;
    while (i < count) {
        // Whole groups of four plain characters, the usual case.
        if (pos == 0 && i + 4 <= count && plainGroup<Width>(units + Width * i, out + k)) {
            k += 3;
            i += 4;
            continue;
        }
        const uint32_t u = charAt<Width>(units, i);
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

template <int Width>
int decodeStrict(const uint8_t* units, int count, uint8_t* out) {
    if (count <= 0 || count % 4 != 0) return -1;
    const int padding = charAt<Width>(units, count - 1) != u'=' ? 0 : charAt<Width>(units, count - 2) != u'=' ? 1 : 2;
    // Every other character a digit; the lenient decoder then reads them as
    // they stand.
    for (int i = 0; i < count - padding; ++i) {
        const uint32_t u = charAt<Width>(units, i);
        if (u > 0xFF || kClass.t[u] >= 64) return -1;
    }
    // The bits the padding leaves over in the last digit are zero.
    const uint32_t last = kClass.t[charAt<Width>(units, count - padding - 1)];
    if ((padding == 1 && (last & 3) != 0) || (padding == 2 && (last & 15) != 0)) return -1;
    return decode<Width>(units, count, out);
}

} // namespace

int base64FromUtf16(const uint8_t* units, int count, uint8_t* out) {
    return decode<2>(units, count, out);
}

int base64StrictFromUtf16(const uint8_t* units, int count, uint8_t* out) {
    return decodeStrict<2>(units, count, out);
}

int base64FromText(const uint8_t* bytes, int count, uint8_t* out) {
    return decode<1>(bytes, count, out);
}

int base64StrictFromText(const uint8_t* bytes, int count, uint8_t* out) {
    return decodeStrict<1>(bytes, count, out);
}
