#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codec/des/des.h"
#include "codec/des/des_tables.h"
#include "hex.h"
#include "vectors.h"

namespace {

// A plain DES straight from FIPS 46-3, one bit at a time, as the yardstick for
// the table-driven and bitsliced ones; it takes the standard's tables from
// the codec, which the known answers (data/des.vec) check. Values are held in
// FIPS order: bit 1 is the most significant of a width-bit number.

uint64_t permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
    uint64_t out = 0;
    for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void store64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The 16 round keys, 48 bits each.
std::vector<uint64_t> refSubkeys(uint64_t key) {
    uint64_t cd = permute(key, 64, desTables::kPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
    std::vector<uint64_t> ks;
    for (int round = 0; round < 16; ++round) {
        const int shift = desTables::kTotalShift[round] - (round > 0 ? desTables::kTotalShift[round - 1] : 0);
        for (int j = 0; j < shift; ++j) {
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        ks.push_back(permute((uint64_t(c) << 28) | d, 56, desTables::kPc2, 48));
    }
    return ks;
}

uint32_t refF(uint32_t r, uint64_t k) {
    const uint64_t e = permute(r, 32, desTables::kE, 48) ^ k;
    uint64_t s = 0;
    for (int j = 0; j < 8; ++j) {
        const int six = static_cast<int>((e >> (42 - 6 * j)) & 63);
        const int row = ((six >> 4) & 2) | (six & 1), col = (six >> 1) & 15;
        s = (s << 4) | desTables::kS[j][16 * row + col];
    }
    return static_cast<uint32_t>(permute(s, 32, desTables::kP, 32));
}

uint64_t refDes(uint64_t key, uint64_t block, bool decrypt) {
    uint8_t fp[64];
    for (int i = 0; i < 64; ++i) fp[desTables::kIp[i] - 1] = static_cast<uint8_t>(i + 1);
    const std::vector<uint64_t> ks = refSubkeys(key);
    const uint64_t ip = permute(block, 64, desTables::kIp, 64);
    uint32_t l = static_cast<uint32_t>(ip >> 32), r = static_cast<uint32_t>(ip);
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = r;
        r = l ^ refF(r, ks[decrypt ? 15 - i : i]);
        l = t;
    }
    return permute((uint64_t(r) << 32) | l, 64, fp, 64);
}

uint64_t viaDesBlock(const uint8_t key[8], uint64_t block, uint16_t direction) {
    DesKeySchedule ks;
    desSetKey(ks, key, direction);
    uint32_t w[2] = {static_cast<uint32_t>(block >> 32), static_cast<uint32_t>(block)};
    desBlock(w, ks);
    return (uint64_t(w[0]) << 32) | w[1];
}

TEST(Des, KnownAnswersBothDirections) {
    const std::vector<vectors::Vector> kats = vectors::readVectors(PELORIUM_CODEC_DATA "/des.vec");
    ASSERT_EQ(kats.size(), 174u);
    for (const vectors::Vector& v : kats) {
        SCOPED_TRACE(v.where);
        ASSERT_EQ(v.key.size(), 8u);
        const uint64_t plain = load64(v.in.data());
        const uint64_t cipher = load64(v.out.data());
        EXPECT_EQ(viaDesBlock(v.key.data(), plain, kDesEncrypt), cipher);
        EXPECT_EQ(viaDesBlock(v.key.data(), cipher, kDesDecrypt), plain);
        EXPECT_EQ(refDes(load64(v.key.data()), plain, false), cipher);
    }
}

TEST(Des, EcbOfSeveralBlocksMatchesPublishedText) {
    // FIPS 81, ECB example: "Now is the time for all ".
    const std::vector<uint8_t> key = fromHex("0123456789ABCDEF");
    uint8_t data[24];
    std::memcpy(data, "Now is the time for all ", 24);
    DesKeySchedule ks;
    desSetKey(ks, key.data(), kDesEncrypt);
    desEcb(data, 3, ks);
    EXPECT_EQ(toHex(data, 24), "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
    desSetKey(ks, key.data(), kDesDecrypt);
    desEcb(data, 3, ks);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 24), "Now is the time for all ");
}

TEST(Des, MatchesReferenceOnRandomInputs) {
    std::mt19937_64 rng(46);
    for (int i = 0; i < 2000; ++i) {
        uint8_t key[8];
        store64(key, rng());
        const uint64_t block = rng();
        const uint64_t c = viaDesBlock(key, block, kDesEncrypt);
        ASSERT_EQ(c, refDes(load64(key), block, false)) << toHex(key, 8);
        ASSERT_EQ(viaDesBlock(key, block, kDesDecrypt), refDes(load64(key), block, true)) << toHex(key, 8);
        ASSERT_EQ(viaDesBlock(key, c, kDesDecrypt), block) << toHex(key, 8);
    }
}

TEST(Des, ParityBitsAreIgnored) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 50; ++i) {
        uint8_t key[8];
        store64(key, rng());
        DesKeySchedule base;
        desSetKey(base, key, kDesEncrypt);
        for (int b = 0; b < 8; ++b) {
            uint8_t flipped[8];
            std::memcpy(flipped, key, 8);
            flipped[b] ^= 1;
            DesKeySchedule ks;
            desSetKey(ks, flipped, kDesEncrypt);
            ASSERT_EQ(std::memcmp(ks.words, base.words, sizeof base.words), 0) << b;
        }
    }
}

