#include "python/native/StrCells.h"

#include <cmath>
#include <cstring>

#include "codec/text/cell.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cells hold little-endian units, as a UCS-2 str here");

namespace {

bool isMissing(PyObject* v, PyObject* na) {
    if (v == Py_None || v == na) return true;
    return PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v));
}

uint8_t* newCell(RowBuffer& arena, Py_ssize_t units) {
    uint8_t* cell = arena.alloc(static_cast<int>(cellPrefixSize(static_cast<int>(units + 1)) + 2 * units));
    return cell + writeCellPrefix(cell, static_cast<int>(units + 1));
}

} // namespace

ValueKind cellOf(PyObject* v, PyObject* na, RowBuffer& arena, const uint8_t** cell) {
    if (!PyUnicode_Check(v)) {
        if (!isMissing(v, na)) return ValueKind::Other;
        *cell = missingCell;
        return ValueKind::Missing;
    }
    if (!PyUnicode_IS_READY(v)) return ValueKind::NotReady;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(v);
    const void* data = PyUnicode_DATA(v);
    // Room for the units counted generously; the exact count below.
    if (length >= kMaxCellValue / 2) return ValueKind::TooLong;
    switch (PyUnicode_KIND(v)) {
    case PyUnicode_1BYTE_KIND: {
        const auto* in = static_cast<const Py_UCS1*>(data);
        uint8_t* out = newCell(arena, length);
        *cell = out - cellPrefixSize(static_cast<int>(length + 1));
        for (Py_ssize_t i = 0; i < length; ++i) storeUnit(out + 2 * i, in[i]);
        break;
    }
    case PyUnicode_2BYTE_KIND: {
        uint8_t* out = newCell(arena, length);
        *cell = out - cellPrefixSize(static_cast<int>(length + 1));
        std::memcpy(out, data, 2 * static_cast<size_t>(length));
        break;
    }
    default: {
        const auto* in = static_cast<const Py_UCS4*>(data);
        Py_ssize_t units = length;
        for (Py_ssize_t i = 0; i < length; ++i) units += in[i] > 0xFFFF;
        uint8_t* out = newCell(arena, units);
        *cell = out - cellPrefixSize(static_cast<int>(units + 1));
        for (Py_ssize_t i = 0; i < length; ++i) storeCodePoint(out, in[i]);
        break;
    }
    }
    return ValueKind::Text;
}

namespace {

// The code point at units[i] as a run writes it; i left at the last unit read.
uint32_t codePoint(const uint8_t* units, uint32_t& i, uint32_t count) {
    const uint32_t u = loadUnit(units + 2 * i);
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i + 1 < count) {
        const uint32_t next = loadUnit(units + 2 * (i + 1));
        if (next >= 0xDC00 && next <= 0xDFFF) {
            ++i;
            return 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        }
    }
    return 0xFFFD;
}

template <class Char>
void decode(Char* out, const CellText& t) {
    for (uint32_t i = 0; i < t.count; ++i) *out++ = static_cast<Char>(codePoint(t.units, i, t.count));
}

} // namespace

CellText describeText(const uint8_t* units, int count) {
    CellText t;
    t.units = units;
    t.count = static_cast<uint32_t>(count);
    uint32_t maxUnit = 0;
    bool surrogates = false;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t u = loadUnit(units + 2 * i);
        maxUnit = u > maxUnit ? u : maxUnit;
        surrogates = surrogates || (u >= 0xD800 && u <= 0xDFFF);
    }
    t.length = t.count;
    t.maxChar = maxUnit;
    if (!surrogates) return t;
    // Pairs and lone surrogates, as rare as they are: counted one by one.
    t.length = 0;
    t.maxChar = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t before = i;
        const uint32_t cp = codePoint(units, i, t.count);
        t.lone = t.lone || (cp == 0xFFFD && loadUnit(units + 2 * before) != 0xFFFD);
        t.maxChar = cp > t.maxChar ? cp : t.maxChar;
        ++t.length;
    }
    return t;
}

void fillStr(PyObject* s, const CellText& t) {
    void* data = PyUnicode_DATA(s);
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: {
        auto* out = static_cast<Py_UCS1*>(data);
        for (uint32_t i = 0; i < t.count; ++i) out[i] = t.units[2 * i];
        break;
    }
    case PyUnicode_2BYTE_KIND:
        if (t.lone)
            decode(static_cast<Py_UCS2*>(data), t);
        else
            std::memcpy(data, t.units, 2 * static_cast<size_t>(t.count));
        break;
    default: decode(static_cast<Py_UCS4*>(data), t); break;
    }
}
