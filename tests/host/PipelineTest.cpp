// The streaming CSV reader and the CSV format: rows keep their order across
// the reader's chunks, a row that fails stops the table right before it, the
// reader goes away while its input waits, memory stays bounded; formatted rows
// keep their order and their cells, however large. (The run engine's own
// reading and writing: RunEngineTest.)
#include <QFileInfo>
#include <fcntl.h>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "host/base/FileStreams.h"
#include "host/csv/CsvFormat.h"
#include "host/csv/CsvReader.h"
#include "host/platform/Cells.h"

namespace {

constexpr int kChunk = 64 * 1024; // what the reader reads at a time

void writeFile(const QString& path, const std::string& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

// Row i of the long tables: its number, a text of varying length, sometimes
// quoted across a line break.
std::string value(int i) {
    std::string v = "v" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
    if (i % 101 == 0) v += "\nnext line";
    return v;
}
std::string csvValue(const std::string& v) {
    return v.find('\n') == std::string::npos ? v : "\"" + v + "\"";
}

} // namespace

TEST(CsvPipeline, RowsOfManyChunksComeInOrderWithLongFieldsAcrossChunkEnds) {
    QTemporaryDir dir;
    std::string table = "n,text\n";
    const int rows = 30000;
    const std::string huge(3 * kChunk, 'h'); // one field over several chunks
    for (int i = 0; i < rows; ++i)
        table += std::to_string(i) + "," + (i == 12345 ? huge : csvValue(value(i))) + "\n";
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    writeFile(path, table);

    CsvReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error().toStdString();
    int i = 0;
    while (OneRow* row = reader.nextRow()) {
        ASSERT_LT(i, rows);
        ASSERT_EQ(row->col(0), QString::number(i));
        ASSERT_EQ(row->col(1).toStdString(), i == 12345 ? huge : value(i)) << "row " << i;
        ++i;
    }
    EXPECT_FALSE(reader.failed()) << reader.error().toStdString();
    EXPECT_EQ(i, rows);
}

struct BadRowCase {
    const char* label;
    const char* badRow;
    const char* message; // after "FILE: line N: "
};
void PrintTo(const BadRowCase& c, std::ostream* os) { *os << c.label; }

class CsvPipelineBadRow : public ::testing::TestWithParam<BadRowCase> {};

// The bad row sits in the middle of the fourth chunk: every row before it
// comes out, those of its own chunk too, then the error with the row's line.
TEST_P(CsvPipelineBadRow, StopsRightBeforeTheRowThatFails) {
    const BadRowCase& t = GetParam();
    QTemporaryDir dir;
    std::string table = "a,b\n";
    int line = 1;
    int delivered = 0;
    for (int i = 0; table.size() < 5 * kChunk; ++i) {
        if (table.size() > 3 * kChunk + kChunk / 2) {
            table += t.badRow;
            break;
        }
        table += std::to_string(i) + ",row" + std::to_string(i) + "\n";
        ++line;
        delivered = i + 1;
    }
    for (int i = 0; i < 2000; ++i) table += "z,z\n";
    const QString path = dir.filePath(QStringLiteral("bad.csv"));
    writeFile(path, table);

    CsvReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error().toStdString();
    int n = 0;
    while (OneRow* row = reader.nextRow()) {
        ASSERT_EQ(row->col(0), QString::number(n));
        ++n;
    }
    EXPECT_EQ(n, delivered);
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(), QStringLiteral("%1: line %2: %3").arg(path).arg(line + 1).arg(QLatin1String(t.message)));
    EXPECT_EQ(reader.nextRow(), nullptr); // and it stays ended
}

INSTANTIATE_TEST_SUITE_P(
    Host, CsvPipelineBadRow,
    ::testing::Values(BadRowCase{"too_few_fields", "only\n", "1 field where the header has 2"},
                      BadRowCase{"too_many_fields", "1,2,3\n", "3 fields where the header has 2"},
                      BadRowCase{"invalid_utf8", "\xC3\x28,1\n", "column 'a': invalid UTF-8"},
                      BadRowCase{"text_after_closing_quote", "\"x\"y,1\n",
                                 "malformed quoted field (a quote must be doubled inside quotes, and a quoted "
                                 "field ends at its closing quote)"}),
    [](const ::testing::TestParamInfo<BadRowCase>& info) { return std::string(info.param.label); });

