// The check value of an AES-SIV key of 32 or 64 bytes. It must change with
// every byte of the key: V alone depends only on the S2V half, so the value
// is taken from the cipher text, which CTR under the other half makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/check_value.h"

// The first 3 bytes of the cipher text C of the AES-SIV encryption of 16
// zero bytes without associated data (V || C: bytes 16 to 18). False, and
// out empty, for a key of another length.
bool sivCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]);

// The value of version 2.51 and before: the first 3 bytes of V of the same
// encryption, which the CTR half does not change. Only to recognise a value
// stored by them.
bool sivEarlierCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]);
