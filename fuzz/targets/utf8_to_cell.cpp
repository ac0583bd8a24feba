// UTF-8 to cell on arbitrary bytes, with the output sized as the row function
// sizes it: the cell's prefix sits right before its units and counts them.
#include <algorithm>
#include <vector>

#include "check.h"
#include "codec/text/cell.h"
#include "codec/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int len = static_cast<int>(size);
    std::vector<uint8_t> block(4 * size + 4);
    uint8_t invalid = 7;
    uint8_t* units = block.data() + 4;
    const uint8_t* cell = utf8ToCell(data, len, units, &invalid);
    FUZZ_CHECK(cell != nullptr);
    FUZZ_CHECK(invalid == 0 || invalid == 1);
    FUZZ_CHECK(cell >= block.data() && cell < units);
    uint32_t v = 0;
    const int prefix = readCellPrefix(cell, &v);
    FUZZ_CHECK(cell + prefix == units);
    FUZZ_CHECK(prefix == cellPrefixSize(static_cast<int>(v)));
    FUZZ_CHECK(v >= 1 && v - 1 <= 2 * size);
    FUZZ_CHECK(size == 0 || v >= 2);

    // A byte that cannot start a sequence is what raises the flag.
    bool sawBadLead = false;
    int last = len - 1;
    while (last > 0 && data[last] == 0) --last;
    for (int i = 0; i <= last;) {
        const uint8_t b = data[i];
        if (b < 0x80) i += 1;
        else if ((b & 0xE0) == 0xC0) i += 2;
        else if ((b & 0xF0) == 0xE0) i += 3;
        else if ((b & 0xF8) == 0xF0) i += 4;
        else {
            sawBadLead = true;
            i += 1;
        }
    }
    FUZZ_CHECK((invalid == 1) == sawBadLead);

    // Without padding (AES-SIV's clear bytes): every byte counts, trailing
    // zeros too, so the text is that of the bytes with their zeros as U+0000.
    std::vector<uint8_t> exactBlock(4 * size + 4);
    uint8_t exactInvalid = 7;
    const uint8_t* exact = utf8ToCellExact(data, len, exactBlock.data() + 4, &exactInvalid);
    FUZZ_CHECK(exact != nullptr);
    uint32_t ve = 0;
    const int exactPrefix = readCellPrefix(exact, &ve);
    FUZZ_CHECK(exact + exactPrefix == exactBlock.data() + 4);
    FUZZ_CHECK(ve >= 1 && ve - 1 <= 2 * size);
    FUZZ_CHECK(exactInvalid == invalid);
    // Its text is utf8ToCell's, then one U+0000 for each zero byte that one
    // dropped as padding (a zero that ends a sequence as its continuation
    // byte belongs to that sequence in both).
    const uint8_t* exactUnits = exactBlock.data() + 4;
    FUZZ_CHECK(ve >= v);
    FUZZ_CHECK(std::equal(units, units + 2 * (v - 1), exactUnits));
    for (uint32_t u = v - 1; u < ve - 1; ++u) FUZZ_CHECK(exactUnits[2 * u] == 0 && exactUnits[2 * u + 1] == 0);
    FUZZ_CHECK(ve - v <= static_cast<uint32_t>(size == 0 ? 0 : len - 1 - last));
    return 0;
}
