#include "codec/aes_siv/aes_siv_ni.h"

#include <cstring>
#include <string.h>

#include "codec/aes_siv/aes_siv.h"

void sivDouble(uint8_t b[16]) {
    // The carry folds back as x^7 + x^2 + x + 1, chosen by a mask, not a branch.
    const uint8_t carry = static_cast<uint8_t>(0x87 & (0 - (b[0] >> 7)));
    for (int i = 0; i < 15; ++i) b[i] = static_cast<uint8_t>(b[i] << 1 | b[i + 1] >> 7);
    b[15] = static_cast<uint8_t>(b[15] << 1) ^ carry;
}

void sivWipe(void* p, size_t n) {
    if (n) explicit_bzero(p, n);
}

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

// Only these functions use AES-NI; the rest of the program runs anywhere.
#define SIV_NI __attribute__((target("aes,sse4.1")))
#define SIV_INLINE SIV_NI inline __attribute__((always_inline))

namespace {

// Values a group takes through S2V and then CTR before the next group: small
// enough that they are still in the cache for the second pass.
constexpr size_t kGroup = 128;
// CMAC chains and CTR blocks in flight: enough to cover AESENC's latency.
constexpr int kLanes = 8;

SIV_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SIV_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// x[0..L) through AES under the round keys rk, one round of every block in turn.
template <int R, int L>
SIV_INLINE void encryptLanes(__m128i* x, const uint8_t (*rk)[16]) {
    __m128i k = load(rk[0]);
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) x[l] = _mm_xor_si128(x[l], k);
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
        k = load(rk[r]);
#pragma GCC unroll 8
        for (int l = 0; l < L; ++l) x[l] = _mm_aesenc_si128(x[l], k);
    }
    k = load(rk[R]);
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) x[l] = _mm_aesenclast_si128(x[l], k);
}

template <int R>
SIV_INLINE __m128i encryptBlock(__m128i x, const uint8_t (*rk)[16]) {
    encryptLanes<R, 1>(&x, rk);
    return x;
}

// FIPS 197's key expansion, the S-box looked up by AESKEYGENASSIST.
SIV_INLINE __m128i expandStep(__m128i key, __m128i gen) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, gen);
}

#define SIV_EXPAND128(i, rcon)                                                                   \
    store(rk[i], expandStep(load(rk[i - 1]),                                                     \
                            _mm_shuffle_epi32(_mm_aeskeygenassist_si128(load(rk[i - 1]), rcon), 0xff)))

SIV_NI void expand128(const uint8_t* key, uint8_t (*rk)[16]) {
    store(rk[0], load(key));
    SIV_EXPAND128(1, 0x01);
    SIV_EXPAND128(2, 0x02);
    SIV_EXPAND128(3, 0x04);
    SIV_EXPAND128(4, 0x08);
    SIV_EXPAND128(5, 0x10);
    SIV_EXPAND128(6, 0x20);
    SIV_EXPAND128(7, 0x40);
    SIV_EXPAND128(8, 0x80);
    SIV_EXPAND128(9, 0x1b);
    SIV_EXPAND128(10, 0x36);
}

// AES-256 alternates two steps: the even round keys take the rotated, substituted
// and rcon'd last word of the one before, the odd ones the substituted word only.
#define SIV_EXPAND256(i, rcon)                                                                   \
    store(rk[i], expandStep(load(rk[i - 2]),                                                     \
                            _mm_shuffle_epi32(_mm_aeskeygenassist_si128(load(rk[i - 1]), rcon), 0xff))); \
    if (i + 1 < 15)                                                                              \
    store(rk[i + 1], expandStep(load(rk[i - 1]),                                                 \
                                _mm_shuffle_epi32(_mm_aeskeygenassist_si128(load(rk[i]), 0), 0xaa)))

