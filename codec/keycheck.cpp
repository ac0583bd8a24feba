#include "keycheck.h"

#include "des.h"

void keyCheckValue(const uint8_t* key, char out[kKeyCheckDigits + 1]) {
    DesKeySchedule ks;
    desSetKey(ks, key, 0);
    uint32_t block[2] = {0, 0};
    desBlock(block, ks);
    // The schedule is the key in another form: it does not outlive the call.
    volatile uint32_t* words = ks.words;
    for (int i = 0; i < 32; ++i) words[i] = 0;

    static const char kDigits[] = "0123456789ABCDEF";
    const uint32_t first = block[0] >> 8; // bytes 0..2, big-endian
    for (int i = 0; i < kKeyCheckDigits; ++i) out[i] = kDigits[(first >> (20 - 4 * i)) & 15];
    out[kKeyCheckDigits] = '\0';
}
