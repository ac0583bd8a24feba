#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../PieceSource.h"
#include "codec/text/utf.h"
#include "host/csv/CsvFormat.h"
#include "host/csv/CsvReader.h"
#include "host/platform/Cells.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/Utf8Text.h"

namespace {

struct RowBufferArenaForTest {
    RowBuffer& buffer;
    uint8_t* alloc(int bytes) { return buffer.alloc(bytes); }
    int memConsumptionInByte(int units) const { return ::memConsumptionInByte(units); }
};

} // namespace

TEST(Cells, IntegerCellsRoundTripAndReadAsMissingText) {
    RowBuffer buffer(0);
    for (int64_t v : {int64_t(0), int64_t(3), int64_t(-1), std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<int64_t>::min()}) {
        const unsigned char* cell = bytesFromInt64(buffer, v);
        EXPECT_EQ(cellKind(cell), CellKind::Int64);
        EXPECT_EQ(intFromCell(cell), v);
        EXPECT_EQ(cellText(cell), QString::number(static_cast<qlonglong>(v)));
        const unsigned char* units = reinterpret_cast<const unsigned char*>(1);
        EXPECT_EQ(stringCellUnits(cell, &units), 0);
        EXPECT_EQ(units, nullptr);
        uint32_t prefix = 99;
        readCellPrefix(cell, &prefix);
        EXPECT_EQ(prefix, 0u) << "a string reader sees a missing value";
    }
}

TEST(Cells, DoubleCellsRoundTripInShortestForm) {
    RowBuffer buffer(0);
    const unsigned char* cell = bytesFromDouble(buffer, 0.1);
    EXPECT_EQ(cellKind(cell), CellKind::Double);
    EXPECT_EQ(doubleFromCell(cell), 0.1);
    EXPECT_EQ(cellText(cell), QStringLiteral("0.1"));
}

TEST(Cells, StringCellsKeepEmptyApartFromMissing) {
    RowBuffer buffer(0);
    const unsigned char* empty = stringCell(buffer, QLatin1String(""));
    EXPECT_EQ(empty[0], 0x81);
    EXPECT_EQ(cellKind(empty), CellKind::String);
    EXPECT_FALSE(cellText(empty).isNull());
    EXPECT_TRUE(cellText(empty).isEmpty());
    EXPECT_EQ(cellKind(missingCell), CellKind::Missing);
    EXPECT_TRUE(cellText(missingCell).isNull());
}

TEST(Cells, StringCellsRoundTripAtEveryPrefixSize) {
    RowBuffer buffer(0);
    for (int n : {1, 125, 126, 16254, 16255, 70000}) {
        QString text(n, QChar(0x20AC));
        text[0] = QChar('a');
        const unsigned char* cell = stringCell(buffer, text);
        EXPECT_EQ(cellText(cell), text) << n;
        const unsigned char* units = nullptr;
        EXPECT_EQ(stringCellUnits(cell, &units), n);
        EXPECT_EQ(units, cell + cellPrefixSize(n + 1));
    }
}

// A text that starts with U+FEFF keeps it, whatever the cell's kind.
TEST(Cells, TextOfAUtf8CellKeepsALeadingByteOrderMark) {
    RowBuffer buffer(0);
    bool tooLong = false;
    const QByteArray bytes = "\xEF\xBB\xBF\xEF\xBB\xBFid";
    const unsigned char* cell = utf8CellFromUtf8(buffer, bytes.constData(), static_cast<size_t>(bytes.size()), &tooLong);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cellText(cell), QString(2, QChar(0xFEFF)) + QStringLiteral("id"));
}

// A surrogate without its partner has no UTF-8 form: a table's cells and
// header, a message and an action file all write U+FFFD for it; only the
// cipher's input keeps its three-byte form, which decrypting gives back.
TEST(Text, LoneSurrogatesLeaveAsTheReplacementCharacterEverywhere) {
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString text;
        QByteArray utf8;
    } cases[] = {
        {QString(QChar(0xD83D)), "\xEF\xBF\xBD"},
        {QString(QChar(0xDE00)) + QStringLiteral("x"), "\xEF\xBF\xBDx"},
        {QStringLiteral("a") + QChar(0xD83D) + QChar(0xD83D) + QChar(0xDE00), "a\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {pair + QChar(0xDE00), "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {QString::fromUtf8("\xC3\xA9\xE6\x97\xA5"), "\xC3\xA9\xE6\x97\xA5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8FromText(c.text), c.utf8) << c.utf8.toHex().toStdString();
        CsvFormat format;
        ByteBuffer header;
        format.header(header, {c.text});
        EXPECT_EQ(QByteArray(header.data(), static_cast<int>(header.size())), c.utf8 + "\n");
        RowBuffer buffer(0);
        RowBufferArenaForTest arena{buffer};
        const unsigned char* cell =
            utf16ToCell(arena, reinterpret_cast<const uint8_t*>(c.text.utf16()), c.text.size());
        ByteBuffer row;
        format.row(row, &cell, 1);
        EXPECT_EQ(QByteArray(row.data(), static_cast<int>(row.size())), c.utf8 + "\n");
    }
    uint8_t cipherInput[8];
    const ushort lone = 0xD800;
    *utf16ToUtf8(reinterpret_cast<const uint8_t*>(&lone), 1, cipherInput) = 0;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cipherInput)), QByteArray("\xED\xA0\x80"));
}