SIV_NI void expand256(const uint8_t* key, uint8_t (*rk)[16]) {
    store(rk[0], load(key));
    store(rk[1], load(key + 16));
    SIV_EXPAND256(2, 0x01);
    SIV_EXPAND256(4, 0x02);
    SIV_EXPAND256(6, 0x04);
    SIV_EXPAND256(8, 0x08);
    SIV_EXPAND256(10, 0x10);
    SIV_EXPAND256(12, 0x20);
    SIV_EXPAND256(14, 0x40);
}

SIV_INLINE void xorInto(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    store(dst, _mm_xor_si128(load(a), load(b)));
}

// AES-CMAC (RFC 4493) of n bytes, for the associated data: once per key.
template <int R>
SIV_NI void cmac(const uint8_t (*rk)[16], const uint8_t* k1, const uint8_t* k2, const uint8_t* m, size_t n,
                 uint8_t* out) {
    __m128i x = _mm_setzero_si128();
    size_t at = 0;
    for (; n - at > 16; at += 16) x = encryptBlock<R>(_mm_xor_si128(x, load(m + at)), rk);
    alignas(16) uint8_t last[16] = {};
    const size_t rest = n - at;
    if (rest) std::memcpy(last, m + at, rest);
    if (rest == 16) {
        xorInto(last, last, k1);
    } else {
        last[rest] = 0x80;
        xorInto(last, last, k2);
    }
    store(out, encryptBlock<R>(_mm_xor_si128(x, load(last)), rk));
    sivWipe(last, sizeof last);
}

template <int R>
SIV_NI void setKeyRounds(SivNiKey& k, const uint8_t* key, size_t half, const SivBytes* ad, size_t adCount) {
    if (R == 10) {
        expand128(key, k.mac);
        expand128(key + half, k.ctr);
    } else {
        expand256(key, k.mac);
        expand256(key + half, k.ctr);
    }
    k.rounds = R;
    // CMAC's subkeys: K1 = dbl(E(0)), K2 = dbl(K1).
    alignas(16) uint8_t k1[16], d[16], t[16];
    store(k1, encryptBlock<R>(_mm_setzero_si128(), k.mac));
    sivDouble(k1);
    std::memcpy(k.k2, k1, 16);
    sivDouble(k.k2);
    // D = CMAC(<zero>) = E(K1), then D = dbl(D) ^ CMAC(S_i) for each component.
    store(d, encryptBlock<R>(load(k1), k.mac));
    for (size_t i = 0; i < adCount; ++i) {
        sivDouble(d);
        cmac<R>(k.mac, k1, k.k2, ad[i].data, ad[i].size, t);
        xorInto(d, d, t);
    }
    std::memcpy(k.d, d, 16);
    xorInto(k.dk1, d, k1);
    sivDouble(d);
    xorInto(k.d2k1, d, k1);
    sivWipe(k1, sizeof k1);
    sivWipe(d, sizeof d);
    sivWipe(t, sizeof t);
}

// Byte moves within a register by a length, through PSHUFB: a mask byte
// with its top bit set gives zero. The lengths are the values' lengths,
// never key or value bytes.
struct Slides {
    uint8_t down[32]; // from down + o: byte j takes byte j + o
    uint8_t up[32];   // from up + 16 - o: byte j takes byte j - o
    uint8_t pad[32];  // from pad + 16 - o: 0x80 at byte o
    // A register of bytes 0..7 (or 0..3) of a short value and then its last
    // 8 (or 4): the mask that puts the value's bytes in place.
    uint8_t gather8[8][16];
    uint8_t gather4[4][16];
};
constexpr Slides makeSlides() {
    Slides t{};
    for (int j = 0; j < 32; ++j) {
        t.down[j] = static_cast<uint8_t>(j < 16 ? j : 0x80);
        t.up[j] = static_cast<uint8_t>(j < 16 ? 0x80 : j - 16);
        t.pad[j] = static_cast<uint8_t>(j == 16 ? 0x80 : 0);
    }
    for (int n = 8; n < 16; ++n)
        for (int j = 0; j < 16; ++j) t.gather8[n - 8][j] = static_cast<uint8_t>(j < 8 ? j : j < n ? j + 16 - n : 0x80);
    for (int n = 4; n < 8; ++n)
        for (int j = 0; j < 16; ++j) t.gather4[n - 4][j] = static_cast<uint8_t>(j < 4 ? j : j < n ? j + 8 - n : 0x80);
    return t;
}
alignas(16) constexpr Slides kSlides = makeSlides();

