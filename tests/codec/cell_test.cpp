#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "arena.h"
#include "codec/text/cell.h"
#include "codec/text/utf.h"
#include "hex.h"

namespace {

TEST(CellPrefix, WorkedValues) {
    const struct {
        int v;
        const char* bytes;
    } cases[] = {
        {0, "80"},           {1, "81"},           {126, "FE"},
        {127, "7F80"},       {128, "0081"},       {16255, "7FFE"},
        {16256, "007F80"},   {2080767, "7F7FFE"}, {2080768, "00007F80"},
        {268435455, "7F7F7FFF"},
        {16383, "7F7F80" /* a rest of exactly 127 takes one more byte */},
        {255, "7F81"},
    };
    for (const auto& c : cases) {
        uint8_t buf[8];
        std::memset(buf, 0xAA, sizeof buf);
        const int n = writeCellPrefix(buf, c.v);
        EXPECT_EQ(toHex(buf, n), c.bytes) << c.v;
        EXPECT_EQ(buf[n], 0xAA) << c.v;
        EXPECT_EQ(cellPrefixSize(c.v), n) << c.v;
        uint32_t back = 12345;
        EXPECT_EQ(readCellPrefix(buf, &back), n) << c.v;
        EXPECT_EQ(back, static_cast<uint32_t>(c.v));
    }
}

TEST(CellPrefix, WriteReadAgreeAcrossTheRange) {
    // Every value up to the three-byte limit, then a stride through the rest.
    auto check = [](int v) {
        uint8_t buf[4];
        const int n = writeCellPrefix(buf, v);
        ASSERT_EQ(n, cellPrefixSize(v)) << v;
        for (int i = 0; i < n; ++i) ASSERT_EQ(buf[i] >= 0x80, i == n - 1) << v;
        uint32_t back;
        ASSERT_EQ(readCellPrefix(buf, &back), n) << v;
        ASSERT_EQ(back, static_cast<uint32_t>(v));
    };
    for (int v = 0; v <= 2100000; ++v) check(v);
    for (int v = 2100000; v < kMaxCellValue - 1000; v += 997) check(v);
    for (int v = kMaxCellValue - 1000; v <= kMaxCellValue; ++v) check(v);
}

TEST(CellPrefix, RefusesValuesOutsideTheLayout) {
    for (int v : {-1, -127, INT_MIN, kMaxCellValue + 1, 0x20000000, INT_MAX}) {
        uint8_t buf[6];
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(writeCellPrefix(buf, v), 0) << v;
        for (uint8_t b : buf) EXPECT_EQ(b, 0xAA) << v;
    }
}

TEST(Cell, MissingCellIsPrefixZero) {
    EXPECT_EQ(missingCell[0], 0x80);
    uint32_t v = 99;
    EXPECT_EQ(readCellPrefix(missingCell, &v), 1);
    EXPECT_EQ(v, 0u);
}

TEST(Cell, Utf16CellLayout) {
    const struct {
        int count;
        const char* prefix;
    } cases[] = {
        {0, "81"}, {1, "82"}, {125, "FE"}, {126, "7F80"}, {16254, "7FFE"}, {16255, "007F80"},
    };
    for (const auto& c : cases) {
        std::u16string text;
        for (int i = 0; i < c.count; ++i) text += static_cast<char16_t>(0x0041 + (i * 7919) % 0xD000);
        const Units in(text);
        TestArena arena;
        uint8_t* cell = utf16ToCell(arena, in.data(), c.count);
        ASSERT_NE(cell, nullptr);
        const int p = static_cast<int>(std::strlen(c.prefix)) / 2;
        EXPECT_EQ(toHex(cell, p), c.prefix) << c.count;
        EXPECT_EQ(unitsOf(cell + p, c.count), text) << c.count;
        EXPECT_EQ(arena.sizes.size(), 1u);
        EXPECT_EQ(arena.sizes[0], cellBytesFor(c.count));
    }
}

TEST(Cell, Utf16CellRefusesCountsThatDoNotFit) {
    const Units in(u"abc");
    for (int count : {-1, INT_MIN, kMaxCellValue, kMaxCellValue + 1, INT_MAX}) {
        TestArena arena;
        EXPECT_EQ(utf16ToCell(arena, in.data(), count), nullptr) << count;
        EXPECT_TRUE(arena.sizes.empty()) << count;
        uint8_t buf[8];
        EXPECT_EQ(writeUtf16Cell(buf, in.data(), count), nullptr) << count;
    }
}

}  // namespace
