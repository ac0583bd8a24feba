// The key check value: a short fingerprint of a key that two people can
// compare to know they hold the same key without showing it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kKeyCheckDigits = 6;

// The first 3 bytes of DES-ECB of eight zero bytes under the first 8 bytes at
// key, as 6 upper-case hex digits and a NUL in out. Parity bits play no part,
// as in the cipher.
void keyCheckValue(const uint8_t* key, char out[kKeyCheckDigits + 1]);

// The same for an AES-SIV key of 32 or 64 bytes: the first 3 bytes of the
// AES-SIV value of 16 zero bytes with no associated data. False, and out
// empty, for a key of another length.
bool sivKeyCheckValue(const uint8_t* key, size_t keyBytes, char out[kKeyCheckDigits + 1]);
