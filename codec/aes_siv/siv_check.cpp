#include "codec/aes_siv/siv_check.h"

#include "codec/aes_siv/aes_siv.h"

namespace {

// 3 bytes at `at` of V || C of 16 zero bytes.
bool checkBytes(const uint8_t* key, size_t bytes, size_t at, char out[kKeyCheckDigits + 1]) {
    out[0] = '\0';
    AesSiv siv;
    static const uint8_t zero[16] = {};
    uint8_t value[kSivIvBytes + sizeof zero];
    if (!siv.setKey(key, bytes) || !siv.encrypt(zero, sizeof zero, value)) return false;
    writeCheckDigits(value + at, out);
    sivWipe(value, sizeof value);
    return true;
}

} // namespace

bool sivCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]) {
    return checkBytes(key, bytes, kSivIvBytes, out);
}

bool sivEarlierCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]) {
    return checkBytes(key, bytes, 0, out);
}
