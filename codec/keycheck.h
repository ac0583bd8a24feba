// The key check value: a short fingerprint of a DES key that two people can
// compare to know they hold the same key without showing it.
#pragma once

#include <cstdint>

constexpr int kKeyCheckDigits = 6;

// The first 3 bytes of DES-ECB of eight zero bytes under the first 8 bytes at
// key, as 6 upper-case hex digits and a NUL in out. Parity bits play no part,
// as in the cipher.
void keyCheckValue(const uint8_t* key, char out[kKeyCheckDigits + 1]);
