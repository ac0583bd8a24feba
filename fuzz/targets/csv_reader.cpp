// Arbitrary bytes as a CSV file through the streaming reader. Every row it
// hands out has the header's width and well-formed cells; a failure ends the
// stream for good with a message; the rows read so far, written back with
// CsvFormat and read again, give the same cells.
//
// The same bytes go through the run engine's chunks too (cut at record ends
// a few bytes apart, each chunk parsed on its own, text columns sometimes
// kept as UTF-8): the same rows, the same error, and formatted, the same
// bytes as the streaming reader's rows give.
//
// Records without a quote are split by the record parser itself; the bytes
// also go through it with that off (libcsv alone): the same cells, the same
// error and line.
//
// The first byte picks the declared types: bit 0 makes the first column an
// int column, bit 1 the second a float column. Bits 2 and 3 together repeat
// the lines after the header until the file spans three of the reader's
// 64 KiB chunks, so that rows and fields are cut at chunk ends. Bits 4 and 5
// pick the delimiter (, ; tab |) and bits 6 and 7 the one the rows are
// written back with.
#include <QCoreApplication>
#include <QHash>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "codec/text/cell.h"
#include "host/base/FileStreams.h"
#include "host/csv/CsvFormat.h"
#include "host/csv/CsvReader.h"
#include "host/csv/CsvRecordParser.h"
#include "host/engine/ChunkSource.h"
#include "host/engine/ChunkWorker.h"
#include "host/platform/Cells.h"
#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"

namespace {

// A cell as the test keeps it: its kind and its value.
struct Value {
    CellKind kind;
    std::vector<uint16_t> units;
    int64_t i = 0;
    double d = 0;
    bool operator==(const Value& o) const {
        if (kind != o.kind) return false;
        switch (kind) {
        case CellKind::Missing: return true;
        case CellKind::Int64: return i == o.i;
        case CellKind::Double: return (std::isnan(d) && std::isnan(o.d)) || std::memcmp(&d, &o.d, sizeof d) == 0;
        case CellKind::String:
        case CellKind::Utf8: return units == o.units;
        }
        return false;
    }
};

std::string tempPath(const char* tag) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/pelorium_fuzz_csv_" + tag + "_" + std::to_string(getpid());
}

void writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

Value check(const unsigned char* cell, MetaTypeColumn type) {
    Value v{cellKind(cell), {}};
    switch (v.kind) {
    case CellKind::Missing: FUZZ_CHECK(cell != nullptr); break;
    case CellKind::Utf8: {
        // Kept as read: well-formed, the text a string cell would hold.
        FUZZ_CHECK(type == MetaTypeString);
        const unsigned char* bytes = nullptr;
        const uint32_t n = utf8CellBytes(cell, &bytes);
        const QString t = cellText(cell);
        FUZZ_CHECK(t.toUtf8() == QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(n)));
        v.kind = CellKind::String;
        for (QChar c : t) v.units.push_back(c.unicode());
        break;
    }
    case CellKind::Int64:
        FUZZ_CHECK(type == MetaTypeInt);
        v.i = intFromCell(cell);
        break;
    case CellKind::Double:
        FUZZ_CHECK(type == MetaTypeFloat);
        v.d = doubleFromCell(cell);
        break;
    case CellKind::String: {
        FUZZ_CHECK(type == MetaTypeString);
        uint32_t prefixValue = 0;
        const int prefix = readCellPrefix(cell, &prefixValue);
        // The shortest prefix for the count, and the units it counts are
        // well-formed UTF-16: the reader refuses what is not UTF-8.
        FUZZ_CHECK(prefixValue >= 1);
        FUZZ_CHECK(prefix == cellPrefixSize(static_cast<int>(prefixValue)));
        const unsigned char* units = cell + prefix;
        for (uint32_t k = 0; k + 1 < prefixValue; ++k) {
            const uint16_t u = loadUnit(units + 2 * k);
            if (u >= 0xD800 && u <= 0xDBFF) {
                FUZZ_CHECK(k + 2 < prefixValue);
                const uint16_t next = loadUnit(units + 2 * (k + 1));
                FUZZ_CHECK(next >= 0xDC00 && next <= 0xDFFF);
                v.units.push_back(u);
                v.units.push_back(next);
                ++k;
                continue;
            }
            FUZZ_CHECK(u < 0xDC00 || u > 0xDFFF);
            v.units.push_back(u);
        }
        break;
    }
    }
    return v;
}

