// What the cell writers need from the memory that owns a new cell. Any type
// with these two members serves (the host's row buffer through an adapter, a
// plain array in tests and benchmarks):
//
//   uint8_t* alloc(int bytes);                 // at least bytes, any alignment
//   int memConsumptionInByte(int units) const; // bytes for a cell of `units`
//                                              // code units: prefix of
//                                              // units + 1, the units, and
//                                              // one NUL unit
#pragma once

#include <cstdint>

// The bound the writers rely on; an arena may ask for more.
constexpr int cellBytesFor(int units) {
    return 4 + 2 * units + 2;
}
