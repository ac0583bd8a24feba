// The random core of the key dialog: when the pointer is sampled, and what
// byte a sampled position gives. Pure functions, so the arithmetic can be
// checked without widgets.
#pragma once

#include <cstdint>

namespace keysampling {

constexpr int kScheduleSize = 24;

// One step of the linear congruential generator (modulo 2^32).
uint32_t generatorStep(uint32_t state);

// One generator step, then the new state as a fraction in [0, 1).
double draw(uint32_t& state);

// The schedule's seed from the pointer position and the millisecond of the
// time of day, in 32-bit two's-complement arithmetic.
uint32_t seedFrom(int x, int y, int millisecond);

// Fills out[0..23] with the ticks at which samples are due in a run of
// durationTicks (entries 0-7 within the first run, 8-23 within the 2 x
// durationTicks ticks after it). Returns the generator state the draws leave.
uint32_t scheduleSamples(uint32_t seed, int durationTicks, int out[kScheduleSize]);

// The generator state a pointer position gives: the position mixed in, then
// three steps. Earlier state plays no part.
uint32_t sampleState(int x, int y);

// The key byte of a pointer position: the top 8 bits of sampleState.
uint8_t sampleByte(int x, int y);

} // namespace keysampling
