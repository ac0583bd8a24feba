// The record scanner against the CSV reader: every cut it finds splits a
// table into two parts that the reader reads into the rows of the whole, and
// its line and row counts are the reader's.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "host/base/FileStreams.h"
#include "host/csv/CsvReader.h"
#include "host/csv/RecordScanner.h"
#include "host/platform/Cells.h"

namespace {

// Physical lines as the reader counts them: every CR, every LF not after one.
uint64_t physicalLines(const std::string& text) {
    uint64_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++lines;
    return lines;
}

// Every cut of the text after its header, scanning it in pieces of `piece`
// bytes (pieces of 64 bytes or less never take the 64-byte path).
std::vector<RecordScanner::Cut> allCuts(const std::string& body, bool oneColumn, size_t piece) {
    RecordScanner scanner(oneColumn);
    std::vector<RecordScanner::Cut> cuts;
    size_t start = 0;  // of the unconsumed bytes
    size_t fed = std::min(piece, body.size());
    while (start < body.size()) {
        const bool atEnd = fed == body.size();
        RecordScanner::Cut c = scanner.scan(body.data() + start, fed - start, 0, atEnd);
        if (c.found) {
            c.consumed += start;
            cuts.push_back(c);
        }
        start += c.found ? c.consumed - start : c.consumed;
        if (!c.found) {
            if (atEnd) break;
            fed = std::min(fed + piece, body.size());
        }
    }
    return cuts;
}

struct Read {
    bool ok = false;
    std::vector<std::vector<QString>> rows;
};

Read readTable(const std::string& text) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    Read r;
    CsvReader reader;
    if (!reader.open(path)) return r;
    while (OneRow* row = reader.nextRow()) {
        std::vector<QString> cells;
        for (int i = 0; i < row->numberOfColumns(); ++i) cells.push_back(row->col(i));
        r.rows.push_back(cells);
    }
    r.ok = !reader.failed();
    return r;
}

// A random well-formed table: fields plain or quoted (with quotes, commas and
// line breaks inside), line ends LF, CR LF or CR, some blank lines.
std::string randomTable(std::mt19937& rng, int columns, int rows, bool trailingLineEnd) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* ends[] = {"\n", "\r\n", "\r"};
    std::string t;
    for (int c = 0; c < columns; ++c) t += (c ? "," : "") + std::string("c") + std::to_string(c);
    t += ends[pick(3)];
    for (int r = 0; r < rows; ++r) {
        if (columns > 1 && pick(8) == 0) t += ends[pick(3)]; // a blank line
        for (int c = 0; c < columns; ++c) {
            if (c) t += ',';
            switch (pick(6)) {
            case 0: break; // missing
            case 1: t += "\"\""; break;
            case 2: t += "\"a\"\"b,\n\r\nc\""; break;
            case 3: t += "\"" + std::string(static_cast<size_t>(pick(150)), 'q') + "\r\""; break;
            default: t += std::string(static_cast<size_t>(1 + pick(90)), 'x');
            }
        }
        if (r + 1 < rows || trailingLineEnd) t += ends[pick(3)];
    }
    return t;
}

