// UTF-8 to cell on arbitrary bytes, with the output sized as the row function
// sizes it: the cell's prefix sits right before its units and counts them.
#include <vector>

#include "check.h"
#include "codec/cell.h"
#include "codec/utf.h"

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
    return 0;
}
