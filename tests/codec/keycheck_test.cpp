#include <gtest/gtest.h>

#include "codec/keycheck.h"
#include "hex.h"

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

} // namespace