TEST(RecordScanner, EveryCutSplitsTheTableWhereTheReaderEndsARecord) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const int columns = 1 + round % 3;
        const std::string table = randomTable(rng, columns, 1 + round % 17, round % 2 == 0);
        const Read whole = readTable(table);
        ASSERT_TRUE(whole.ok) << table;
        int cols = 0;
        uint64_t headerLines = 0;
        const size_t headerEnd = findHeaderEnd(table.data(), table.size(), true, ',', &cols, &headerLines);
        ASSERT_GT(headerEnd, 0u);
        EXPECT_EQ(cols, columns);
        EXPECT_EQ(headerLines, physicalLines(table.substr(0, headerEnd)));
        const std::string header = table.substr(0, headerEnd);
        const std::string body = table.substr(headerEnd);

        const std::vector<RecordScanner::Cut> cuts = allCuts(body, columns == 1, body.size());
        for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(65), size_t(200)})
            ASSERT_EQ(allCuts(body, columns == 1, piece).size(), cuts.size()) << "piece " << piece;
        for (const RecordScanner::Cut& cut : cuts) {
            const Read before = readTable(header + body.substr(0, cut.consumed));
            const Read after = readTable(header + body.substr(cut.consumed));
            ASSERT_TRUE(before.ok && after.ok);
            ASSERT_EQ(before.rows.size(), cut.rows) << table;
            ASSERT_EQ(before.rows.size() + after.rows.size(), whole.rows.size()) << table;
            for (size_t r = 0; r < whole.rows.size(); ++r)
                ASSERT_EQ(r < before.rows.size() ? before.rows[r] : after.rows[r - before.rows.size()], whole.rows[r]);
            EXPECT_EQ(cut.lines, physicalLines(body.substr(0, cut.consumed)));
        }
        RecordScanner scanner(columns == 1);
        scanner.scan(body.data(), body.size(), body.size() + 1, true);
        EXPECT_EQ(scanner.rowsAtEnd(), whole.rows.size()) << table;
    }
}

// The 64-byte path and the byte path find the same cuts with the same counts.
TEST(RecordScanner, BlocksAndBytesAgree) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        std::string body;
        const char alphabet[] = {'a', ',', '"', '\n', '\r', 'b'};
        const size_t size = 64 + rng() % 400;
        for (size_t i = 0; i < size; ++i) body += alphabet[rng() % 6];
        const auto fast = allCuts(body, round % 2 == 0, body.size());
        const auto slow = allCuts(body, round % 2 == 0, 64);
        ASSERT_EQ(fast.size(), slow.size());
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].consumed, slow[i].consumed);
            EXPECT_EQ(fast[i].lines, slow[i].lines);
            EXPECT_EQ(fast[i].rows, slow[i].rows);
        }
    }
}

TEST(RecordScanner, FirstCutAtOrAfterTheWantedOffset) {
    // Records end at offsets 4, 13 (the line break at 6 is quoted) and 15.
    const std::string body = "a,b\n\"x\ny\",z\r\nc\rd";
    RecordScanner scanner;
    RecordScanner::Cut c = scanner.scan(body.data(), body.size(), 5, true);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.consumed, 13u);
    EXPECT_EQ(c.rows, 2u);
    EXPECT_EQ(c.lines, 3u);
    c = scanner.scan(body.data() + 13, body.size() - 13, 0, true);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.consumed, 2u); // after "c\r"
    c = scanner.scan(body.data() + 15, body.size() - 15, 0, true);
    EXPECT_FALSE(c.found);
    EXPECT_EQ(scanner.rowsAtEnd(), 4u);
}

// A CR at the end of a piece waits for the next byte: CR LF is one line end.
TEST(RecordScanner, CarriageReturnAtThePieceEnd) {
    RecordScanner scanner;
    const std::string first = "a,b\r";
    RecordScanner::Cut c = scanner.scan(first.data(), first.size(), 0, false);
    EXPECT_FALSE(c.found);
    EXPECT_EQ(c.consumed, 3u);
    const std::string next = "\r\nx,y\n";
    c = scanner.scan(next.data(), next.size(), 0, false);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.consumed, 2u);
    EXPECT_EQ(c.rows, 1u);
    EXPECT_EQ(c.lines, 1u);
}

TEST(RecordScanner, HeaderAfterBlankLinesAndWithoutALineEnd) {
    int columns = 0;
    uint64_t lines = 0;
    const std::string t = "\r\n\n\"a,\nb\",c\r\nrow";
    EXPECT_EQ(findHeaderEnd(t.data(), t.size(), true, ',', &columns, &lines), 13u);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(findHeaderEnd("x;y", 3, true, ';', &columns, &lines), 3u);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(findHeaderEnd("x,y", 3, false, ',', &columns, &lines), 0u);  // more may follow
    EXPECT_EQ(findHeaderEnd("x,y\r", 4, false, ',', &columns, &lines), 0u); // CR LF or CR?
    EXPECT_EQ(findHeaderEnd("\n\n", 2, true, ',', &columns, &lines), 0u);
}

} // namespace