SIV_INLINE __m128i slideDown(__m128i x, size_t o) { return _mm_shuffle_epi8(x, load(kSlides.down + o)); }
SIV_INLINE __m128i slideUp(__m128i x, size_t o) { return _mm_shuffle_epi8(x, load(kSlides.up + 16 - o)); }
SIV_INLINE __m128i padAt(size_t o) { return load(kSlides.pad + 16 - o); }

SIV_INLINE uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
SIV_INLINE void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The n <= 16 bytes at p, zeros above them, without reading past p + n:
// two overlapping loads, or three bytes.
SIV_INLINE __m128i loadPartial(const uint8_t* p, size_t n) {
    if (n == 16) return load(p);
    if (n >= 8) {
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
        return _mm_shuffle_epi8(v, load(kSlides.gather8[n - 8]));
    }
    if (n >= 4) {
        const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load32(p))),
                                             _mm_cvtsi32_si128(static_cast<int>(load32(p + n - 4))));
        return _mm_shuffle_epi8(v, load(kSlides.gather4[n - 4]));
    }
    if (n == 0) return _mm_setzero_si128();
    const uint32_t v = p[0] | uint32_t(p[n / 2]) << (8 * (n / 2)) | uint32_t(p[n - 1]) << (8 * (n - 1));
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

