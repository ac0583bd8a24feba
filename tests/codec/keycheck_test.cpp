#include <gtest/gtest.h>

#include "codec/keycheck.h"
#include "hex.h"
#include "siv_reference.h"

namespace {

TEST(KeyCheckValue, PublishedValues) {
    const struct {
        const char* key;
        const char* check;
    } cases[] = {
        // The usual test key of payment systems; DES of the zero block under
        // it is D5D44FF720683D0D.
        {"0123456789ABCDEF", "D5D44F"},
        // The known answer 8CA64DE9C1B123A7 of the NBS DES tests.
        {"0101010101010101", "8CA64D"},
        // Parity bits do not key the cipher, so they do not change the value.
        {"0000000000000000", "8CA64D"},
        {"0022446688AACCEE", "D5D44F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::vector<uint8_t> key = fromHex(c.key);
        char out[kKeyCheckDigits + 1];
        keyCheckValue(key.data(), out);
        EXPECT_STREQ(out, c.check);
    }
}

TEST(SivKeyCheckValue, FirstBytesOfTheValueOfSixteenZeros) {
    std::vector<uint8_t> key;
    for (int i = 0; i < 64; ++i) key.push_back(static_cast<uint8_t>(i));
    char out[kKeyCheckDigits + 1];
    ASSERT_TRUE(sivKeyCheckValue(key.data(), 64, out));
    EXPECT_STREQ(out, "713A6D");

    // A 32-byte key: AES-128-SIV, against OpenSSL's.
    const uint8_t zeros[16] = {};
    const std::vector<uint8_t> v = ReferenceSiv(key.data(), 32, {}).seal(zeros, sizeof zeros);
    ASSERT_TRUE(sivKeyCheckValue(key.data(), 32, out));
    EXPECT_EQ(out, toHex(v.data(), 3));
    EXPECT_STRNE(out, "713A6D");
}

TEST(SivKeyCheckValue, OtherLengthsHaveNone) {
    const std::vector<uint8_t> key(65, 1);
    for (size_t n : {0, 8, 16, 24, 48, 65}) {
        char out[kKeyCheckDigits + 1] = "XXXXXX";
        EXPECT_FALSE(sivKeyCheckValue(key.data(), n, out)) << n;
        EXPECT_STREQ(out, "") << n;
    }
}

} // namespace
