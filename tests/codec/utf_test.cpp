#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "arena.h"
#include "codec/text/utf.h"
#include "hex.h"

namespace {

using namespace std::string_literals;

// The UTF-8 of units[0..count), written to an exact-size buffer.
std::string utf8Hex(const std::u16string& text, int count) {
    const Units in(text);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[3 * (count > 0 ? count : 0) + 1]);
    uint8_t* end = utf16ToUtf8(in.data(), count, dst.get());
    EXPECT_EQ(*end, 0);
    return toHex(dst.get(), static_cast<size_t>(end - dst.get()));
}

TEST(Utf16ToUtf8, Conversions) {
    const struct {
        std::u16string text;
        const char* utf8;
    } cases[] = {
        {u"", ""},
        {u"A", "41"},
        {u"abcdefghi", "616263646566676869"},
        {u"\u007F\u0080", "7FC280"},
        {u"\u00E9", "C3A9"},
        {u"abc\u00E9defg", "616263C3A964656667"},  // a non-ASCII unit inside a group of four
        {u"\u07FF\u0800", "DFBFE0A080"},
        {u"\u4E2D\u6587", "E4B8ADE69687"},
        {u"\uFFFF", "EFBFBF"},
        {u"\U0001F600", "F09F9880"},
        {u"\U0010FFFF", "F48FBFBF"},
        {u"\U00010000", "F0908080"},
        {u"\0"s, "00"},
        // Surrogates that are not a pair keep their own three-byte form.
        {u"\xD800", "EDA080"},
        {u"\xDC00", "EDB080"},
        {u"\xDBFF" u"a", "EDAFBF61"},
        {u"\xDC00\xD800", "EDB080EDA080"},
        {u"\xD800\xD800\xDC00", "EDA080F0908080"},
        {u"x\xDFFF", "78EDBFBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Hex(c.text, static_cast<int>(c.text.size())), c.utf8)
            << "case " << &c - cases;
    }
}

TEST(Utf16ToUtf8, LooksOnlyAtCountUnits) {
    // A high surrogate that ends the count is not paired with what follows.
    EXPECT_EQ(utf8Hex(u"\xD83D\xDE00", 1), "EDA0BD");
    EXPECT_EQ(utf8Hex(u"ab\xD83D\xDE00", 3), "6162EDA0BD");
    EXPECT_EQ(utf8Hex(u"abcdefgh", 5), "6162636465");
}

TEST(Utf16ToUtf8, NonPositiveCountWritesOnlyTheNul) {
    const Units in(u"abc");
    for (int count : {0, -1, -100}) {
        uint8_t dst[2] = {0xAA, 0xAA};
        EXPECT_EQ(utf16ToUtf8(in.data(), count, dst), dst);
        EXPECT_EQ(dst[0], 0);
        EXPECT_EQ(dst[1], 0xAA);
    }
}

struct Decoded {
    std::string prefix;
    std::u16string text;
    bool invalid;
};

// utf8ToCell on exactly len input bytes (an exact heap block, so a read past
// it is caught), with the block layout the row function uses.
Decoded decode(const std::vector<uint8_t>& bytes) {
    const int len = static_cast<int>(bytes.size());
    std::unique_ptr<uint8_t[]> in(new uint8_t[len > 0 ? len : 1]);
    if (len > 0) std::memcpy(in.get(), bytes.data(), len);
    std::vector<uint8_t> out(4 + 2 * len + 4, 0xAA);
    uint8_t invalid = 7;
    uint8_t* cell = utf8ToCell(in.get(), len, out.data() + 4, &invalid);
    EXPECT_NE(cell, nullptr);
    if (!cell) return {};
    const int p = static_cast<int>(out.data() + 4 - cell);
    for (uint8_t* b = out.data(); b < cell; ++b) EXPECT_EQ(*b, 0xAA) << "wrote before the prefix";
    uint32_t v;
    EXPECT_EQ(readCellPrefix(cell, &v), p) << "prefix not right before the text";
    EXPECT_EQ(p, cellPrefixSize(static_cast<int>(v)));
    EXPECT_GE(v, 1u);
    const int n = static_cast<int>(v) - 1;
    EXPECT_EQ(out[4 + 2 * n], 0xAA) << "wrote after the text";
    EXPECT_TRUE(invalid == 0 || invalid == 1);
    return {toHex(cell, p), unitsOf(cell + p, n), invalid != 0};
}

TEST(Utf8ToCell, Conversions) {
    const struct {
        const char* utf8;
        std::u16string text;
        bool invalid;
    } cases[] = {
        {"", u"", false},
        {"4142000000000000", u"AB", false},
        {"0000000000000000", u"\0"s, false},
        {"00", u"\0"s, false},
        {"41004200", u"A\0B"s, false},  // only trailing zeros go
        {"6162636465666768696A6B", u"abcdefghijk", false},
        {"C3A9", u"\u00E9", false},
        {"616263C3A964656667", u"abc\u00E9defg", false},
        {"E4B8ADE69687", u"\u4E2D\u6587", false},
        {"F09F9880", u"\U0001F600", false},
        {"F48FBFBF", u"\U0010FFFF", false},
        {"F7BFBFBF", u"\xDFBF\xDFFF", false},  // above U+10FFFF: not rejected
        {"EDA080EDB080", u"\xD800\xDC00", false},  // surrogate forms come back unpaired
        {"C080", u"\0"s, false},  // overlong forms decode as they stand
        {"E08080", u"\0"s, false},
        {"A9", u"\u00A9", true},
        {"41A942", u"A\u00A9B", true},
        {"80BFF8FF", u"\u0080\u00BF\u00F8\u00FF", true},
        {"C341", u"\u00C1", false},  // continuation bits taken unchecked
        // Continuation bytes past the input count as zero.
        {"C3", u"\u00C0", false},
        {"E4B8", u"\u4E00", false},
        {"F09F98", u"\U0001F600", false},
        {"F0", u"\0"s, false},
        {"41F0", u"A\0"s, false},
        // ... and those after the trimmed range are the zero padding.
        {"E4000000", u"\u4000", false},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(fromHex(c.utf8));
        EXPECT_EQ(d.text, c.text) << c.utf8;
        EXPECT_EQ(d.invalid, c.invalid) << c.utf8;
    }
}

TEST(Utf8ToCell, PrefixSizes) {
    const struct {
        int len;
        const char* prefix;
    } cases[] = {{0, "81"}, {125, "FE"}, {126, "7F80"}, {16254, "7FFE"}, {16255, "007F80"}};
    for (const auto& c : cases) {
        const Decoded d = decode(std::vector<uint8_t>(c.len, 'x'));
        EXPECT_EQ(d.prefix, c.prefix) << c.len;
        EXPECT_EQ(d.text.size(), static_cast<size_t>(c.len));
    }
}

TEST(Utf8ToCell, ClearsTheInvalidFlag) {
    const uint8_t good[] = {'o', 'k'};
    uint8_t out[4 + 4];
    uint8_t invalid = 1;
    ASSERT_NE(utf8ToCell(good, 2, out + 4, &invalid), nullptr);
    EXPECT_EQ(invalid, 0);
    ASSERT_NE(utf8ToCell(good, 0, out + 4, &invalid), nullptr);
    EXPECT_EQ(invalid, 0);
    ASSERT_NE(utf8ToCell(good, -5, out + 4, &invalid), nullptr);
    EXPECT_EQ(out[3], 0x81);
}

}  // namespace
