// The host's cell layouts. String cells are the codec's (length prefix, then
// little-endian UTF-16 units). Integer and double cells start with a prefix
// of value 0 in a longer form than any string writer produces (00 80 and
// 00 00 80), followed by the 8 little-endian bytes of the value: a reader that
// takes them for strings sees a missing value, and the writers can tell them
// apart from text. UTF-8 cells (00 00 00 80, the byte count in 4 little-endian
// bytes, then the bytes) carry the text of columns that no action reads from
// the reader to the writer as it stood in the file.
#pragma once

#include <QString>
#include <cstdint>

#include "codec/text/cell.h"

class RowBuffer;

constexpr int kIntCellSize = 2 + 8;
constexpr int kDoubleCellSize = 3 + 8;
constexpr int kUtf8CellHeader = 4 + 4;

enum class CellKind { Missing, String, Int64, Double, Utf8 };

CellKind cellKind(const unsigned char* cell);

// Code units of a string cell and the address of the first one; 0 and null
// for a missing value or a cell of another kind. Inline for the usual
// one-byte prefix: the row functions ask once per value.
int stringCellUnits(const unsigned char* cell, const unsigned char** units);
inline int cellUnits(const unsigned char* cell, const unsigned char** units) {
    if (cell && cell[0] > 0x80) {
        *units = cell + 1;
        return cell[0] - 0x81;
    }
    return stringCellUnits(cell, units);
}

// A UTF-8 cell (see above); inline for the row functions' look at each value.
inline bool isUtf8Cell(const unsigned char* cell) {
    return cell && cell[0] == 0x00 && cell[1] == 0x00 && cell[2] == 0x00 && cell[3] == 0x80;
}

// The bytes of a UTF-8 cell (see above) and their count.
inline uint32_t utf8CellBytes(const unsigned char* cell, const unsigned char** bytes) {
    *bytes = cell + kUtf8CellHeader;
    return static_cast<uint32_t>(cell[4]) | static_cast<uint32_t>(cell[5]) << 8 | static_cast<uint32_t>(cell[6]) << 16 |
           static_cast<uint32_t>(cell[7]) << 24;
}
inline void writeUtf8CellHeader(unsigned char* cell, uint32_t bytes) {
    cell[0] = cell[1] = cell[2] = 0x00;
    cell[3] = 0x80;
    for (int i = 0; i < 4; ++i) cell[4 + i] = static_cast<unsigned char>(bytes >> (8 * i));
}

// Bytes a cell takes, prefix included (a string cell without its NUL unit).
size_t cellByteSize(const unsigned char* cell);

// Inline: the length columns write one per value.
inline void writeIntCell(unsigned char* cell, int64_t value) {
    cell[0] = 0x00;
    cell[1] = 0x80;
    const uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) cell[2 + i] = static_cast<unsigned char>(u >> (8 * i));
}
// Inline too: the writer reads one per length value.
inline int64_t intFromCell(const unsigned char* cell) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | cell[2 + i];
    return static_cast<int64_t>(u);
}

unsigned char* bytesFromDouble(RowBuffer& buffer, double value);
double doubleFromCell(const unsigned char* cell);

// A string cell of text, taken from buffer.
unsigned char* stringCell(RowBuffer& buffer, const QString& text);

// The text of any cell: a string or UTF-8 cell's text, an integer or double
// in decimal, a null string for a missing value.
QString cellText(const unsigned char* cell);
