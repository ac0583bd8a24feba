#include "host/platform/Cells.h"

#include <QLocale>
#include <cstring>

#include "host/platform/RowBuffer.h"
#include "host/platform/Utf8Text.h"

CellKind cellKind(const unsigned char* cell) {
    if (!cell) return CellKind::Missing;
    if (cell[0] == 0x00) {
        if (cell[1] == 0x80) return CellKind::Int64;
        if (cell[1] == 0x00 && cell[2] == 0x80) return CellKind::Double;
        if (cell[1] == 0x00 && cell[2] == 0x00 && cell[3] == 0x80) return CellKind::Utf8;
    }
    return cell[0] == 0x80 ? CellKind::Missing : CellKind::String;
}

size_t cellByteSize(const unsigned char* cell) {
    switch (cellKind(cell)) {
    case CellKind::Missing: return 1;
    case CellKind::Int64: return kIntCellSize;
    case CellKind::Double: return kDoubleCellSize;
    case CellKind::Utf8: {
        const unsigned char* bytes = nullptr;
        return kUtf8CellHeader + static_cast<size_t>(utf8CellBytes(cell, &bytes));
    }
    case CellKind::String: break;
    }
    uint32_t v = 0;
    const int prefix = readCellPrefix(cell, &v);
    return static_cast<size_t>(prefix) + 2 * static_cast<size_t>(v - 1);
}

unsigned char* bytesFromDouble(RowBuffer& buffer, double value) {
    unsigned char* cell = buffer.alloc(kDoubleCellSize);
    uint64_t u;
    std::memcpy(&u, &value, sizeof u);
    cell[0] = 0x00;
    cell[1] = 0x00;
    cell[2] = 0x80;
    for (int i = 0; i < 8; ++i) cell[3 + i] = static_cast<unsigned char>(u >> (8 * i));
    return cell;
}

double doubleFromCell(const unsigned char* cell) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | cell[3 + i];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

int stringCellUnits(const unsigned char* cell, const unsigned char** units) {
    *units = nullptr;
    if (cellKind(cell) != CellKind::String) return 0;
    uint32_t v = 0;
    const int prefix = readCellPrefix(cell, &v);
    if (v == 0) return 0;
    *units = cell + prefix;
    return static_cast<int>(v - 1);
}

unsigned char* stringCell(RowBuffer& buffer, const QString& text) {
    const int n = text.size();
    unsigned char* cell = buffer.alloc(memConsumptionInByte(n));
    const int prefix = writeCellPrefix(cell, n + 1);
    const ushort* u = text.utf16();
    for (int i = 0; i < n; ++i) storeUnit(cell + prefix + 2 * i, u[i]);
    return cell;
}

QString cellText(const unsigned char* cell) {
    switch (cellKind(cell)) {
    case CellKind::Missing: return QString();
    case CellKind::Int64: return QString::number(static_cast<qlonglong>(intFromCell(cell)));
    case CellKind::Double: return QString::number(doubleFromCell(cell), 'g', QLocale::FloatingPointShortest);
    case CellKind::Utf8: {
        const unsigned char* bytes = nullptr;
        const uint32_t n = utf8CellBytes(cell, &bytes);
        return n == 0 ? QLatin1String("") : textFromUtf8(reinterpret_cast<const char*>(bytes), n);
    }
    case CellKind::String: break;
    }
    const unsigned char* units = nullptr;
    const int n = stringCellUnits(cell, &units);
    QString text(n, Qt::Uninitialized);
    ushort* out = reinterpret_cast<ushort*>(text.data());
    for (int i = 0; i < n; ++i) out[i] = loadUnit(units + 2 * i);
    if (n == 0) text = QLatin1String(""); // empty, not null
    return text;
}
