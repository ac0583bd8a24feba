// Strict UTF-8 between files and string cells: what the CSV reader and writer
// use. Unlike the cipher's codec, these refuse ill-formed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RowBuffer;

// A string cell of the UTF-8 bytes, taken from buffer; null when the bytes are
// not well-formed UTF-8 (overlong forms, surrogates and code points above
// U+10FFFF included) or the text is too long for a cell (*tooLong set).
unsigned char* cellFromUtf8(RowBuffer& buffer, const char* bytes, size_t len, bool* tooLong);

// Appends the UTF-8 form of count code units. A surrogate without its partner
// has no UTF-8 form and becomes U+FFFD.
void appendUtf8(std::string& out, const unsigned char* units, int count);