// What one action of a flow hands the next is what a run of the next would
// read from the CSV text of the first one's output: the cell written as one
// field and read back, whatever it holds. Cells that need nothing are handed
// on as they are.
TEST(Text, ACellReadBackIsWhatTheReaderMakesOfItsText) {
    RowBuffer buffer(0);
    RowBufferArenaForTest arena{buffer};
    const auto text = [&](const QString& t) {
        return static_cast<const unsigned char*>(
            utf16ToCell(arena, reinterpret_cast<const uint8_t*>(t.utf16()), t.size()));
    };
    const QChar high(0xD83D), low(0xDE00);
    const QString pair = QString(high) + low;
    const QString longText(300, QChar('x')); // a longer prefix than one byte
    const struct {
        const char* label;
        const unsigned char* cell;
        bool same; // handed on as it is
    } cases[] = {
        {"plain", text(QStringLiteral("Zoë, \"hi\"\nthere")), true},
        {"pairs", text(QStringLiteral("a") + pair + pair + QStringLiteral("bcdefg")), true},
        {"empty", text(QLatin1String("")), true},
        {"missing", missingCell, true},
        {"lone high at the end", text(QStringLiteral("abcdefgh") + high), false},
        {"lone low after four units", text(QStringLiteral("abcd") + low + QStringLiteral("efgh")), false},
        {"a pair then a lone high", text(pair + high + QStringLiteral("x")), false},
        {"two highs then a low", text(QString(high) + high + low), false},
        {"long with a lone low", text(longText + low + longText), false},
        {"an integer", bytesFromInt64(buffer, -1234567890123), false},
        {"a double", bytesFromDouble(buffer, 0.1), false},
    };
    for (const auto& c : cases) {
        const CsvFormat format;
        ByteBuffer csv;
        format.header(csv, {QStringLiteral("a"), QStringLiteral("v")});
        const unsigned char* row[] = {text(QStringLiteral("0")), c.cell};
        format.row(csv, row, 2);
        CsvReader reader;
        ASSERT_TRUE(reader.open(std::make_unique<PieceSource>(std::string(csv.data(), csv.size()), 7),
                                QStringLiteral("t.csv"), CsvReaderOptions()))
            << c.label;
        const OneRow* read = reader.nextRow();
        ASSERT_NE(read, nullptr) << c.label;
        const unsigned char* back = cellAsReadBack(c.cell, buffer);
        EXPECT_EQ(cellKind(back), cellKind(read->cell(1))) << c.label;
        EXPECT_EQ(cellText(back), cellText(read->cell(1))) << c.label;
        EXPECT_EQ(back == c.cell, c.same) << c.label;
    }
}

// Text kept as UTF-8 is written as its string cell would be: quoted for a
// delimiter, quote or line end at any place, whatever the length (the check
// goes sixteen bytes at a time), and a short text read where it was copied.
TEST(Text, AUtf8CellIsWrittenAsItsStringCell) {
    for (char delimiter : {',', ';', '/'}) {
        const CsvFormat format(delimiter);
        for (int length = 0; length <= 40; ++length) {
            for (int at = -1; at < length; ++at) {
                for (char special : {delimiter, '"', '\n', '\r', 'x'}) {
                    QByteArray text(length, 'a');
                    for (int i = 0; i < length; ++i) text[i] = "Base64+/="[i % 9] == delimiter ? 'q' : "Base64+/="[i % 9];
                    if (at >= 0) text[at] = special;
                    RowBuffer buffer(0);
                    bool tooLong = false;
                    const unsigned char* cells[2] = {utf8CellFromUtf8(buffer, text.constData(), text.size(), &tooLong),
                                                     cellFromUtf8(buffer, text.constData(), text.size(), &tooLong)};
                    ByteBuffer asUtf8, asString;
                    format.row(asUtf8, cells, 1);
                    format.row(asString, cells + 1, 1);
                    ASSERT_EQ(QByteArray(asUtf8.data(), static_cast<int>(asUtf8.size())),
                              QByteArray(asString.data(), static_cast<int>(asString.size())))
                        << "length " << length << ", at " << at << ", " << int(special);
                }
            }
        }
    }
}

// The reader's check of text kept as UTF-8 refuses what the check of text
// made UTF-16 refuses, wherever the bad byte stands: after a character of
// several bytes, in the last eight bytes, in a text of fewer than eight.
TEST(Text, AUtf8CellRefusesWhatAStringCellRefuses) {
    const std::vector<std::string> heads = {"", "\xC3\xA9", "ab\xD0\x94", "\xF0\x9F\x98\x80xyz", "abcdefghij\xE6\x97\xA5"};
    const std::vector<std::string> bad = {"\x80", "\xFF", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
    for (const std::string& head : heads) {
        for (size_t tail = 0; tail <= 12; ++tail) {
            for (size_t at = 0; at <= tail; ++at) {
                for (const std::string& b : bad) {
                    for (bool broken : {false, true}) {
                        std::string text = head + std::string(tail, 'q');
                        if (broken) text.insert(head.size() + at, b);
                        RowBuffer buffer(0);
                        bool tooLong = false;
                        const bool kept = utf8CellFromUtf8(buffer, text.data(), text.size(), &tooLong) != nullptr;
                        const bool made = cellFromUtf8(buffer, text.data(), text.size(), &tooLong) != nullptr;
                        ASSERT_EQ(kept, made) << QByteArray::fromStdString(text).toHex().toStdString();
                        ASSERT_EQ(kept, !broken) << QByteArray::fromStdString(text).toHex().toStdString();
                    }
                }
            }
        }
    }
}
