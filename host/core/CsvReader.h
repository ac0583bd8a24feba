// A CSV table as an input pin: RFC 4180, UTF-8, the first line names the
// columns. Streams: a chunk of the file at a time, so memory does not grow
// with the number of rows. An unquoted empty field is a missing value, a
// quoted one ("") an empty text.
//
// After the header a thread reads and parses ahead, a few chunks at most,
// each chunk's rows one batch. A chunk that cannot be read or parsed gives
// none of its rows: its error ends the table when the reader gets to it.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <thread>
#include <vector>

#include "BatchQueue.h"
#include "ByteStream.h"
#include "MetaInfo.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPins.h"

struct csv_parser;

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

    OneRow* nextRow() override;

    QStringList columnNames() const { return m_names; }
    // Set once a row could not be read; nextRow then returns null.
    bool failed() const { return !m_error.isEmpty(); }
    // "FILE: line N: what is wrong".
    QString error() const { return m_error; }

private:
    // The rows of one chunk (or of several, when a row spans them). The row
    // cut by a chunk's end keeps its first cells in the batch before, so the
    // consumer holds that batch too.
    struct Batch {
        RowBuffer cells{0};
        std::vector<const unsigned char*> fields; // m_columns per row
        size_t rows = 0;
        QString error; // set: the chunk could not be read, its rows do not count
        bool last = false;
    };

    static void onField(void* text, size_t len, void* self);
    static void onRowEnd(int terminator, void* self);
    void field(const char* text, size_t len);
    void rowEnd(int terminator);
    // Parses chunks into batch until it holds a row or the input ends.
    void produce(Batch* batch);
    void parse(const char* bytes, size_t size);
    bool parseHeaderLine(const QByteArray& header);
    void readAhead(); // the thread
    size_t readChunk(bool* readFailed);
    bool parseFailed() const { return !m_parseError.isEmpty(); }
    void setError(qint64 line, const QString& what);
    unsigned char* typedCell(int column, const char* text, size_t len);
    void stop();

    QString m_display;
    std::unique_ptr<ByteSource> m_source;
    csv_parser* m_parser = nullptr;
    bool m_eof = false;
    QString m_error;      // what the consumer has met
    QString m_parseError; // what the parser has met, maybe ahead of it
    std::vector<char> m_chunk;

    // Physical lines: the one the record being parsed starts on, and the one
    // after everything passed so far.
    qint64 m_line = 1;
    qint64 m_rowLine = 1;
    qint64 m_lineOffset = 0; // added to the lines of rows in messages
    bool m_afterCr = false;

    bool m_headerDone = false;
    QStringList m_names;
    QHash<QString, MetaTypeColumn> m_types;
    std::vector<MetaTypeColumn> m_columnTypes;
    int m_columns = 0;

    // Parser side: the batch being filled and the fields of the row being
    // parsed.
    Batch* m_filling = nullptr;
    std::vector<const unsigned char*> m_pending;

    std::vector<std::unique_ptr<Batch>> m_pool;
    BatchQueue<Batch*> m_ready; // parsed, in order
    BatchQueue<Batch*> m_free;
    std::thread m_thread;

    // Consumer side.
    Batch* m_current = nullptr;
    Batch* m_previous = nullptr;
    size_t m_nextRow = 0;
    OneRow m_row;
};
