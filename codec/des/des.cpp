#include "codec/des/des.h"

#include <string.h>

#include "codec/des/des_sliced.h"
#include "codec/des/des_tables.h"

namespace {

using desTables::kSp;
using desTables::kSpWide;

// Runs of this many blocks and more take the bitsliced cipher.
constexpr size_t kSlicedFrom = 64;

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store32be(uint8_t* p, uint32_t x) {
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

// The word-wide exchange step of the initial and final permutations.
inline void exchange(uint32_t& a, uint32_t& b, int n, uint32_t m) {
    const uint32_t t = ((a >> n) ^ b) & m;
    b ^= t;
    a ^= t << n;
}

inline uint32_t feistel(uint32_t x, const uint32_t* k) {
    uint32_t w = rotr(x, 4) ^ k[0];
    uint32_t f = kSp.t[0][(w >> 24) & 63] | kSp.t[2][(w >> 16) & 63] | kSp.t[4][(w >> 8) & 63] |
                 kSp.t[6][w & 63];
    w = x ^ k[1];
    f |= kSp.t[1][(w >> 24) & 63] | kSp.t[3][(w >> 16) & 63] | kSp.t[5][(w >> 8) & 63] |
         kSp.t[7][w & 63];
    return f;
}

// The round function on byte-indexed tables: the same result as feistel().
inline uint32_t feistelWide(uint32_t x, const uint32_t* k) {
    uint32_t w = rotr(x, 4) ^ k[0];
    uint32_t f = kSpWide.t[0][w >> 24] | kSpWide.t[2][uint8_t(w >> 16)] | kSpWide.t[4][uint8_t(w >> 8)] |
                 kSpWide.t[6][uint8_t(w)];
    w = x ^ k[1];
    f |= kSpWide.t[1][w >> 24] | kSpWide.t[3][uint8_t(w >> 16)] | kSpWide.t[5][uint8_t(w >> 8)] |
         kSpWide.t[7][uint8_t(w)];
    return f;
}

// N independent blocks side by side: the rounds of different blocks do not
// depend on each other, so the table loads of one hide the latency of another.
template <int N, bool Wide = false>
inline void cryptBlocks(uint32_t (&l)[N], uint32_t (&r)[N], const DesKeySchedule& ks) {
    for (int j = 0; j < N; ++j) {
        exchange(l[j], r[j], 4, 0x0F0F0F0Fu);
        exchange(l[j], r[j], 16, 0x0000FFFFu);
        exchange(r[j], l[j], 2, 0x33333333u);
        exchange(r[j], l[j], 8, 0x00FF00FFu);
        r[j] = rotl(r[j], 1);
        const uint32_t t = (l[j] ^ r[j]) & 0xAAAAAAAAu;
        l[j] ^= t;
        r[j] ^= t;
        l[j] = rotl(l[j], 1);
    }
    const uint32_t* k = ks.words;
    for (int i = 0; i < 8; ++i, k += 4) {
        for (int j = 0; j < N; ++j) l[j] ^= Wide ? feistelWide(r[j], k) : feistel(r[j], k);
        for (int j = 0; j < N; ++j) r[j] ^= Wide ? feistelWide(l[j], k + 2) : feistel(l[j], k + 2);
    }
    for (int j = 0; j < N; ++j) {
        r[j] = rotr(r[j], 1);
        const uint32_t t = (l[j] ^ r[j]) & 0xAAAAAAAAu;
        l[j] ^= t;
        r[j] ^= t;
        l[j] = rotr(l[j], 1);
        exchange(l[j], r[j], 8, 0x00FF00FFu);
        exchange(l[j], r[j], 2, 0x33333333u);
        exchange(r[j], l[j], 16, 0x0000FFFFu);
        exchange(r[j], l[j], 4, 0x0F0F0F0Fu);
    }
}

template <int N>
inline void ecbBlocks(uint8_t* p, const DesKeySchedule& ks) {
    uint32_t l[N], r[N];
    for (int j = 0; j < N; ++j) {
        l[j] = load32be(p + 8 * j);
        r[j] = load32be(p + 8 * j + 4);
    }
    cryptBlocks<N, true>(l, r, ks);
    // The halves come out exchanged.
    for (int j = 0; j < N; ++j) {
        store32be(p + 8 * j, r[j]);
        store32be(p + 8 * j + 4, l[j]);
    }
}

}  // namespace

void desWipe(DesKeySchedule& ks) {
    explicit_bzero(ks.words, sizeof ks.words);
}

void desSetKey(DesKeySchedule& ks, const uint8_t* key, uint16_t direction) {
    // C0 and D0 as 28-bit words, the first PC-1 bit most significant.
    uint32_t c0 = 0, d0 = 0;
    for (int i = 0; i < 56; ++i) {
        const int b = desTables::kPc1[i] - 1;
        const uint32_t bit = (key[b >> 3] >> (7 - (b & 7))) & 1u;
        if (i < 28)
            c0 |= bit << (27 - i);
        else
            d0 |= bit << (55 - i);
    }
    for (int round = 0; round < 16; ++round) {
        const int s = desTables::kTotalShift[round];
        const uint32_t c = ((c0 << s) | (c0 >> (28 - s))) & 0x0FFFFFFFu;
        const uint32_t d = ((d0 << s) | (d0 >> (28 - s))) & 0x0FFFFFFFu;
        uint32_t raw0 = 0, raw1 = 0;
        for (int i = 0; i < 48; ++i) {
            const int b = desTables::kPc2[i];  // 1..28 from C, 29..56 from D
            const uint32_t bit = b <= 28 ? (c >> (28 - b)) & 1u : (d >> (56 - b)) & 1u;
            if (i < 24)
                raw0 |= bit << (23 - i);
            else
                raw1 |= bit << (47 - i);
        }
        // Odd S-box groups into the first word, even ones into the second,
        // each in the low six bits of a byte, as the round function reads them.
        const uint32_t first = ((raw0 & 0x00FC0000u) << 6) | ((raw0 & 0x00000FC0u) << 10) |
                               ((raw1 & 0x00FC0000u) >> 10) | ((raw1 & 0x00000FC0u) >> 6);
        const uint32_t second = ((raw0 & 0x0003F000u) << 12) | ((raw0 & 0x0000003Fu) << 16) |
                                ((raw1 & 0x0003F000u) >> 4) | (raw1 & 0x0000003Fu);
        const int at = direction == kDesDecrypt ? 15 - round : round;
        ks.words[2 * at] = first;
        ks.words[2 * at + 1] = second;
    }
}

void desBlock(uint32_t block[2], const DesKeySchedule& ks) {
    uint32_t l[1] = {block[0]}, r[1] = {block[1]};
    cryptBlocks<1>(l, r, ks);
    block[0] = r[0];
    block[1] = l[0];
}

void desEcb(uint8_t* data, size_t nBlocks, const DesKeySchedule& ks) {
    // Long runs bitsliced, a pass of up to 256 blocks at a time; a pass costs
    // as much for fewer, so shorter runs go through the tables.
    while (nBlocks >= kSlicedFrom) {
        const size_t n = nBlocks < kSlicedBlocks ? nBlocks : kSlicedBlocks;
        desSliced(data, n, ks);
        data += 8 * n;
        nBlocks -= n;
    }
    // A lone block waits on each load in turn; passes of four to seven keep
    // several in flight, the few blocks a value takes in one pass.
    for (; nBlocks >= 8; nBlocks -= 4, data += 32) ecbBlocks<4>(data, ks);
    switch (nBlocks) {
    case 7: ecbBlocks<7>(data, ks); break;
    case 6: ecbBlocks<6>(data, ks); break;
    case 5: ecbBlocks<5>(data, ks); break;
    case 4: ecbBlocks<4>(data, ks); break;
    case 3: ecbBlocks<3>(data, ks); break;
    case 2: ecbBlocks<2>(data, ks); break;
    case 1: ecbBlocks<1>(data, ks); break;
    default: break;
    }
}