// The low n (1..16) bytes of x to p, nothing past p + n.
SIV_INLINE void storePartial(uint8_t* p, __m128i x, size_t n) {
    if (n == 16) {
        store(p, x);
    } else if (n >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + n - 8), slideDown(x, n - 8));
    } else if (n >= 4) {
        store32(p, static_cast<uint32_t>(_mm_cvtsi128_si32(x)));
        store32(p + n - 4, static_cast<uint32_t>(_mm_cvtsi128_si32(slideDown(x, n - 4))));
    } else {
        const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
        p[0] = static_cast<uint8_t>(v);
        if (n > 1) p[1] = static_cast<uint8_t>(v >> 8);
        if (n > 2) p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// One value's CMAC chain over S2V's T: its whole blocks straight from the
// value, the last one or two (where D, the padding and the subkey go) made
// in registers.
struct Chain {
    const uint8_t* next; // the block to take in next
    size_t direct;       // blocks left before the made ones
    size_t left;         // blocks left in all
    size_t value;        // index in the group
    __m128i tail[2];
};

SIV_INLINE void startChain(Chain& c, const SivNiKey& k, const uint8_t* p, size_t n) {
    if (n < 16) {
        // T = dbl(D) ^ pad(value): one block, complete, so K1 too.
        c.tail[0] = _mm_xor_si128(_mm_or_si128(loadPartial(p, n), padAt(n)), load(k.d2k1));
        c.left = 1;
        c.direct = 0;
    } else if (n % 16 == 0) {
        // T = value xorend D; the last block is whole: D and K1 go on it.
        c.tail[0] = _mm_xor_si128(load(p + n - 16), load(k.dk1));
        c.left = n / 16;
        c.direct = c.left - 1;
    } else {
        // The last 16 bytes straddle two blocks: D goes under the top of the
        // first and the start of the second, which is padded and takes K2.
        const size_t r = n % 16;
        const __m128i d = load(k.d);
        c.left = n / 16 + 1;
        c.direct = c.left - 2;
        c.tail[0] = _mm_xor_si128(load(p + 16 * c.direct), slideUp(d, r));
        const __m128i last = slideDown(_mm_xor_si128(load(p + n - 16), d), 16 - r);
        c.tail[1] = _mm_xor_si128(_mm_or_si128(last, padAt(r)), load(k.k2));
    }
    c.next = c.direct ? p : reinterpret_cast<const uint8_t*>(c.tail);
}

SIV_INLINE void advance(Chain& c) {
    if (c.direct && --c.direct == 0)
        c.next = reinterpret_cast<const uint8_t*>(c.tail);
    else
        c.next += 16;
}

// Hands lane l the next value not skipped, if any.
SIV_INLINE bool refill(Chain* lane, __m128i* x, int l, size_t& taken, const SivNiKey& k, size_t count,
                       const uint8_t* const* msg, const size_t* n, const bool* skip) {
    while (taken < count && skip && skip[taken]) ++taken;
    x[l] = _mm_setzero_si128();
    if (taken == count) {
        lane[l].left = 0;
        return false;
    }
    startChain(lane[l], k, msg[taken], n[taken]);
    lane[l].value = taken++;
    return true;
}

// S2V of one group: msg[i] (n[i] bytes; none where skip[i] is set, if skip)
// gives V, which goes to vOut[i], or, with vExpect, is compared with
// vExpect[i] into ok[i].
template <int R>
SIV_NI void s2vGroup(const SivNiKey& k, size_t count, const uint8_t* const* msg, const size_t* n,
                     const bool* skip, uint8_t* const* vOut, const uint8_t* const* vExpect, uint8_t* ok) {
    Chain lane[kLanes];
    __m128i x[kLanes];
    size_t taken = 0;
    int live = 0;
    for (int l = 0; l < kLanes; ++l) live += refill(lane, x, l, taken, k, count, msg, n, skip);
    while (live) {
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (int l = 0; l < kLanes; ++l) b[l] = lane[l].left ? _mm_xor_si128(x[l], load(lane[l].next)) : x[l];
        encryptLanes<R, kLanes>(b, k.mac);
        for (int l = 0; l < kLanes; ++l) {
            if (!lane[l].left) continue;
            x[l] = b[l];
            advance(lane[l]);
            if (--lane[l].left) continue;
            const size_t i = lane[l].value;
            if (vExpect) {
                // All 16 bytes compared, whatever the first difference.
                ok[i] = _mm_movemask_epi8(_mm_cmpeq_epi8(x[l], load(vExpect[i]))) == 0xFFFF;
            } else {
                store(vOut[i], x[l]);
            }
            if (!refill(lane, x, l, taken, k, count, msg, n, skip)) --live;
        }
    }
    sivWipe(lane, sizeof lane);
}

// A block of key stream waiting for its value's bytes.
struct Pending {
    const uint8_t* src;
    uint8_t* dst;
    size_t bytes;  // 16, or fewer for a value's last block
};

SIV_INLINE void applyStream(const Pending& p, __m128i stream) {
    if (p.bytes == 16)
        store(p.dst, _mm_xor_si128(load(p.src), stream));
    else
        storePartial(p.dst, _mm_xor_si128(loadPartial(p.src, p.bytes), stream), p.bytes);
}

template <int R>
SIV_INLINE void flushStream(const SivNiKey& k, __m128i* ctr, const Pending* pending, int& m) {
    encryptLanes<R, kLanes>(ctr, k.ctr);
    for (int l = 0; l < m; ++l) applyStream(pending[l], ctr[l]);
    m = 0;
}

// CTR of one group: src[i] (n[i] bytes) xor the key stream from the counter
// V at iv[i] with bits 31 and 63 cleared, into dst[i]; none where skip[i] is
// set, if skip.
template <int R>
SIV_NI void ctrGroup(const SivNiKey& k, size_t count, const uint8_t* const* iv, const uint8_t* const* src,
                     uint8_t* const* dst, const size_t* n, const bool* skip) {
    // Q counts as a big-endian number: byte-reversed it adds in one
    // instruction. Clearing the two bits makes the low 64 bits carry-free.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i clear = _mm_set_epi8(-1, -1, -1, 0x7f, -1, -1, -1, 0x7f, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i one = _mm_set_epi64x(0, 1);
    __m128i ctr[kLanes];
#pragma GCC unroll 8
    for (__m128i& c : ctr) c = _mm_setzero_si128();
    Pending pending[kLanes];
    int m = 0;
    for (size_t i = 0; i < count; ++i) {
        if (skip && skip[i]) continue;
        __m128i q = _mm_shuffle_epi8(_mm_and_si128(load(iv[i]), clear), reverse);
        for (size_t at = 0; at < n[i]; at += 16) {
            ctr[m] = _mm_shuffle_epi8(q, reverse);
            q = _mm_add_epi64(q, one);
            const size_t bytes = n[i] - at < 16 ? n[i] - at : 16;
            pending[m++] = Pending{src[i] + at, dst[i] + at, bytes};
            if (m == kLanes) flushStream<R>(k, ctr, pending, m);
        }
    }
    if (m) flushStream<R>(k, ctr, pending, m);
    sivWipe(ctr, sizeof ctr);
}

template <int R>
SIV_NI void encryptRounds(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                          uint8_t* const* out) {
    uint8_t* body[kGroup];
    for (size_t g = 0; g < count; g += kGroup) {
        const size_t c = count - g < kGroup ? count - g : kGroup;
        for (size_t i = 0; i < c; ++i) body[i] = out[g + i] + kSivIvBytes;
        s2vGroup<R>(k, c, in + g, len + g, nullptr, out + g, nullptr, nullptr);
        ctrGroup<R>(k, c, out + g, in + g, body, len + g, nullptr);
    }
}

template <int R>
SIV_NI size_t decryptRounds(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                            uint8_t* const* out, uint8_t* ok) {
    bool skip[kGroup];
    const uint8_t* body[kGroup];
    size_t bodyLen[kGroup];
    size_t good = 0;
    for (size_t g = 0; g < count; g += kGroup) {
        const size_t c = count - g < kGroup ? count - g : kGroup;
        for (size_t i = 0; i < c; ++i) {
            skip[i] = len[g + i] < kSivIvBytes;
            body[i] = skip[i] ? in[g + i] : in[g + i] + kSivIvBytes;
            bodyLen[i] = skip[i] ? 0 : len[g + i] - kSivIvBytes;
            ok[g + i] = 0;
        }
        ctrGroup<R>(k, c, in + g, body, out + g, bodyLen, skip);
        // The clear text is only as good as its V: compare S2V of it with V.
        s2vGroup<R>(k, c, out + g, bodyLen, skip, nullptr, in + g, ok + g);
        for (size_t i = 0; i < c; ++i) {
            if (skip[i]) continue;
            if (ok[g + i])
                ++good;
            else
                sivWipe(out[g + i], bodyLen[i]);
        }
    }
    return good;
}

} // namespace

