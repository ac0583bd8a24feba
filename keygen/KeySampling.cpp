#include "keygen/KeySampling.h"

namespace keysampling {

uint32_t generatorStep(uint32_t state) {
    return state * 1664525u + 1013904223u;
}

double draw(uint32_t& state) {
    state = generatorStep(state);
    // 2^-32 is exact in double, so is the product.
    return static_cast<double>(state) * (1.0 / 4294967296.0);
}

// Unsigned arithmetic keeps the low 32 bits without signed overflow.
static uint32_t mixPosition(int x, int y) {
    return static_cast<uint32_t>(y) * 1024u + static_cast<uint32_t>(x);
}

uint32_t seedFrom(int x, int y, int millisecond) {
    return mixPosition(x, y) * static_cast<uint32_t>(millisecond);
}

uint32_t scheduleSamples(uint32_t seed, int durationTicks, int out[kScheduleSize]) {
    uint32_t state = seed;
    double c[kScheduleSize];
    c[0] = draw(state);
    for (int i = 1; i < kScheduleSize; ++i) c[i] = draw(state) + c[i - 1];

    // One division before the products: D * c[i] / c[8] can round differently.
    const double s1 = static_cast<double>(durationTicks) / c[8];
    for (int i = 0; i < 8; ++i) out[i] = static_cast<int>(s1 * c[i]);

    // The extra draw keeps the last entry below the end of the long run.
    const double u25 = draw(state);
    const double s2 = static_cast<double>(2 * durationTicks) / (u25 + (c[23] - c[8]));
    for (int i = 8; i < kScheduleSize; ++i) out[i] = static_cast<int>((c[i] - c[8]) * s2) + durationTicks;
    return state;
}

uint32_t sampleState(int x, int y) {
    uint32_t state = mixPosition(x, y);
    for (int i = 0; i < 3; ++i) state = generatorStep(state);
    return state;
}

uint8_t sampleByte(int x, int y) {
    return static_cast<uint8_t>(sampleState(x, y) >> 24);
}

} // namespace keysampling