struct Table {
    bool opened = false;
    QString error;
    QStringList names;
    std::vector<std::vector<Value>> rows;
};

Table readAll(const std::string& path, const QHash<QString, MetaTypeColumn>& types, char delimiter) {
    Table t;
    CsvReader reader;
    std::string reason;
    CsvReaderOptions options;
    options.types = types;
    options.delimiter = delimiter;
    t.opened = reader.open(openInput(path, &reason), QString::fromStdString(path), options);
    if (!t.opened) {
        FUZZ_CHECK(reader.failed());
        t.error = reader.error();
        FUZZ_CHECK(!t.error.isEmpty());
        return t;
    }
    t.names = reader.columnNames();
    FUZZ_CHECK(!t.names.isEmpty());
    std::vector<MetaTypeColumn> columnTypes;
    for (const QString& n : t.names) columnTypes.push_back(types.value(n, MetaTypeString));
    // A name declared twice: the first column of that name has the type.
    for (int c = 0; c < t.names.size(); ++c)
        if (t.names.indexOf(t.names[c]) != c) columnTypes[static_cast<size_t>(c)] = MetaTypeString;
    while (OneRow* row = reader.nextRow()) {
        FUZZ_CHECK(row->numberOfColumns() == t.names.size());
        std::vector<Value> values;
        for (int c = 0; c < row->numberOfColumns(); ++c) {
            FUZZ_CHECK(row->colName(c) == t.names[c]);
            values.push_back(check(row->cell(c), columnTypes[static_cast<size_t>(c)]));
        }
        t.rows.push_back(std::move(values));
        FUZZ_CHECK(t.rows.size() < (1u << 22));
    }
    // The end of the stream stays the end.
    FUZZ_CHECK(reader.nextRow() == nullptr);
    if (reader.failed()) {
        t.error = reader.error();
        FUZZ_CHECK(t.error.startsWith(QString::fromStdString(path) + QLatin1Char(':')));
    }
    return t;
}

// The text read the way a run reads it; the rows formatted with
// outputDelimiter go to *formatted.
Table readChunked(const std::string& path, const QHash<QString, MetaTypeColumn>& types, char delimiter,
                  size_t target, bool utf8, char outputDelimiter, QByteArray* formatted) {
    Table t;
    CsvReader reader;
    std::string reason;
    CsvReaderOptions options;
    options.types = types;
    options.delimiter = delimiter;
    t.opened = reader.openHeader(openInput(path, &reason), QString::fromStdString(path), options);
    if (!t.opened) {
        t.error = reader.error();
        return t;
    }
    t.names = reader.columnNames();
    std::vector<CsvRecordParser::Column> columns;
    for (MetaTypeColumn type : reader.columnTypes())
        columns.push_back(type == MetaTypeInt     ? CsvRecordParser::Column::Int
                          : type == MetaTypeFloat ? CsvRecordParser::Column::Float
                          : utf8                  ? CsvRecordParser::Column::Utf8
                                                  : CsvRecordParser::Column::Text);
    ChunkWorker::Format format;
    format.delimiter = delimiter;
    format.lineOffset = reader.lineOffset();
    ChunkWorker worker(reader.displayName(), t.names, columns, format);
    ChunkSource source(reader.restBytes(), reader.restSource(), reader.restLine(), reader.displayName(), delimiter);
    const CsvFormat csv(outputDelimiter);
    ByteBuffer out;
    csv.header(out, t.names);
    Chunk chunk;
    while (source.next(chunk, target)) {
        worker.run(chunk);
        for (size_t r = 0; r < worker.parsedRows(); ++r) {
            std::vector<Value> values;
            for (int c = 0; c < t.names.size(); ++c)
                values.push_back(check(worker.parsedRow(r)[c], reader.columnTypes()[static_cast<size_t>(c)]));
            t.rows.push_back(std::move(values));
            csv.row(out, worker.parsedRow(r), t.names.size());
        }
        if (!chunk.readError.isEmpty() || !chunk.parseError.isEmpty()) {
            t.error = chunk.readError.isEmpty() ? chunk.parseError : chunk.readError;
            break;
        }
    }
    *formatted = QByteArray(out.data(), static_cast<int>(out.size()));
    return t;
}

} // namespace

