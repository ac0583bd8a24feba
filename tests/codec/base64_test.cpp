#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "arena.h"
#include "codec/text/base64.h"
#include "hex.h"

namespace {

using namespace std::string_literals;

const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 by the book, one bit at a time.
std::u16string refEncode(const std::vector<uint8_t>& bytes) {
    std::u16string out;
    const size_t bits = 8 * bytes.size();
    for (size_t at = 0; at < bits; at += 6) {
        int v = 0;
        for (size_t b = at; b < at + 6; ++b) {
            const int bit = b < bits ? (bytes[b / 8] >> (7 - b % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        out += static_cast<char16_t>(kAlphabet[v]);
    }
    while (out.size() % 4) out += u'=';
    return out;
}

struct Encoded {
    std::string prefix;
    std::u16string text;
};

Encoded encode(const std::vector<uint8_t>& bytes) {
    TestArena arena;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    uint8_t* cell = base64ToCell(bytes.data(), n, arena);
    EXPECT_NE(cell, nullptr);
    if (!cell) return {};
    EXPECT_EQ(arena.sizes.size(), 1u);
    EXPECT_EQ(arena.sizes[0], cellBytesFor(static_cast<int>(base64Units(n))));
    uint32_t v;
    const int p = readCellPrefix(cell, &v);
    const int count = static_cast<int>(v) - 1;
    EXPECT_EQ(static_cast<uint32_t>(count), base64Units(n));
    EXPECT_EQ(loadUnit(cell + p + 2 * count), 0) << "the NUL unit after the text";
    return {toHex(cell, p), unitsOf(cell + p, count)};
}

TEST(Base64Encode, WorkedValues) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* prefix;
        std::u16string text;
    } cases[] = {
        {fromHex("414243"), "85", u"QUJD"},
        {fromHex("00"), "85", u"AA=="},
        {fromHex("4142"), "85", u"QUI="},
        {fromHex("FFFFFF"), "85", u"////"},
        {fromHex("FBFF"), "85", u"+/8="},
        {{'f'}, "85", u"Zg=="},
        {{'f', 'o'}, "85", u"Zm8="},
        {{'f', 'o', 'o'}, "85", u"Zm9v"},
        {{'f', 'o', 'o', 'b'}, "89", u"Zm9vYg=="},
        {{'f', 'o', 'o', 'b', 'a'}, "89", u"Zm9vYmE="},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "89", u"Zm9vYmFy"},
        {fromHex("0001020304050607"), "8D", u"AAECAwQFBgc="},
    };
    for (const auto& c : cases) {
        const Encoded e = encode(c.bytes);
        EXPECT_EQ(e.prefix, c.prefix) << toHex(c.bytes);
        EXPECT_EQ(e.text, c.text) << toHex(c.bytes);
    }
}

TEST(Base64Encode, LengthsAndPrefixes) {
    const struct {
        size_t n;
        const char* prefix;
        size_t units;
    } cases[] = {{8, "8D", 12}, {16, "99", 24}, {93, "FD", 124}, {94, "0181", 128}, {95, "0181", 128}};
    for (const auto& c : cases) {
        const Encoded e = encode(std::vector<uint8_t>(c.n, 0x5A));
        EXPECT_EQ(e.prefix, c.prefix) << c.n;
        EXPECT_EQ(e.text.size(), c.units) << c.n;
    }
}

TEST(Base64Encode, MatchesReferenceOnRandomBytes) {
    std::mt19937 rng(64);
    for (size_t n = 1; n <= 200; ++n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(encode(bytes).text, refEncode(bytes)) << n;
    }
}

// The ASCII text of a value that goes out as UTF-8: the cell's characters,
// byte for byte, every length's tail included (RFC 4648's test vectors are
// the first cases).
TEST(Base64Encode, AsciiHasTheCellsCharacters) {
    std::mt19937 rng(7);
    for (uint32_t n = 1; n < 200; ++n) {
        std::vector<uint8_t> bytes(n);
        for (uint32_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(n <= 6 ? "foobar"[k] : rng());
        std::vector<uint8_t> out(base64Units(n) + 1, 0xEE);
        const uint8_t* end = base64ToAscii(bytes.data(), n, out.data());
        ASSERT_EQ(static_cast<size_t>(end - out.data()), base64Units(n)) << n;
        EXPECT_EQ(out.back(), 0xEE) << "nothing written past the text, n = " << n;
        const std::u16string want = refEncode(bytes);
        EXPECT_EQ(std::u16string(out.begin(), out.end() - 1), want) << n;
    }
}

TEST(Base64Encode, RefusesCountsThatDoNotFit) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // 201326592 bytes would need 268435456 characters: v one above the maximum.
    for (uint32_t n : {0u, 201326590u, 201326592u, 0x80000000u, UINT32_MAX}) {
        TestArena arena;
        EXPECT_EQ(base64ToCell(bytes, n, arena), nullptr) << n;
        EXPECT_TRUE(arena.sizes.empty()) << n;
        uint8_t dst[16];
        EXPECT_EQ(writeBase64Cell(dst, bytes, n), nullptr) << n;
    }
    EXPECT_EQ(base64Units(201326589u) + 1, static_cast<uint32_t>(kMaxCellValue) - 2);
}

// Decodes into an output of exactly the documented room, 3 * count / 4.
struct Result {
    int code;
    std::string bytes;
};

Result decode(const std::u16string& text, int (*decoder)(const uint8_t*, int, uint8_t*) = &base64FromUtf16) {
    const Units in(text);
    const int count = static_cast<int>(text.size());
    const size_t room = 3 * static_cast<size_t>(count) / 4;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    const int r = decoder(in.data(), count, out.get());
    EXPECT_LE(r, static_cast<int>(room));
    return {r, r > 0 ? toHex(out.get(), r) : ""};
}

TEST(Base64Decode, WorkedValues) {
    const struct {
        std::u16string text;
        int code;
        const char* bytes;
    } cases[] = {
        {u"QUJD", 3, "414243"},
        {u"QUI=", 2, "4142"},
        {u"QQ==", 1, "41"},
        {u"QQ=", 1, "41"},
        {u"QQ=x!", 1, "41"},
        {u"QR==", 1, "41"},
        {u"QUJ=", 2, "4142"},
        {u"Zm9vYmFy", 6, "666F6F626172"},
        {u"+/8=", 2, "FBFF"},
        {u"", 0, ""},
        {u" \t\r\n  ", 0, ""},
        {u"QU JD", 3, "414243"},
        {u"QUJD\r\n", 3, "414243"},
        {u"Q\nU\tJ\rD ", 3, "414243"},
        {u"QUJD\0garbage!"s, 3, "414243"},
        {u"\0QUJD"s, 0, ""},
        {u"QUJD\0"s, 3, "414243"},
        // Malformed.
        {u"Q", -2, ""},
        {u"QQ", -2, ""},
        {u"QUJ", -2, ""},
        {u"QUJDQ", -2, ""},
        {u"=", -2, ""},
        {u"Q=", -2, ""},
        {u"QUJD=", -2, ""},
        {u"Q\0"s, -2, ""},
        {u"QU\0J"s, -2, ""},
        {u"QUJ\0"s, -2, ""},
        {u"=!", -2, ""},  // the '=' comes first
        // Invalid characters.
        {u"QU\vJD", -1, ""},
        {u"QUJD\f", -1, ""},
        {u"QUJD!", -1, ""},
        {u"!=", -1, ""},
        {u"Q!", -1, ""},  // invalid beats cut short
        {u"QUJ\u0100", -1, ""},
        {u"Q\u0141JD", -1, ""},  // 'A' + 0x100 is no 'A'
        {u"QUJD\uFF41", -1, ""},
        {u"QUJD-_", -1, ""},  // the URL-safe alphabet is not accepted
    };
    for (const auto& c : cases) {
        const Result r = decode(c.text);
        EXPECT_EQ(r.code, c.code) << "case " << &c - cases;
        if (c.code >= 0) {
            EXPECT_EQ(r.bytes, c.bytes) << "case " << &c - cases;
        }
    }
}

// The canonical text of some bytes and nothing else: what the lenient
// decoder takes beyond it (blanks, padding bits, text after the padding) is
// refused.
TEST(Base64StrictDecode, TakesOnlyTheCanonicalText) {
    const struct {
        std::u16string text;
        const char* bytes; // null: refused
    } cases[] = {
        {u"QUJD", "414243"},
        {u"QUI=", "4142"},
        {u"QQ==", "41"},
        {u"+/8=", "FBFF"},
        {u"Zm9vYmFy", "666F6F626172"},
        {u"", nullptr},
        {u"QQ=", nullptr},
        {u"QQ", nullptr},
        {u"QR==", nullptr},    // padding bits set
        {u"QUJ=", nullptr},    // padding bits set
        {u"QQ==QUJD", nullptr}, // a second value after the padding
        {u"QQ==x", nullptr},
        {u"QU JD", nullptr},
        {u" QUJD", nullptr},
        {u"QUJD ", nullptr},
        {u"QUJD\n", nullptr},
        {u"QU\nJD", nullptr},
        {u"QUJD\0"s, nullptr},
        {u"Q===", nullptr},
        {u"====", nullptr},
        {u"QU=D", nullptr},
        {u"QUJD-_==", nullptr},
        {u"QUJ\u0100", nullptr},
    };
    for (const auto& c : cases) {
        const Result r = decode(c.text, &base64StrictFromUtf16);
        if (c.bytes) {
            EXPECT_EQ(r.code, static_cast<int>(std::strlen(c.bytes) / 2)) << "case " << &c - cases;
            EXPECT_EQ(r.bytes, c.bytes) << "case " << &c - cases;
        } else {
            EXPECT_EQ(r.code, -1) << "case " << &c - cases;
        }
    }
    // Whatever the encoder writes is taken back, byte for byte.
    std::mt19937 random(4648);
    for (int n = 1; n < 200; ++n) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        const Result r = decode(refEncode(bytes), &base64StrictFromUtf16);
        EXPECT_EQ(r.bytes, toHex(bytes.data(), bytes.size())) << n;
    }
}

