// A test arena: every block is its own exact-size heap allocation, so the
// sanitizers see any write past what a writer asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/text/arena.h"

struct TestArena {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<int> sizes;

    uint8_t* alloc(int bytes) {
        blocks.emplace_back(new uint8_t[bytes]);
        sizes.push_back(bytes);
        return blocks.back().get();
    }
    int memConsumptionInByte(int units) const { return cellBytesFor(units); }
};

// Code units as cell bytes (little-endian), starting one byte into the
// buffer: cell text is not aligned.
struct Units {
    std::vector<uint8_t> buf;
    explicit Units(const std::u16string& s) : buf(1 + 2 * s.size()) {
        for (size_t i = 0; i < s.size(); ++i) {
            buf[1 + 2 * i] = static_cast<uint8_t>(s[i]);
            buf[2 + 2 * i] = static_cast<uint8_t>(s[i] >> 8);
        }
    }
    const uint8_t* data() const { return buf.data() + 1; }
    int count() const { return static_cast<int>(buf.size() / 2); }
};

inline std::u16string unitsOf(const uint8_t* p, int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s += static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}
