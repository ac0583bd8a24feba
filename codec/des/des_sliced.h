// DES on many blocks at once, bitsliced: bit i of 256 blocks sits in one
// 256-bit word, so each gate of the S-boxes, written as logic, works on 256
// blocks together. Internal to the codec; desEcb uses it for long runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/des/des.h"

// Blocks one pass of the sliced cipher takes.
constexpr size_t kSlicedBlocks = 256;

// Transforms n blocks at data in place (n <= kSlicedBlocks; fewer cost as
// much as a full pass), as desBlock would one by one.
void desSliced(uint8_t* data, size_t n, const DesKeySchedule& ks);