TEST(Des, OnlyDirectionOneDecrypts) {
    const std::vector<uint8_t> key = fromHex("0123456789ABCDEF");
    DesKeySchedule enc, dec;
    desSetKey(enc, key.data(), kDesEncrypt);
    desSetKey(dec, key.data(), kDesDecrypt);
    for (uint16_t direction : {2, 3, 0x100, 0xFFFF}) {
        DesKeySchedule ks;
        desSetKey(ks, key.data(), direction);
        EXPECT_EQ(std::memcmp(ks.words, enc.words, sizeof ks.words), 0) << direction;
    }
    EXPECT_NE(std::memcmp(dec.words, enc.words, sizeof dec.words), 0);
}

TEST(Des, ReadsOnlyEightKeyBytes) {
    // A long key's later bytes never reach the cipher.
    std::vector<uint8_t> longKey = fromHex("0123456789ABCDEF" "FFFFFFFFFFFFFFFF" "0000000000000000");
    std::vector<uint8_t> shortKey(longKey.begin(), longKey.begin() + 8);
    DesKeySchedule a, b;
    desSetKey(a, longKey.data(), kDesEncrypt);
    desSetKey(b, shortKey.data(), kDesEncrypt);
    EXPECT_EQ(std::memcmp(a.words, b.words, sizeof a.words), 0);
}

// The schedule words hold the PC-2 output of each round, cooked as the
// header describes, and in reverse round order for decryption.
TEST(Des, ScheduleLayout) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 100; ++i) {
        uint8_t key[8];
        store64(key, rng());
        const std::vector<uint64_t> sub = refSubkeys(load64(key));
        DesKeySchedule enc, dec;
        desSetKey(enc, key, kDesEncrypt);
        desSetKey(dec, key, kDesDecrypt);
        for (int r = 0; r < 16; ++r) {
            auto group = [&](int g) { return static_cast<uint32_t>((sub[r] >> (42 - 6 * g)) & 63); };
            const uint32_t first = group(0) << 24 | group(2) << 16 | group(4) << 8 | group(6);
            const uint32_t second = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
            ASSERT_EQ(enc.words[2 * r], first) << r;
            ASSERT_EQ(enc.words[2 * r + 1], second) << r;
            ASSERT_EQ(dec.words[2 * (15 - r)], first) << r;
            ASSERT_EQ(dec.words[2 * (15 - r) + 1], second) << r;
        }
    }
}

// SP tables against the round function of the standard: with R held rotated
// left by one and the subkey cooked, the eight lookups give f(R, K), rotated.
TEST(Des, SpTablesFoldSboxesAndP) {
    const auto& sp = desTables::kSp.t;
    auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); };
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); };
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t r = static_cast<uint32_t>(rng());
        const uint64_t k = rng() & 0xFFFFFFFFFFFFull;
        auto group = [&](int g) { return static_cast<uint32_t>((k >> (42 - 6 * g)) & 63); };
        const uint32_t k0 = group(0) << 24 | group(2) << 16 | group(4) << 8 | group(6);
        const uint32_t k1 = group(1) << 24 | group(3) << 16 | group(5) << 8 | group(7);
        const uint32_t rr = rotl(r, 1);
        uint32_t w = rotr(rr, 4) ^ k0;
        uint32_t f = sp[0][(w >> 24) & 63] | sp[2][(w >> 16) & 63] | sp[4][(w >> 8) & 63] | sp[6][w & 63];
        w = rr ^ k1;
        f |= sp[1][(w >> 24) & 63] | sp[3][(w >> 16) & 63] | sp[5][(w >> 8) & 63] | sp[7][w & 63];
        ASSERT_EQ(f, rotl(refF(r, k), 1)) << i;
    }
    // Each entry is four output bits of its S-box, none shared with another box.
    for (int box = 0; box < 8; ++box) {
        uint32_t used = 0;
        for (int x = 0; x < 64; ++x) used |= sp[box][x];
        EXPECT_EQ(__builtin_popcount(used), 4) << box;
        for (int other = 0; other < box; ++other) {
            uint32_t otherUsed = 0;
            for (int x = 0; x < 64; ++x) otherUsed |= sp[other][x];
            EXPECT_EQ(used & otherUsed, 0u) << box << " " << other;
        }
    }
}

TEST(Des, EcbMatchesBlockByBlock) {
    std::mt19937_64 rng(5);
    for (uint16_t direction : {kDesEncrypt, kDesDecrypt}) {
        // Short runs, and long ones in whole and partial passes of the
        // bitsliced cipher.
        for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 63, 64, 65, 255, 256, 257, 700}) {
            uint8_t key[8];
            store64(key, rng());
            DesKeySchedule ks;
            desSetKey(ks, key, direction);
            // One byte of offset: the data of a cell is not aligned.
            std::vector<uint8_t> buf(8 * n + 9);
            for (auto& b : buf) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expect = buf;
            for (size_t j = 0; j < n; ++j) {
                uint8_t* p = expect.data() + 1 + 8 * j;
                const uint64_t v = load64(p);
                uint32_t w[2] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
                desBlock(w, ks);
                store64(p, (uint64_t(w[0]) << 32) | w[1]);
            }
            desEcb(buf.data() + 1, n, ks);
            ASSERT_EQ(toHex(buf), toHex(expect)) << n << " blocks, direction " << direction;
        }
    }
}

TEST(Des, EqualBlocksGiveEqualResults) {
    const std::vector<uint8_t> key = fromHex("133457799BBCDFF1");
    DesKeySchedule ks;
    desSetKey(ks, key.data(), kDesEncrypt);
    uint8_t data[40];
    for (int j = 0; j < 5; ++j) std::memcpy(data + 8 * j, "abcdefgh", 8);
    desEcb(data, 5, ks);
    for (int j = 1; j < 5; ++j) EXPECT_EQ(std::memcmp(data, data + 8 * j, 8), 0) << j;
}

}  // namespace
