#include <gtest/gtest.h>

#include <vector>

#include "keygen/KeySampling.h"

using namespace keysampling;

namespace {

std::vector<int> schedule(uint32_t seed, uint32_t* finalState = nullptr) {
    int out[kScheduleSize];
    const uint32_t state = scheduleSamples(seed, 500, out);
    if (finalState) *finalState = state;
    return std::vector<int>(out, out + kScheduleSize);
}

} // namespace

TEST(KeySchedule, SeedZeroGivesTheKnownTicks) {
    uint32_t finalState = 0;
    const std::vector<int> expected{26,  57,  148, 222, 265, 334,  372,  443,  500,  573,  674,  767,
                                    845, 956, 957, 1022, 1112, 1151, 1200, 1281, 1348, 1416, 1467, 1498};
    EXPECT_EQ(schedule(0, &finalState), expected);

    // The state is what 25 draws leave.
    uint32_t state = 0;
    for (int i = 0; i < 25; ++i) state = generatorStep(state);
    EXPECT_EQ(finalState, state);
}

TEST(KeySchedule, EveryScheduleKeepsItsShape) {
    std::vector<uint32_t> seeds;
    for (uint32_t s = 0; s < 3000; ++s) seeds.push_back(s);
    for (uint32_t s = 1; s != 0 && seeds.size() < 6000; s = s * 2654435761u + 12345u) seeds.push_back(s);
    seeds.push_back(0xFFFFFFFFu);
    seeds.push_back(0x80000000u);

    for (uint32_t seed : seeds) {
        const std::vector<int> t = schedule(seed);
        SCOPED_TRACE(seed);
        EXPECT_EQ(t[8], 500);
        for (int i = 0; i < 8; ++i) {
            EXPECT_GE(t[i], 0);
            EXPECT_LE(t[i], 500);
        }
        for (int i = 9; i < kScheduleSize; ++i) {
            EXPECT_GE(t[i], 500);
            EXPECT_LE(t[i], 1500);
        }
        for (int i = 1; i < kScheduleSize; ++i) EXPECT_LE(t[i - 1], t[i]);
        EXPECT_EQ(schedule(seed), t);
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(KeySchedule, SeedMixesPositionAndMillisecondWithWraparound) {
    struct Case {
        int x, y, ms;
        uint32_t seed;
    } cases[] = {
        {0, 0, 731, 0u},
        {5, 3, 0, 0u},
        {5, 3, 7, 21539u},
        {-1, 0, 1, 0xFFFFFFFFu},
        {0, -1, 2, 4294965248u},
        {1023, 4194303, 999, 4294966297u},
        {-1024, 1, 999, 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(seedFrom(c.x, c.y, c.ms), c.seed) << c.x << "," << c.y << "," << c.ms;
}

TEST(KeySampling, PositionGivesStateAndTopByte) {
    struct Case {
        int x, y;
        uint32_t state;
        int byte;
    } cases[] = {
        {0, 0, 3519870697u, 209},
        {-1, 0, 579071060u, 34},
        {-5, -3, 4175480320u, 248},
        {3, -1, 3145581224u, 187},
        {100, 200, 2338765085u, 139},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(sampleState(c.x, c.y), c.state);
        EXPECT_EQ(sampleByte(c.x, c.y), c.byte);
        // The byte is the state as a fraction of 2^32, scaled to 256.
        EXPECT_EQ(static_cast<int>(c.state * (1.0 / 4294967296.0) * 256.0), c.byte);
    }
    // A negative coordinate mixes in as its two's-complement value: y = -1
    // weighs as much as x = -1024.
    EXPECT_EQ(sampleState(0, -1), sampleState(-1024, 0));
}
