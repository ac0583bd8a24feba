// Strict UTF-8 from files into cells, as the CSV reader takes it. Unlike the
// cipher's codec, it refuses ill-formed input.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

class RowBuffer;

// UTF-8 as text with every character kept: QString::fromUtf8 drops a
// leading byte-order mark, which in a cell or an argument is text.
QString textFromUtf8(const char* bytes, size_t len);

// Text as UTF-8 for a file or a message, written as a table's cells are: a
// surrogate without its partner becomes U+FFFD (QString::toUtf8 would make
// it '?').
QByteArray utf8FromText(const QString& text);

// A string cell of the UTF-8 bytes, taken from buffer; null when the bytes are
// not well-formed UTF-8 (overlong forms, surrogates and code points above
// U+10FFFF included) or the text is too long for a cell (*tooLong set).
unsigned char* cellFromUtf8(RowBuffer& buffer, const char* bytes, size_t len, bool* tooLong);

// The same checks, the same failures, but the cell keeps the bytes as they
// are (a UTF-8 cell, Cells.h): for text that goes back out unread.
unsigned char* utf8CellFromUtf8(RowBuffer& buffer, const char* bytes, size_t len, bool* tooLong);
