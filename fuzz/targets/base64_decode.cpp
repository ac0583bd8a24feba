// The Base64 decoders on arbitrary code units: they never write past the
// room they are given, what the lenient one decodes encodes back to the same
// characters, and the strict one takes exactly the encoder's text.
#include <cstring>
#include <vector>

#include "check.h"
#include "codec/text/base64.h"

namespace {

int valueOf(uint16_t u) {
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= 'a' && u <= 'z') return u - 'a' + 26;
    if (u >= '0' && u <= '9') return u - '0' + 52;
    if (u == '+') return 62;
    if (u == '/') return 63;
    return -1;
}

struct Arena {
    std::vector<uint8_t> bytes;
    uint8_t* alloc(int n) {
        bytes.assign(static_cast<size_t>(n), 0);
        return bytes.data();
    }
    int memConsumptionInByte(int units) const { return cellBytesFor(units); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int count = static_cast<int>(size / 2);
    const size_t room = 3 * static_cast<size_t>(count) / 4;
    auto* out = new uint8_t[room];
    const int m = base64FromUtf16(data, count, out);
    FUZZ_CHECK(m >= -2);
    FUZZ_CHECK(m < 0 || static_cast<size_t>(m) <= room);
    if (m > 0) {
        // The significant characters: values up to the end, a NUL at a group
        // start or the first '='.
        std::vector<int> significant;
        for (int i = 0; i < count; ++i) {
            const uint16_t u = loadUnit(data + 2 * i);
            if (u == '=' || (u == 0 && significant.size() % 4 == 0)) break;
            const int v = valueOf(u);
            if (v >= 0) significant.push_back(v);
        }
        Arena arena;
        const uint8_t* cell = base64ToCell(out, static_cast<uint32_t>(m), arena);
        FUZZ_CHECK(cell != nullptr);
        uint32_t v = 0;
        const uint8_t* text = cell + readCellPrefix(cell, &v);
        const size_t tail = significant.size() % 4; // 0, 2 or 3 characters in the last group
        FUZZ_CHECK(tail != 1);
        for (size_t i = 0; i < significant.size(); ++i) {
            int mine = valueOf(loadUnit(text + 2 * i));
            int theirs = significant[i];
            if (i + 1 == significant.size() && tail != 0) {
                // Padding leaves over low bits that decoding drops.
                const int dropped = tail == 2 ? 0x0F : 0x03;
                mine &= ~dropped;
                theirs &= ~dropped;
            }
            FUZZ_CHECK(mine == theirs);
        }
    }
    // Strict: the text is what the encoder writes for the bytes, or refused.
    auto* strict = new uint8_t[room + 1];
    const int n = base64StrictFromUtf16(data, count, strict);
    FUZZ_CHECK(n >= -1);
    if (n >= 0) {
        FUZZ_CHECK(n == m && (n == 0 || std::memcmp(strict, out, static_cast<size_t>(n)) == 0));
        Arena arena;
        const uint8_t* cell = n > 0 ? base64ToCell(strict, static_cast<uint32_t>(n), arena) : nullptr;
        FUZZ_CHECK(cell != nullptr);
        uint32_t v = 0;
        const uint8_t* text = cell + readCellPrefix(cell, &v);
        FUZZ_CHECK(static_cast<int>(v) - 1 == count && std::memcmp(text, data, 2 * static_cast<size_t>(count)) == 0);
    }
    delete[] strict;
    delete[] out;
    return 0;
}
