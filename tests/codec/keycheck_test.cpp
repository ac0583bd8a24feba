#include <gtest/gtest.h>

#include "codec/aes_siv/siv_check.h"
#include "codec/des/des_check.h"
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
        ASSERT_TRUE(desCheckValue(key.data(), key.size(), out));
        EXPECT_STREQ(out, c.check);
    }
    char out[kKeyCheckDigits + 1] = "XXXXXX";
    EXPECT_FALSE(desCheckValue(fromHex("01234567").data(), 4, out));
    EXPECT_STREQ(out, "");
}

std::vector<uint8_t> countingKey(size_t n) {
    std::vector<uint8_t> key;
    for (size_t i = 0; i < n; ++i) key.push_back(static_cast<uint8_t>(i));
    return key;
}

// The value comes from the cipher text, which the CTR half keys: against
// OpenSSL's AES-SIV of 16 zero bytes, for both key lengths.
TEST(SivKeyCheckValue, FirstBytesOfTheCipherTextOfSixteenZeros) {
    const uint8_t zeros[16] = {};
    for (size_t n : {64, 32}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> key = countingKey(n);
        const std::vector<uint8_t> value = ReferenceSiv(key.data(), n, {}).seal(zeros, sizeof zeros);
        char out[kKeyCheckDigits + 1], earlier[kKeyCheckDigits + 1];
        ASSERT_TRUE(sivCheckValue(key.data(), n, out));
        EXPECT_EQ(out, toHex(value.data() + 16, 3));
        ASSERT_TRUE(sivEarlierCheckValue(key.data(), n, earlier));
        EXPECT_EQ(earlier, toHex(value.data(), 3));
    }
    char out[kKeyCheckDigits + 1];
    ASSERT_TRUE(sivCheckValue(countingKey(64).data(), 64, out));
    EXPECT_STREQ(out, "700B4C");
    ASSERT_TRUE(sivEarlierCheckValue(countingKey(64).data(), 64, out));
    EXPECT_STREQ(out, "713A6D");
}

// Every byte of the key counts: the earlier value did not change with the
// second (CTR) half.
TEST(SivKeyCheckValue, ChangesWithEveryByteOfTheKey) {
    for (size_t n : {32, 64}) {
        const std::vector<uint8_t> key = countingKey(n);
        char base[kKeyCheckDigits + 1], baseEarlier[kKeyCheckDigits + 1];
        ASSERT_TRUE(sivCheckValue(key.data(), n, base));
        ASSERT_TRUE(sivEarlierCheckValue(key.data(), n, baseEarlier));
        for (size_t at = 0; at < n; ++at) {
            std::vector<uint8_t> other = key;
            other[at] ^= 0x01;
            char value[kKeyCheckDigits + 1], earlier[kKeyCheckDigits + 1];
            ASSERT_TRUE(sivCheckValue(other.data(), n, value));
            ASSERT_TRUE(sivEarlierCheckValue(other.data(), n, earlier));
            EXPECT_STRNE(value, base) << n << " bytes, byte " << at;
            // What made the earlier value unfit: blind to the CTR half.
            if (at >= n / 2) {
                EXPECT_STREQ(earlier, baseEarlier) << n << " bytes, byte " << at;
            }
        }
    }
}

TEST(SivKeyCheckValue, OtherLengthsHaveNone) {
    const std::vector<uint8_t> key(65, 1);
    for (size_t n : {0, 8, 16, 24, 48, 65}) {
        char out[kKeyCheckDigits + 1] = "XXXXXX";
        EXPECT_FALSE(sivCheckValue(key.data(), n, out)) << n;
        EXPECT_STREQ(out, "") << n;
    }
}

} // namespace
