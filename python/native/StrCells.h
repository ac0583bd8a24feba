// Python str objects and the host's string cells (codec/cell.h: a length
// prefix, then UTF-16 code units): one copy each way.
//
// Reading a str needs no reference count and no interpreter call, so worker
// threads do it while the caller holds the GIL (no Python code runs and
// changes the objects meanwhile). Making a str needs the GIL; what it takes
// (the code points and the largest of them) is worked out beforehand on the
// workers.
#pragma once

#include <Python.h>
#include <cstdint>

#include "host/platform/RowBuffer.h"

// What a value of a text column is.
enum class ValueKind : uint8_t {
    Text,     // a str, its cell made
    Missing,  // None, NaN or the NA given
    Other,    // anything else: the column is not text
    NotReady, // a str of the old kind that must be readied under the GIL first
    TooLong,  // a str longer than a cell holds
};

// The cell of v (a str, or a missing value: missingCell) from arena.
ValueKind cellOf(PyObject* v, PyObject* na, RowBuffer& arena, const uint8_t** cell);

// A string cell as a str is made from it: its text as a run writes it, so a
// surrogate without its partner (a prefix may cut a pair) is U+FFFD, and the
// str can be written as UTF-8.
struct CellText {
    const uint8_t* units = nullptr;
    uint32_t count = 0;   // UTF-16 units
    uint32_t length = 0;  // code points: a surrogate pair is one
    uint32_t maxChar = 0; // above U+FFFF for any pair
    bool lone = false;    // a surrogate without its partner
};
CellText describeText(const uint8_t* units, int count);

// The text of s, a str made by PyUnicode_New(text.length, text.maxChar) and
// not yet seen by Python code: any thread, without the GIL.
void fillStr(PyObject* s, const CellText& text);