TEST(Base64Decode, ClassifiesEveryByteUnit) {
    const std::string alphabet = kAlphabet;
    for (int u = 0; u <= 0xFF; ++u) {
        const char16_t c = static_cast<char16_t>(u);
        const bool value = alphabet.find(static_cast<char>(u)) != std::string::npos && u != 0;
        const bool skip = u == '\t' || u == '\n' || u == '\r' || u == ' ';
        int alone, after3, before4;
        if (value) {
            alone = -2, after3 = 3, before4 = -2;
        } else if (skip) {
            alone = 0, after3 = -2, before4 = 3;
        } else if (u == 0) {
            alone = 0, after3 = -2, before4 = 0;
        } else if (u == '=') {
            alone = -2, after3 = 2, before4 = -2;
        } else {
            alone = -1, after3 = -1, before4 = -1;
        }
        EXPECT_EQ(decode(std::u16string(1, c)).code, alone) << u;
        EXPECT_EQ(decode(u"QUJ"s + c).code, after3) << u;
        EXPECT_EQ(decode(c + u"QUJD"s).code, before4) << u;
    }
}

TEST(Base64Decode, InvertsTheEncoderWithWhitespaceAnywhere) {
    std::mt19937 rng(9);
    const char16_t spaces[] = {u' ', u'\t', u'\r', u'\n'};
    for (size_t n = 1; n <= 150; ++n) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        const std::u16string text = encode(bytes).text;
        ASSERT_EQ(decode(text).bytes, toHex(bytes)) << n;
        std::u16string spaced;
        for (char16_t ch : text) {
            while (rng() % 5 == 0) spaced += spaces[rng() % 4];
            spaced += ch;
        }
        ASSERT_EQ(decode(spaced).bytes, toHex(bytes)) << n;
    }
}

}  // namespace

