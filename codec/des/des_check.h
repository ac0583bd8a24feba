// The check value of a DES key: the usual key check value of payment
// systems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/check_value.h"

// The first 3 bytes of DES-ECB of eight zero bytes under the first 8 of the
// `bytes` bytes at key. Parity bits play no part, as in the cipher. False,
// and out empty, for fewer than 8 bytes.
bool desCheckValue(const uint8_t* key, size_t bytes, char out[kKeyCheckDigits + 1]);
