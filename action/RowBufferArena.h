// The host's row buffer seen as the arena the cell writers take.
#pragma once

#include <cstdint>

#include "codec/text/arena.h"
#include "host/platform/RowBuffer.h"

struct RowBufferArena {
    RowBuffer& buffer;

    uint8_t* alloc(int bytes) { return buffer.alloc(bytes); }
    // Inline, the host's memConsumptionInByte: no call per cell.
    int memConsumptionInByte(int units) const { return units < 0 ? 0 : cellBytesFor(units); }
};
