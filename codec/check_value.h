// A key's check value: a short fingerprint of a key that two people compare
// to know they hold the same key without showing it. Each cipher's folder
// makes its own (des/des_check.h, aes_siv/siv_check.h) in these digits.
#pragma once

#include <cstdint>

constexpr int kKeyCheckDigits = 6;

// 3 bytes as 6 upper-case hex digits and a NUL.
inline void writeCheckDigits(const uint8_t bytes[3], char out[kKeyCheckDigits + 1]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kKeyCheckDigits; ++i) out[i] = kDigits[(bytes[i / 2] >> (i % 2 ? 0 : 4)) & 15];
    out[kKeyCheckDigits] = '\0';
}
