// The start of a table that the edit window previews: the header and the
// first rows, cut where a run cuts records, read no further than needed.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "../PieceSource.h"
#include "host/base/FileStreams.h"
#include "host/base/OutputFile.h"
#include "host/csv/TableHead.h"

namespace {

TEST(TableHead, CutsAfterTheRowsAsked) {
    const struct {
        const char* what;
        std::string text;
        uint64_t rows;
        std::string head;
        uint64_t headRows;
        bool complete;
    } cases[] = {
        {"fewer rows than the table", "id,name\n1,a\n2,b\n3,c\n", 2, "id,name\n1,a\n2,b\n", 2, false},
        {"more rows than the table", "id,name\n1,a\n2,b\n3,c\n", 5, "id,name\n1,a\n2,b\n3,c\n", 3, true},
        {"exactly the table's rows", "a,b\n1,2\n", 1, "a,b\n1,2\n", 1, true},
        {"a line break inside quotes", "id,t\n1,\"x\ny\"\n2,z\n", 1, "id,t\n1,\"x\ny\"\n", 1, false},
        {"CR LF line ends", "a,b\r\n1,2\r\n3,4\r\n", 1, "a,b\r\n1,2\r\n", 1, false},
        {"no line end after the last row", "a\n1\n2", 5, "a\n1\n2", 2, true},
        {"a blank line is a row of one column", "a\n1\n\n2\n", 2, "a\n1\n\n", 2, false},
        {"blank lines are no rows of two columns", "a,b\n1,2\n\n3,4\n", 2, "a,b\n1,2\n\n3,4\n", 2, true},
        {"the header alone", "a,b\n", 3, "a,b\n", 0, true},
        {"nothing", "", 3, "", 0, true},
        {"a header never closed is left to the run", "\"a,b\n1,2\n", 1, "\"a,b\n1,2\n", 0, true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(3), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            PieceSource source(c.text, piece);
            TableHead head;
            ASSERT_TRUE(readTableHead(source, ',', c.rows, &head)) << head.error;
            EXPECT_EQ(head.bytes, c.head);
            EXPECT_EQ(head.rows, c.headRows);
            EXPECT_EQ(head.complete, c.complete);
        }
    }
}

TEST(TableHead, ReadsNoFurtherThanItShows) {
    std::string table = "id,name\n";
    for (int i = 0; i < 200000; ++i) table += std::to_string(i) + ",some value\n";
    PieceSource source(table, size_t(1) << 20);
    TableHead head;
    ASSERT_TRUE(readTableHead(source, ',', 200, &head));
    EXPECT_EQ(head.rows, 200u);
    EXPECT_FALSE(head.complete);
    EXPECT_EQ(head.bytes.substr(head.bytes.size() - 15), "199,some value\n");
    // Two reads at most: the rows, and one more to see that the table goes on.
    EXPECT_LE(source.given(), size_t(2) * 64 * 1024);
}

TEST(TableHead, RecordsLongerThanTheLimitEndTheHead) {
    const std::string table = "a,b\n1,x\n2," + std::string(300000, 'y') + "\n3,z\n";
    PieceSource source(table, size_t(1) << 20);
    TableHead head;
    ASSERT_TRUE(readTableHead(source, ',', 10, &head, 128 * 1024));
    EXPECT_EQ(head.bytes, "a,b\n1,x\n");
    EXPECT_EQ(head.rows, 1u);
    EXPECT_FALSE(head.complete);
}

// A compressed table with a byte-order mark, opened as a run opens it.
TEST(TableHead, CompressedFileAndByteOrderMark) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("t.csv.gz")).toStdString();
    std::string table = "\xEF\xBB\xBFid;name\n";
    for (int i = 0; i < 100000; ++i) table += std::to_string(i) + ";n" + std::to_string(i) + "\n";
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(path, &error)) << error;
    ASSERT_TRUE(out.sink().write(table.data(), table.size()));
    ASSERT_TRUE(out.commit(&error)) << error;

    TableHead head;
    ASSERT_TRUE(readTableHead(path, ';', 2, &head)) << head.error;
    EXPECT_TRUE(head.byteOrderMark);
    EXPECT_EQ(head.bytes, "id;name\n0;n0\n1;n1\n");
    EXPECT_FALSE(head.complete);

    EXPECT_FALSE(readTableHead(dir.filePath(QStringLiteral("absent.csv")).toStdString(), ',', 2, &head));
    EXPECT_EQ(head.error.rfind("cannot open: ", 0), 0u) << head.error;
}

} // namespace
