// A CSV table as an input pin: RFC 4180, UTF-8, the first line names the
// columns. Streams: a chunk of the file at a time, so memory does not grow
// with the number of rows. An unquoted empty field is a missing value, a
// quoted one ("") an empty text. The rows before a record that cannot be
// read or parsed come out; its error then ends the table.
//
// The run engine takes the header alone (openHeader) and cuts the rest of
// the text itself; fields and rows are CsvRecordParser's either way.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "host/base/ByteStream.h"
#include "host/csv/CsvRecordParser.h"
#include "host/platform/MetaInfo.h"
#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/RowPins.h"

struct CsvReaderOptions {
    // Columns named here get that type (MetaTypeString, MetaTypeInt or
    // MetaTypeFloat); the rest are strings.
    QHash<QString, MetaTypeColumn> types;
    char delimiter = ',';
    // The header is headerLine (one CSV record) and the input holds rows
    // only: a part of a table cut after its header.
    bool hasHeaderLine = false;
    QByteArray headerLine;
    // When above 0, the number of the first line after the header, so that
    // messages of a part name the whole table's lines.
    qint64 firstLine = 0;
};

// "NAME: read error: REASON", or "NAME: what is wrong" with damaged data.
QString readFailure(const QString& displayName, const ByteSource& source);

class CsvReader : public RowSource {
public:
    // displayName names the file in messages; "-" reads standard input.
    CsvReader();
    ~CsvReader() override;
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Opens the file and reads its header. Columns named in types get that
    // type (MetaTypeString, MetaTypeInt or MetaTypeFloat); the rest are strings.
    bool open(const QString& path, const QHash<QString, MetaTypeColumn>& types = {});
    // The same on a stream opened by the caller; displayName names it.
    bool open(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options);
    // Reads the header and no further: the rest is left for whoever takes it
    // (rest*()); nextRow() then gives nothing.
    bool openHeader(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options);
    // After openHeader: the bytes read beyond the header, the stream with
    // the rest, and the physical line the rest starts on (at a record start).
    const std::string& restBytes() const { return m_leftover; }
    ByteSource& restSource() { return *m_source; }
    qint64 restLine() const { return m_parser.line(); }
    // What the rest's records are read with.
    const CsvReaderOptions& options() const { return m_options; }
    qint64 lineOffset() const { return m_lineOffset; }

    OneRow* nextRow() override;

    QStringList columnNames() const { return m_parser.names(); }
    const std::vector<MetaTypeColumn>& columnTypes() const { return m_parser.columnTypes(); }
    // The table's layout: its columns' names and types.
    const OneRow& layout() const { return m_row; }
    const QString& displayName() const { return m_display; }
    // Set once a row could not be read; nextRow then returns null.
    bool failed() const { return !m_error.isEmpty(); }
    // "FILE: line N: what is wrong".
    QString error() const { return m_error; }

private:
    // The rows of one chunk (or of several, when a row spans them). The row
    // cut by a chunk's end keeps its first cells in the batch before: two
    // batches take turns.
    struct Batch {
        RowBuffer cells{0};
        std::vector<const unsigned char*> fields; // m_columns per row
        size_t rows = 0;
        QString error; // set: the table ends after the batch's rows
        bool last = false;
    };

    bool start(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options);
    bool headerRead();
    // Parses chunks into batch until it holds a row or the input ends.
    void produce(Batch* batch);
    size_t readChunk(bool* readFailed);
    bool parseFailed() const { return m_parser.failed() || !m_readError.isEmpty(); }
    QString parseError() const { return m_parser.failed() ? m_parser.error() : m_readError; }

    QString m_display;
    CsvReaderOptions m_options;
    qint64 m_lineOffset = 0; // added to the lines of rows in messages
    std::unique_ptr<ByteSource> m_source;
    CsvRecordParser m_parser;
    bool m_eof = false;
    QString m_error;     // what the consumer has met
    QString m_readError; // what reading has met
    std::vector<char> m_chunk;
    std::string m_leftover; // read but not parsed: served before the stream
    int m_columns = 0;

    Batch m_batches[2];
    Batch* m_current = nullptr; // null: no rows to hand out
    size_t m_nextRow = 0;
    OneRow m_row;
};
