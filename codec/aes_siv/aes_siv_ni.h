// AES-SIV on AES-NI, several values at once: the CMAC chains of up to eight
// values advance together, one AES round of each in turn, so the AES unit
// always has independent blocks to work on; the CTR blocks of a group of
// values go eight at a time. Internal to the codec; AesSiv picks it when the
// processor has AES-NI. No tables: the round keys are the only key material
// and AES-NI's timing does not depend on them.
#pragma once

#include <cstddef>
#include <cstdint>

struct SivBytes;

// The expanded key and S2V's state once the associated data is taken in.
struct SivNiKey {
    alignas(16) uint8_t mac[15][16]; // round keys of the S2V (CMAC) half
    alignas(16) uint8_t ctr[15][16]; // round keys of the CTR half
    alignas(16) uint8_t d[16];       // S2V's D after the associated data
    alignas(16) uint8_t dk1[16];     // D ^ K1: a whole last block takes both
    alignas(16) uint8_t d2k1[16];    // dbl(D) ^ K1: a value under 16 bytes
    alignas(16) uint8_t k2[16];      // CMAC's subkey for a padded last block
    int rounds;                      // 10 (AES-128) or 14 (AES-256)
};

// True when this processor runs the kernels (AES-NI and SSE4.1).
bool sivNiSupported();

// Expands a 32- or 64-byte key and takes in adCount components of associated
// data. Only where sivNiSupported().
void sivNiSetKey(SivNiKey& k, const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount);

// out[i] gets V || C (len[i] + 16 bytes) of in[i].
void sivNiEncrypt(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                  uint8_t* const* out);

// out[i] gets the len[i] - 16 clear bytes of V || C at in[i] and ok[i] 1, or,
// when the value does not authenticate, zeros and ok[i] 0. A value under 16
// bytes leaves out[i] alone with ok[i] 0. Returns how many authenticated.
size_t sivNiDecrypt(const SivNiKey& k, size_t count, const uint8_t* const* in, const size_t* len,
                    uint8_t* const* out, uint8_t* ok);

// RFC 5297's dbl(): the block times x in GF(2^128), in place.
void sivDouble(uint8_t block[16]);

// Zeros n bytes in a way the compiler keeps.
void sivWipe(void* p, size_t n);
