#include "codec/des/des_check.h"

#include "codec/des/des.h"

bool desCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]) {
    out[0] = '\0';
    if (bytes < 8) return false;
    DesKeySchedule ks;
    desSetKey(ks, key, kDesEncrypt);
    uint32_t block[2] = {0, 0};
    desBlock(block, ks);
    desWipe(ks);
    const uint8_t first[3] = {uint8_t(block[0] >> 24), uint8_t(block[0] >> 16), uint8_t(block[0] >> 8)};
    writeCheckDigits(first, out);
    return true;
}