namespace {

// The same text as UTF-8 bytes and as UTF-16 units.
struct Both {
    std::string utf8;
    std::u16string utf16;
};

Result decodeText(const std::string& text, int (*decoder)(const uint8_t*, int, uint8_t*)) {
    const int count = static_cast<int>(text.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[3 * static_cast<size_t>(count) / 4 + 1]);
    const int r = decoder(reinterpret_cast<const uint8_t*>(text.data()), count, out.get());
    return {r, r > 0 ? toHex(out.get(), r) : ""};
}

} // namespace

// Text that comes as UTF-8 decodes as its UTF-16 units do, leniently and
// strictly: the same bytes, the same failures, whatever stands where (digits,
// padding, blanks, a NUL, characters beyond ASCII of two, three and four
// bytes).
TEST(Base64Decode, Utf8TextDecodesAsItsUnits) {
    const std::vector<Both> tokens = {{"Q", u"Q"},  {"U", u"U"},       {"J", u"J"},         {"D", u"D"},
                                      {"+", u"+"},  {"/", u"/"},       {"=", u"="},         {" ", u" "},
                                      {"\n", u"\n"}, {std::string(1, '\0'), std::u16string(1, u'\0')},
                                      {"\xC3\xA9", u"\u00E9"}, {"\xE6\x97\xA5", u"\u65E5"},
                                      {"\xF0\x9F\x98\x80", u"\U0001F600"}};
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        Both text;
        const size_t n = rng() % 14;
        for (size_t i = 0; i < n; ++i) {
            // Mostly digits, so that whole values decode now and then.
            const Both& t = tokens[rng() % 3 ? rng() % 6 : rng() % tokens.size()];
            text.utf8 += t.utf8;
            text.utf16 += t.utf16;
        }
        for (auto [fromUnits, fromText] : {std::pair{&base64FromUtf16, &base64FromText},
                                           std::pair{&base64StrictFromUtf16, &base64StrictFromText}}) {
            const Result a = decode(text.utf16, fromUnits), b = decodeText(text.utf8, fromText);
            ASSERT_EQ(a.code, b.code) << toHex(reinterpret_cast<const uint8_t*>(text.utf8.data()), static_cast<int>(text.utf8.size()));
            ASSERT_EQ(a.bytes, b.bytes);
        }
    }
}
