#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/RowBuffer.h"

TEST(RowBuffer, BlocksNeverMoveAndNeverOverlap) {
    RowBuffer buffer(256);
    std::vector<std::pair<unsigned char*, int>> blocks;
    for (int i = 0; i < 200; ++i) {
        const int size = (i * 37) % 300; // some larger than a chunk
        unsigned char* b = buffer.alloc(size);
        ASSERT_NE(b, nullptr);
        std::memset(b, i & 0xFF, static_cast<size_t>(size));
        blocks.push_back({b, size});
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (int k = 0; k < blocks[i].second; ++k)
            ASSERT_EQ(blocks[i].first[k], static_cast<unsigned char>(i & 0xFF)) << "block " << i << " was overwritten";
}

TEST(RowBuffer, ResetReusesTheSameMemoryWithoutGrowing) {
    RowBuffer buffer(1024);
    auto fill = [&] {
        std::vector<unsigned char*> out;
        for (int i = 0; i < 50; ++i) out.push_back(buffer.alloc(100));
        out.push_back(buffer.alloc(5000));
        return out;
    };
    const std::vector<unsigned char*> first = fill();
    const size_t capacity = buffer.capacity();
    for (int round = 0; round < 5; ++round) {
        buffer.reset();
        EXPECT_EQ(fill(), first) << "a warm buffer hands out the same blocks";
        EXPECT_EQ(buffer.capacity(), capacity);
    }
}

TEST(RowBuffer, DeepResetFreesChunks) {
    RowBuffer buffer(1024);
    buffer.alloc(100);
    buffer.alloc(100000);
    buffer.alloc(2000);
    EXPECT_GE(buffer.capacity(), 100000u);
    buffer.deepReset(-1);
    EXPECT_EQ(buffer.capacity(), 1024u) << "keeps the first, ordinary chunk";
    buffer.deepReset(0);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_NE(buffer.alloc(10), nullptr) << "usable after a deep reset";
}

TEST(RowBuffer, OversizedFirstChunkIsNotKeptByDeepReset) {
    RowBuffer buffer(1024);
    buffer.alloc(1 << 20);
    buffer.deepReset(-1);
    EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(RowBuffer, ZeroAndNegativeSizes) {
    RowBuffer buffer(0);
    EXPECT_NE(buffer.alloc(0), nullptr);
    EXPECT_EQ(buffer.alloc(-1), nullptr);
}

TEST(RowBuffer, MemConsumptionCoversPrefixUnitsAndNul) {
    for (int n : {0, 1, 125, 126, 16254, 16255, 2080766, 2080767}) EXPECT_GE(memConsumptionInByte(n), 4 + 2 * n + 2);
}
