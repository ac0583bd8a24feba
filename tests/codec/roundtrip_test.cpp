#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "arena.h"
#include "codec/des/des.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"

namespace {

// The whole road of a value, encrypt then decrypt, with the buffer sizes the
// row function asks for.
std::u16string throughCipher(const std::u16string& clear, const DesKeySchedule& enc,
                             const DesKeySchedule& dec, bool* invalid) {
    const Units in(clear);
    const int count = static_cast<int>(clear.size());
    TestArena arena;

    uint8_t* b = arena.alloc(4 * count + 9);
    uint8_t* e = utf16ToUtf8(in.data(), count, b);
    std::memset(e, 0, 8);
    size_t len = static_cast<size_t>(e - b);
    len = (len + 7) / 8 * 8;
    desEcb(b, len / 8, enc);
    const uint8_t* cell = base64ToCell(b, static_cast<uint32_t>(len), arena);
    EXPECT_NE(cell, nullptr);
    if (!cell) return {};

    uint32_t v;
    const uint8_t* units = cell + readCellPrefix(cell, &v);
    const int n = static_cast<int>(v) - 1;
    // The decoded bytes plus room for a whole last block.
    uint8_t* d = arena.alloc(3 * n / 4 + 8);
    const int m = base64FromUtf16(units, n, d);
    EXPECT_EQ(m, static_cast<int>(len));
    if (m < 0) return {};
    d[m] = 0;
    desEcb(d, (static_cast<size_t>(m) + 7) / 8, dec);
    uint8_t* o = arena.alloc(4 * m + 4);
    uint8_t flag = 0;
    const uint8_t* out = utf8ToCell(d, m, o + 4, &flag);
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    *invalid = flag != 0;
    const int p = readCellPrefix(out, &v);
    return unitsOf(out + p, static_cast<int>(v) - 1);
}

std::u16string randomText(std::mt19937& rng) {
    // Mostly ordinary text, with NULs, lone and paired surrogates mixed in.
    static const char16_t pool[] = {u'a', u'Z', u'0', u' ', u'\0', u'\u00E9', u'\u00DF', u'\u07FF',
                                    u'\u0800', u'\u4E2D', u'\uFFFF', 0xD800, 0xDBFF, 0xDC00, 0xDFFF};
    std::u16string s;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
        switch (rng() % 4) {
        case 0:
            s += static_cast<char16_t>(rng() % 0x10000);
            break;
        case 1:
            s += static_cast<char16_t>(0xD800 + rng() % 0x400);
            s += static_cast<char16_t>(0xDC00 + rng() % 0x400);
            break;
        default:
            s += pool[rng() % (sizeof pool / sizeof pool[0])];
        }
    }
    return s;
}

// What comes back: the text without its trailing U+0000, or one U+0000 for a
// text of nothing else.
std::u16string expectedBack(const std::u16string& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == 0) --end;
    if (end == 0 && !s.empty()) return std::u16string(1, u'\0');
    return s.substr(0, end);
}

TEST(RoundTrip, RandomTextsThroughTheCipher) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 3000; ++i) {
        uint8_t key[8];
        for (auto& k : key) k = static_cast<uint8_t>(rng());
        DesKeySchedule enc, dec;
        desSetKey(enc, key, kDesEncrypt);
        desSetKey(dec, key, kDesDecrypt);
        const std::u16string clear = randomText(rng);
        if (clear.empty()) continue;  // empty values never reach the codec
        bool invalid = true;
        ASSERT_EQ(throughCipher(clear, enc, dec, &invalid), expectedBack(clear)) << i;
        ASSERT_FALSE(invalid) << i;
    }
}

TEST(RoundTrip, TrailingNulsAndPadding) {
    uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DesKeySchedule enc, dec;
    desSetKey(enc, key, kDesEncrypt);
    desSetKey(dec, key, kDesDecrypt);
    const struct {
        std::u16string clear;
        std::u16string back;
    } cases[] = {
        {std::u16string(u"abc\0\0", 5), u"abc"},
        {std::u16string(3, u'\0'), std::u16string(1, u'\0')},
        {std::u16string(8, u'\0'), std::u16string(1, u'\0')},
        {std::u16string(u"\0x", 2), std::u16string(u"\0x", 2)},
        {u"12345678", u"12345678"},  // a whole block, no padding block
        {u"   ", u"   "},
    };
    for (const auto& c : cases) {
        bool invalid;
        EXPECT_EQ(throughCipher(c.clear, enc, dec, &invalid), c.back) << &c - cases;
    }
}

}  // namespace
