// Single DES (FIPS 46-3) with a cooked key schedule and combined S-box/P tables.
// Plain C++: no allocation, no exceptions, no state outside the schedule.
#pragma once

#include <cstddef>
#include <cstdint>

// The expanded key of one run and direction: two cooked words per round, in the
// order desBlock applies them (round 1 first for encryption, round 16 first for
// decryption). Each word holds four 6-bit S-box groups in bits 29..24, 21..16,
// 13..8 and 5..0.
struct DesKeySchedule {
    uint32_t words[32];
};

// The direction of a schedule. A direction is a 16-bit number, as stored
// schedules of the action's hosts have it: kDesDecrypt builds a decryption
// schedule, any other value (kDesEncrypt) an encryption one.
constexpr uint16_t kDesEncrypt = 0;
constexpr uint16_t kDesDecrypt = 1;

// Fills ks from the first 8 bytes at key; parity bits are ignored.
void desSetKey(DesKeySchedule& ks, const uint8_t* key, uint16_t direction);

// Overwrites the schedule, which is the key in another form, so that no
// copy of it stays behind in memory.
void desWipe(DesKeySchedule& ks);

// Transforms one block in place: block[0] holds bytes 0..3 big-endian, block[1]
// bytes 4..7.
void desBlock(uint32_t block[2], const DesKeySchedule& ks);

// ECB over nBlocks consecutive 8-byte blocks at data, in place. Gives exactly
// what desBlock gives block by block; interleaves blocks for speed, and takes
// long runs (a batch of rows) bitsliced, 256 blocks a pass.
void desEcb(uint8_t* data, size_t nBlocks, const DesKeySchedule& ks);
