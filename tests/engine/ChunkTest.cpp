// The run's reading: the text after the header cut into chunks at
// record ends and each chunk parsed on its own must give the rows and the
// error, line number included, that the streaming reader gives for the whole
// text, wherever the cuts fall and however the bytes arrive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../PieceSource.h"
#include "host/csv/CsvReader.h"
#include "host/engine/ChunkSource.h"
#include "host/engine/ChunkWorker.h"
#include "host/platform/Cells.h"

namespace {

struct Table {
    QString error;
    std::vector<QStringList> rows;
};

QString text(const unsigned char* cell) {
    return cellKind(cell) == CellKind::Missing ? QStringLiteral("<missing>") : cellText(cell);
}

Table byReader(const std::string& csv, const CsvReaderOptions& options) {
    Table t;
    CsvReader reader;
    if (!reader.open(std::make_unique<PieceSource>(csv, 5), QStringLiteral("t.csv"), options)) {
        t.error = reader.error();
        return t;
    }
    while (OneRow* row = reader.nextRow()) {
        QStringList cells;
        for (int i = 0; i < row->numberOfColumns(); ++i) cells << text(row->cell(i));
        t.rows.push_back(cells);
    }
    t.error = reader.error();
    return t;
}

Table byChunks(const std::string& csv, const CsvReaderOptions& options, size_t target, bool unreadAsUtf8) {
    Table t;
    CsvReader reader;
    if (!reader.openHeader(std::make_unique<PieceSource>(csv, 5), QStringLiteral("t.csv"), options)) {
        t.error = reader.error();
        return t;
    }
    std::vector<CsvRecordParser::Column> columns;
    for (MetaTypeColumn type : reader.columnTypes())
        columns.push_back(type == MetaTypeInt     ? CsvRecordParser::Column::Int
                          : type == MetaTypeFloat ? CsvRecordParser::Column::Float
                          : unreadAsUtf8          ? CsvRecordParser::Column::Utf8
                                                  : CsvRecordParser::Column::Text);
    ChunkWorker::Format format;
    format.delimiter = options.delimiter;
    format.lineOffset = reader.lineOffset();
    ChunkWorker worker(reader.displayName(), reader.columnNames(), columns, format);
    ChunkSource source(reader.restBytes(), reader.restSource(), reader.restLine(), reader.displayName(), options.delimiter);
    Chunk chunk;
    while (source.next(chunk, target)) {
        worker.run(chunk);
        for (size_t r = 0; r < worker.parsedRows(); ++r) {
            QStringList cells;
            for (int i = 0; i < reader.columnNames().size(); ++i) cells << text(worker.parsedRow(r)[i]);
            t.rows.push_back(cells);
        }
        if (!chunk.parseError.isEmpty()) {
            t.error = chunk.parseError;
            break;
        }
    }
    return t;
}

struct ChunkCase {
    const char* label;
    std::string csv;
    char delimiter;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class ChunkedReading : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedReading, SameRowsAndErrorAsTheReader) {
    CsvReaderOptions options;
    options.delimiter = GetParam().delimiter;
    const Table whole = byReader(GetParam().csv, options);
    for (size_t target : {0, 1, 3, 16, 1 << 20})
        for (bool utf8 : {false, true}) {
            const Table cut = byChunks(GetParam().csv, options, target, utf8);
            EXPECT_EQ(cut.rows, whole.rows) << "target " << target;
            EXPECT_EQ(cut.error, whole.error) << "target " << target;
        }
    // A part of a table: its lines counted from the whole table's.
    options.firstLine = 1001;
    const Table part = byChunks(GetParam().csv, options, 3, true);
    EXPECT_EQ(part.error, byReader(GetParam().csv, options).error);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ChunkedReading,
    ::testing::Values(
        ChunkCase{"line_ends_of_every_kind", "a,b\r\n1,2\r3,4\n5,\"x\r\ny\"\r\n\"\",\r\n\r\n7,8", ','},
        ChunkCase{"one_column_blank_lines_are_rows", "v\r\n\r\n\n\r\rx\r\n\"\"\n", ','},
        ChunkCase{"quoted_delimiters_and_quotes", "a;b\n\"1;2\";\"say \"\"hi\"\"\"\n;\n\"\";x\n", ';'},
        ChunkCase{"blanks_belong_to_fields", "a,b\n x , y \n\t,\t\n", ','},
        ChunkCase{"field_count_after_quoted_lines", "a,b\n\"1\n2\",3\n\"4\r\n5\",6,7\n8,9\n", ','},
        ChunkCase{"invalid_utf8_late", "a,b\n1,2\n3,\"\n\"\n5,\xC3\x28\n", ','},
        ChunkCase{"stray_quote", "a,b\n1,2\n3,x\"y\n\"4\",\"5\"\n", ','},
        ChunkCase{"unterminated_quote", "a,b\n1,2\n3,\"open\n4,5\n", ','},
        // The reader reads 64 KiB at a time: the header's CR ends the first
        // read, its LF starts the next; a blank line would be a row here.
        ChunkCase{"header_cr_ends_the_first_read", std::string(65535, 'h') + "\r\nxy\r\n\r\n", ','},
        ChunkCase{"last_record_without_line_end", "a,b\n1,2\n3,4", ',' }),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.label); });

} // namespace
