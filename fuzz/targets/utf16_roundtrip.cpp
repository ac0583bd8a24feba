// Any text survives UTF-8, zero padding, DES, Base64 and back, except its
// trailing U+0000 characters (a text of only U+0000 comes back as one).
#include <cstring>
#include <vector>

#include "check.h"
#include "codec/des/des.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"

namespace {

struct Arena {
    std::vector<std::vector<uint8_t>> blocks;
    uint8_t* alloc(int n) {
        blocks.emplace_back(static_cast<size_t>(n));
        return blocks.back().data();
    }
    int memConsumptionInByte(int units) const { return cellBytesFor(units); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10 || size > (1u << 18)) return 0;
    // The first 8 bytes key the cipher; the rest is the text.
    DesKeySchedule enc, dec;
    desSetKey(enc, data, kDesEncrypt);
    desSetKey(dec, data, kDesDecrypt);
    const uint8_t* units = data + 8;
    const int count = static_cast<int>((size - 8) / 2);

    std::vector<uint8_t> utf8(4 * static_cast<size_t>(count) + 9);
    uint8_t* e = utf16ToUtf8(units, count, utf8.data());
    FUZZ_CHECK(e >= utf8.data() && e <= utf8.data() + 3 * count);
    FUZZ_CHECK(*e == 0);
    std::memset(e, 0, 8);
    size_t n = static_cast<size_t>(e - utf8.data());
    n = (n + 7) / 8 * 8;
    if (n == 0) n = 8;
    desEcb(utf8.data(), n / 8, enc);

    Arena arena;
    const uint8_t* cell = base64ToCell(utf8.data(), static_cast<uint32_t>(n), arena);
    FUZZ_CHECK(cell != nullptr);
    uint32_t v = 0;
    const uint8_t* text = cell + readCellPrefix(cell, &v);
    const int textUnits = static_cast<int>(v - 1);

    std::vector<uint8_t> bytes(3 * static_cast<size_t>(textUnits) / 4 + 5 + 8);
    const int m = base64FromUtf16(text, textUnits, bytes.data());
    FUZZ_CHECK(m == static_cast<int>(n));
    bytes[static_cast<size_t>(m)] = 0;
    desEcb(bytes.data(), static_cast<size_t>(m) / 8, dec);

    std::vector<uint8_t> out(4 * static_cast<size_t>(m) + 4);
    uint8_t invalid = 0;
    const uint8_t* back = utf8ToCell(bytes.data(), m, out.data() + 4, &invalid);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(invalid == 0);

    int expected = count;
    while (expected > 1 && loadUnit(units + 2 * (expected - 1)) == 0) --expected;
    if (expected == 0) expected = 1; // an empty text pads to one zero unit
    uint32_t w = 0;
    const uint8_t* got = back + readCellPrefix(back, &w);
    FUZZ_CHECK(static_cast<int>(w) - 1 == expected);
    if (count > 0) FUZZ_CHECK(std::memcmp(got, units, 2 * static_cast<size_t>(expected)) == 0);
    return 0;
}