// The thread waits for more of a pipe that gives nothing; the reader must
// still go away when its consumer is done.
TEST(CsvPipeline, ReaderGoesAwayWhileItsThreadWaitsOnAPipe) {
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    // The reader may go before the feeder has written all: its write then
    // fails (EPIPE) instead of killing the test.
    struct IgnorePipe {
        void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipe() { std::signal(SIGPIPE, old); }
    } ignorePipe;
    std::atomic<bool> readerGone{false};
    std::thread feeder([&] {
        FILE* f = std::fopen(fifo.constData(), "wb");
        if (!f) return;
        std::string rows = "a\n";
        for (int i = 0; rows.size() < kChunk + kChunk / 2; ++i) rows += std::to_string(i) + "\n";
        std::fwrite(rows.data(), 1, rows.size(), f);
        std::fflush(f);
        while (!readerGone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::fclose(f);
    });
    {
        CsvReader reader;
        ASSERT_TRUE(reader.open(QString::fromLocal8Bit(fifo)));
        OneRow* row = reader.nextRow();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->col(0), QStringLiteral("0"));
    }
    readerGone = true;
    feeder.join();
}

int64_t peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A table many times the size of the reader's chunks goes through without
// the peak memory growing with it.
TEST(CsvPipeline, MemoryStaysBoundedWhateverTheRowCount) {
    QTemporaryDir dir;
    std::string table = "a,b,c\n";
    for (int i = 0; i < 600000; ++i) table += "name " + std::to_string(i) + ",user" + std::to_string(i) + "@example.org,Lyon\n";
    const QString in = dir.filePath(QStringLiteral("in.csv"));
    writeFile(in, table);
    const size_t bytes = table.size();
    std::string().swap(table);
    const int64_t before = peakKilobytes();
    CsvReader reader;
    ASSERT_TRUE(reader.open(in));
    int n = 0;
    while (reader.nextRow()) ++n;
    EXPECT_EQ(n, 600000);
    EXPECT_FALSE(reader.failed());
    // The cells alone of the whole table would take about twice its bytes.
    EXPECT_LT((peakKilobytes() - before) * 1024, static_cast<int64_t>(bytes / 2));
}

TEST(CsvPipeline, FormattedRowsKeepTheirOrderAndLargeCells) {
    RowBuffer cells(0);
    OneRow row;
    row.setNumberOfColumns(3);
    row.setColName(0, QStringLiteral("n"));
    row.setColName(1, QStringLiteral("text"));
    row.setColName(2, QStringLiteral("size"));
    const CsvFormat format;
    ByteBuffer out;
    format.header(out, row.columnNames());
    std::string expected = "n,text,size\n";
    for (int i = 0; i < 5000; ++i) {
        cells.reset();
        std::string text = i % 1000 == 7 ? std::string(300 * 1024, 'L') : "t" + std::to_string(i);
        std::string written = text;
        if (i % 3 == 0) {
            text += ",\"q\"";
            written = "\"" + text.substr(0, text.size() - 4) + ",\"\"q\"\"\"";
        }
        row.getAllColForWrite()[0] = bytesFromInt64(cells, i);
        row.getAllColForWrite()[1] = i % 500 == 1 ? missingCell : stringCell(cells, QString::fromStdString(text));
        row.getAllColForWrite()[2] = bytesFromDouble(cells, i + 0.5);
        format.row(out, row.cells(), row.numberOfColumns());
        // The next row's cells overwrite these: the buffer has its copy.
        expected += std::to_string(i) + "," + (i % 500 == 1 ? "" : written) + "," + std::to_string(i) + ".5\n";
    }
    EXPECT_EQ(std::string(out.data(), out.size()), expected);
}
