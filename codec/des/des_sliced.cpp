#include "codec/des/des_sliced.h"

#include <cstring>

#include "codec/des/des_tables.h"

namespace {

// One bit position of 256 blocks: lane word g holds blocks 64g..64g+63.
typedef uint64_t V __attribute__((vector_size(32)));

inline uint64_t load64be(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void store64be(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// The 64 x 64 bit transpose, on the four lane words at once: row k bit
// 63 - c becomes row c bit 63 - k. Its own inverse.
inline void transpose(V a[64]) {
    uint64_t m = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        const V mask = V{m, m, m, m};
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const V t = (a[k] ^ (a[k | j] >> j)) & mask;
            a[k] ^= t;
            a[k | j] ^= t << j;
        }
    }
}

// The S-boxes' truth tables: kTruth[k][row][o] bit c is output bit o (0 the
// first) of S-box k at that row and column c.
struct Truth {
    uint16_t t[8][4][4];
};
constexpr Truth makeTruth() {
    Truth t{};
    for (int k = 0; k < 8; ++k)
        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 16; ++c)
                for (int o = 0; o < 4; ++o)
                    if ((desTables::kS[k][16 * row + c] >> (3 - o)) & 1) t.t[k][row][o] |= uint16_t(1u << c);
    return t;
}
constexpr Truth kTruth = makeTruth();

// S-box K on the inputs b1..b6 (x[0..5]), its four outputs into f[0..3]. The
// column (b2..b5) in two halves: every function of b4 b5 from its minterms,
// a function of the column from those under the minterms of b2 b3, the
// output from the rows' functions under the minterms of b1 b6.
template <int K>
inline void sbox(const V* x, V* f) {
    const V b1 = x[0], b2 = x[1], b3 = x[2], b4 = x[3], b5 = x[4], b6 = x[5];
    const V n4 = ~b4, n5 = ~b5, n2 = ~b2, n3 = ~b3, n1 = ~b1, n6 = ~b6;
    // Minterm c of b4 b5 is column bit 3 - ... : column value = b2 b3 b4 b5
    // (b2 most significant); low = (b4 << 1) | b5.
    V h[16];
    h[0] = V{};
    h[1] = n4 & n5; // low 0
    h[2] = n4 & b5; // low 1
    h[4] = b4 & n5; // low 2
    h[8] = b4 & b5; // low 3
#pragma GCC unroll 16
    for (int t = 3; t < 16; ++t)
        if (t & (t - 1)) h[t] = h[t & (t - 1)] | h[t & -t];
    const V high[4] = {n2 & n3, n2 & b3, b2 & n3, b2 & b3};
    const V rows[4] = {n1 & n6, n1 & b6, b1 & n6, b1 & b6}; // row = b1 b6
#pragma GCC unroll 4
    for (int o = 0; o < 4; ++o) {
        V out = V{};
#pragma GCC unroll 4
        for (int row = 0; row < 4; ++row) {
            const unsigned table = kTruth.t[K][row][o];
            V g = V{};
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const unsigned t = (table >> (4 * q)) & 15;
                if (t == 15)
                    g |= high[q];
                else if (t != 0)
                    g |= high[q] & h[t];
            }
            out |= rows[row] & g;
        }
        f[o] = out;
    }
}

} // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void desSliced(uint8_t* data, size_t n, const DesKeySchedule& ks) {
    using namespace desTables;
    // Blocks in, bit-sliced: b[i] holds FIPS bit i + 1 of every block.
    V b[64];
    for (int j = 0; j < 64; ++j)
        for (int g = 0; g < 4; ++g) {
            const size_t block = 64 * static_cast<size_t>(g) + static_cast<size_t>(j);
            b[j][g] = block < n ? load64be(data + 8 * block) : 0;
        }
    transpose(b);

    V l[32], r[32];
    for (int i = 0; i < 32; ++i) {
        l[i] = b[kIp[i] - 1];
        r[i] = b[kIp[32 + i] - 1];
    }
    V* left = l;
    V* right = r;
    for (int round = 0; round < 16; ++round) {
        // The round's 48 key bits, from the schedule's S-box groups.
        const uint32_t first = ks.words[2 * round], second = ks.words[2 * round + 1];
        const uint32_t groups[8] = {first >> 24 & 63, second >> 24 & 63, first >> 16 & 63, second >> 16 & 63,
                                    first >> 8 & 63,  second >> 8 & 63,  first & 63,       second & 63};
        V x[48];
        for (int j = 0; j < 48; ++j) {
            const uint64_t key = (groups[j / 6] >> (5 - j % 6)) & 1 ? ~uint64_t(0) : 0;
            x[j] = right[kE[j] - 1] ^ V{key, key, key, key};
        }
        V f[32];
        sbox<0>(x, f);
        sbox<1>(x + 6, f + 4);
        sbox<2>(x + 12, f + 8);
        sbox<3>(x + 18, f + 12);
        sbox<4>(x + 24, f + 16);
        sbox<5>(x + 30, f + 20);
        sbox<6>(x + 36, f + 24);
        sbox<7>(x + 42, f + 28);
        for (int i = 0; i < 32; ++i) left[i] ^= f[kP[i] - 1];
        V* t = left;
        left = right;
        right = t;
    }
    // The output is R16 L16 through the inverse of IP.
    for (int i = 0; i < 32; ++i) {
        b[kIp[i] - 1] = right[i];
        b[kIp[32 + i] - 1] = left[i];
    }
    transpose(b);
    for (int j = 0; j < 64; ++j)
        for (int g = 0; g < 4; ++g) {
            const size_t block = 64 * static_cast<size_t>(g) + static_cast<size_t>(j);
            if (block < n) store64be(data + 8 * block, b[j][g]);
        }
}
