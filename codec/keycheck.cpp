#include "keycheck.h"

#include "codec/aes_siv/aes_siv.h"
#include "codec/des/des.h"

namespace {

void writeDigits(const uint8_t bytes[3], char out[kKeyCheckDigits + 1]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kKeyCheckDigits; ++i) out[i] = kDigits[(bytes[i / 2] >> (i % 2 ? 0 : 4)) & 15];
    out[kKeyCheckDigits] = '\0';
}

} // namespace

void keyCheckValue(const uint8_t* key, char out[kKeyCheckDigits + 1]) {
    DesKeySchedule ks;
    desSetKey(ks, key, 0);
    uint32_t block[2] = {0, 0};
    desBlock(block, ks);
    // The schedule is the key in another form: it does not outlive the call.
    volatile uint32_t* words = ks.words;
    for (int i = 0; i < 32; ++i) words[i] = 0;

    const uint8_t first[3] = {uint8_t(block[0] >> 24), uint8_t(block[0] >> 16), uint8_t(block[0] >> 8)};
    writeDigits(first, out);
}

bool sivKeyCheckValue(const uint8_t* key, size_t keyBytes, char out[kKeyCheckDigits + 1]) {
    out[0] = '\0';
    AesSiv siv;
    static const uint8_t zero[16] = {};
    uint8_t value[kSivIvBytes + sizeof zero];
    if (!siv.setKey(key, keyBytes) || !siv.encrypt(zero, sizeof zero, value)) return false;
    writeDigits(value, out);
    sivWipe(value, sizeof value);
    return true;
}