bool sivNiSupported() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_AES) && (c & bit_SSE4_1) && (c & bit_SSSE3);
}

void sivNiSetKey(SivNiKey& k, const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount) {
    if (keyBytes == 32)
        setKeyRounds<10>(k, key, 16, ad, adCount);
    else
        setKeyRounds<14>(k, key, 32, ad, adCount);
}

void sivNiEncrypt(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                  uint8_t* const* out) {
    if (k.rounds == 10)
        encryptRounds<10>(k, count, in, len, out);
    else
        encryptRounds<14>(k, count, in, len, out);
}

size_t sivNiDecrypt(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                    uint8_t* const* out, uint8_t* ok) {
    return k.rounds == 10 ? decryptRounds<10>(k, count, in, len, out, ok)
                          : decryptRounds<14>(k, count, in, len, out, ok);
}

#else

bool sivNiSupported() { return false; }
void sivNiSetKey(SivNiKey&, const uint8_t*, size_t, const SivBytes*, size_t) {}
void sivNiEncrypt(const SivNiKey&, size_t, const uint8_t* const*, const size_t*, uint8_t* const*) {}
size_t sivNiDecrypt(const SivNiKey&, size_t, const uint8_t* const*, const size_t*, uint8_t* const*, uint8_t*) {
    return 0;
}

#endif
