// pelorium split end to end: the cuts of tables made to be hard, and the
// files it must refuse.
#include <QProcess>

#include "Pelorium.h"

namespace {

// A byte-order mark, CR LF line ends, quoted fields holding CR LF, LF and
// "" (the first one next to a quoted CR LF), a blank line and a last record
// without a line end. Records end at 17 (the header), 31, 37, 39 (the
// blank line) and 45; the file has 52 bytes.
const QByteArray kHard =
    "\xEF\xBB\xBFid,\"note\r\nx\"\r\n"
    "1,\"a\"\"\r\n\"\"b\"\r\n"
    "2,\"\"\r\n"
    "\r\n"
    "3,\"\n\"\n"
    "4,\"end\"";

struct SplitCase {
    const char* label;
    QByteArray table;
    QStringList options;
    QByteArray expected;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitCuts : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCuts, OffsetsRowsAndLines) {
    const SplitCase& t = GetParam();
    Pelorium p;
    p.write("t.csv", t.table);
    Result r = p.run(QStringList{"split", "t.csv"} + t.options);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_EQ(r.out, t.expected) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Split, SplitCuts,
    ::testing::Values(
        // Every record end: none inside the quotes.
        SplitCase{"every_record_end", kHard, {"--size", "1"}, "17\t0\t2\n31\t1\t4\n37\t2\t5\n39\t2\t6\n45\t3\t8\n52\t4\t8\n"},
        // The first target (25) falls just after the quoted CR LF of row 1;
        // the next ones (33, 41, 49) on a record end's far side, in row 3 and
        // in the last record, which ends the file without a line end.
        SplitCase{"targets_inside_quotes", kHard, {"--size", "8"}, "17\t0\t2\n31\t1\t4\n37\t2\t5\n45\t3\t8\n52\t4\t8\n"},
        SplitCase{"one_part", kHard, {"--parts", "1"}, "17\t0\t2\n52\t4\t8\n"},
        SplitCase{"more_parts_than_records", kHard, {"--parts", "100"},
                  "17\t0\t2\n31\t1\t4\n37\t2\t5\n39\t2\t6\n45\t3\t8\n52\t4\t8\n"},
        // A table of one column: its blank lines are rows (missing values).
        SplitCase{"one_column_blank_lines", "v\r\na\r\n\r\n\nb\n", {"--size", "1"},
                  "3\t0\t1\n6\t1\t2\n8\t2\t3\n9\t3\t4\n11\t4\t5\n"},
        // With ';' the same line has two columns: its blank line is no row.
        SplitCase{"delimiter_decides_one_column", "a;b\n\n1;2\n", {"--size", "1", "-d", ";"},
                  "4\t0\t1\n5\t0\t2\n9\t1\t3\n"},
        SplitCase{"tabs", "a\tb\n\n1\t2\n", {"--size", "1", "-t"}, "4\t0\t1\n5\t0\t2\n9\t1\t3\n"},
        SplitCase{"comma_in_a_tab_table", "a,b\n\n1,2\n", {"--size", "1", "-d", "tab"}, "4\t0\t1\n5\t1\t2\n9\t2\t3\n"},
        // Blank lines before the header are the header's; a CR alone ends a line.
        SplitCase{"blank_lines_before_the_header", "\n\r\nh,i\r1,2\r3,4\r", {"--size", "1"},
                  "7\t0\t3\n11\t1\t4\n15\t2\t5\n"},
        SplitCase{"header_only", "a,b\n", {"--parts", "4"}, "4\t0\t1\n4\t0\t1\n"},
        SplitCase{"header_without_line_end", "a,b", {"--parts", "4"}, "3\t0\t0\n3\t0\t0\n"},
        SplitCase{"units", "h\n" + QByteArray(3000, 'x') + "\n" + QByteArray(10, 'y') + "\n", {"--size", "2KiB"},
                  "2\t0\t1\n3003\t1\t2\n3014\t2\t3\n"}));

// --parts N shares the bytes after the header out: parts of about equal size.
TEST(Split, PartsOfAboutEqualSize) {
    Pelorium p;
    QByteArray table = "name,city\n";
    // Records of 31 bytes and two physical lines each.
    for (int i = 0; i < 1000; ++i)
        table += "\"row " + QByteArray::number(i).rightJustified(4, '0') + "\r\nwith a break\",town\r\n";
    p.write("t.csv", table);
    Result r = p.run({"split", "t.csv", "--parts", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> cuts = lines(r.out);
    ASSERT_EQ(cuts.size(), 5);
    for (int i = 0; i < cuts.size(); ++i) {
        const qint64 rows = 250 * i;
        EXPECT_EQ(cuts[i], QByteArray::number(10 + 31 * rows) + "\t" + QByteArray::number(rows) + "\t" +
                               QByteArray::number(1 + 2 * rows));
    }
}

struct RefusalCase {
    const char* label;
    QByteArray table;     // written to t.csv
    QStringList args;     // after "split"
    QByteArray message;   // the first line of standard error
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class SplitRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SplitRefuses, WithAMessageAndStatus2) {
    const RefusalCase& t = GetParam();
    Pelorium p;
    p.write("t.csv", t.table);
    Result r = p.run(QStringList{"split"} + t.args, "a,b\n1,2\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(lines(r.err).value(0), t.message) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Split, SplitRefuses,
    ::testing::Values(
        RefusalCase{"gzip", QByteArray::fromHex("1f8b0800000000000003"), {"t.csv", "--parts", "2"},
                    "pelorium split: t.csv: the table is gzip-compressed and cannot be cut: offsets in compressed bytes "
                    "mean nothing; decompress it first"},
        RefusalCase{"zstd", QByteArray::fromHex("28b52ffd2000"), {"t.csv", "--parts", "2"},
                    "pelorium split: t.csv: the table is zstd-compressed and cannot be cut: offsets in compressed bytes "
                    "mean nothing; decompress it first"},
        RefusalCase{"standard_input", "", {"-", "--parts", "2"},
                    "pelorium split: standard input cannot be cut: the offsets need a file"},
        RefusalCase{"empty", "", {"t.csv", "--parts", "2"}, "pelorium split: t.csv: no header line"},
        RefusalCase{"blank_lines_only", "\r\n\n", {"t.csv", "--parts", "2"}, "pelorium split: t.csv: no header line"},
        RefusalCase{"header_quote_open", "a,\"b\n1,2\n", {"t.csv", "--parts", "2"},
                    "pelorium split: t.csv: a quoted field of the header does not end"},
        RefusalCase{"missing", "", {"none.csv", "--parts", "2"},
                    "pelorium split: none.csv: cannot open: No such file or directory"},
        RefusalCase{"folder", "", {".", "--parts", "2"}, "pelorium split: .: is a folder"},
        RefusalCase{"neither_parts_nor_size", "a\n", {"t.csv"}, "pelorium split: give either --parts N or --size BYTES"},
        RefusalCase{"both", "a\n", {"t.csv", "--parts", "2", "--size", "9"},
                    "pelorium split: give either --parts N or --size BYTES"},
        RefusalCase{"zero_parts", "a\n", {"t.csv", "--parts", "0"},
                    "pelorium split: --parts '0': expected a whole number from 1 to 1000000000"},
        RefusalCase{"bad_unit", "a\n", {"t.csv", "--size", "64XB"},
                    "pelorium split: --size '64XB': expected a number of bytes, such as 1048576 or 64MB"},
        RefusalCase{"quote_delimiter", "a\n", {"t.csv", "--size", "9", "-d", "\""},
                    "pelorium split: --delimiter '\"': one ASCII character other than a quote or a line end, or 'tab'"}));

// A FIFO is refused at once, not waited on for a writer.
TEST(Split, RefusesAPipe) {
    Pelorium p;
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {p.path("pipe")}), 0);
    Result r = p.run({"split", "pipe", "--parts", "2"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(lines(r.err).value(0), "pelorium split: pipe: not a regular file: a pipe or a device cannot be cut");
}

} // namespace
