// The host's row buffer seen as the arena the cell writers take.
#pragma once

#include <cstdint>

#include "RowBuffer.h"

struct RowBufferArena {
    RowBuffer& buffer;

    uint8_t* alloc(int bytes) { return buffer.alloc(bytes); }
    int memConsumptionInByte(int units) const { return ::memConsumptionInByte(units); }
};