// Every cell's text of the rows, then the error and the line after the text.
std::vector<QString> parsedCells(const std::string& text, char delimiter, bool splitQuoteFree) {
    CsvRecordParser parser(QStringLiteral("t.csv"));
    parser.setDelimiter(delimiter);
    parser.setSplitQuoteFree(splitQuoteFree);
    parser.expectHeader({});
    RowBuffer buffer(0);
    std::vector<const unsigned char*> fields;
    parser.setOutput(&buffer, &fields);
    if (parser.parse(text.data(), text.size())) parser.finish();
    std::vector<QString> cells(parser.names().begin(), parser.names().end());
    for (const unsigned char* cell : fields) cells.push_back(cellKind(cell) == CellKind::Missing ? QStringLiteral("<m>") : cellText(cell));
    cells.push_back(parser.error());
    cells.push_back(QString::number(parser.line()));
    return cells;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static int argc = 1;
    static char name[] = "fuzz_csv_reader";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    const uint8_t flags = data[0];
    static const char delimiters[] = {',', ';', '\t', '|'};
    const char delimiter = delimiters[(flags >> 4) & 3];
    const char outputDelimiter = delimiters[(flags >> 6) & 3];
    const std::string in = tempPath("in"), back = tempPath("back");
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((flags & 12) == 12) {
        const size_t eol = bytes.find('\n');
        if (eol != std::string::npos && eol + 1 < bytes.size()) {
            const std::string body = bytes.substr(eol + 1);
            while (bytes.size() < (130u << 10)) bytes += body;
        }
    }
    writeFile(in, bytes.data(), bytes.size());
    if (bytes.size() < (64u << 10)) FUZZ_CHECK(parsedCells(bytes, delimiter, true) == parsedCells(bytes, delimiter, false));

    QHash<QString, MetaTypeColumn> types;
    if (flags & 3) {
        // The types name columns of the header, so read it first.
        const Table plain = readAll(in, {}, delimiter);
        if (plain.opened) {
            if ((flags & 1) && plain.names.size() > 0) types.insert(plain.names[0], MetaTypeInt);
            if ((flags & 2) && plain.names.size() > 1 && plain.names[1] != plain.names[0])
                types.insert(plain.names[1], MetaTypeFloat);
        }
    }
    const Table first = readAll(in, types, delimiter);
    QByteArray chunkedBytes;
    const Table chunked = readChunked(in, types, delimiter, (size * 2654435761u) % 97, (size >> 1) & 1, outputDelimiter,
                                      &chunkedBytes);
    FUZZ_CHECK(chunked.opened == first.opened);
    FUZZ_CHECK(chunked.error == first.error);
    if (first.opened) {
        FUZZ_CHECK(chunked.names == first.names);
        FUZZ_CHECK(chunked.rows.size() == first.rows.size());
        for (size_t r = 0; r < first.rows.size(); ++r) FUZZ_CHECK(chunked.rows[r] == first.rows[r]);
    }
    if (!first.opened || first.rows.empty()) {
        std::remove(in.c_str());
        return 0;
    }

    QByteArray written;
    {
        const CsvFormat format(outputDelimiter);
        ByteBuffer out;
        // The rows again, as cells the format can take.
        CsvReader reader;
        std::string reason;
        CsvReaderOptions options;
        options.types = types;
        options.delimiter = delimiter;
        FUZZ_CHECK(reader.open(openInput(in, &reason), QString::fromStdString(in), options));
        for (size_t r = 0; r < first.rows.size(); ++r) {
            OneRow* row = reader.nextRow();
            FUZZ_CHECK(row != nullptr);
            if (r == 0) format.header(out, row->columnNames());
            format.row(out, row->cells(), row->numberOfColumns());
        }
        written = QByteArray(out.data(), static_cast<int>(out.size()));
    }
    FUZZ_CHECK(chunkedBytes == written);
    writeFile(back, written.constData(), static_cast<size_t>(written.size()));
    const Table second = readAll(back, types, outputDelimiter);
    if (!second.opened || !second.error.isEmpty()) {
        std::fprintf(stderr, "re-read failed: %s\n", qPrintable(second.error));
        std::fprintf(stderr, "written: %s\n", written.left(400).toHex().constData());
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(second.names == first.names);
    FUZZ_CHECK(second.rows.size() == first.rows.size());
    for (size_t r = 0; r < first.rows.size(); ++r) FUZZ_CHECK(second.rows[r] == first.rows[r]);
    std::remove(in.c_str());
    std::remove(back.c_str());
    return 0;
}
