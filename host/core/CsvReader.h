// A CSV table as an input pin: RFC 4180, UTF-8, the first line names the
// columns. Streams: a chunk of the file at a time, so memory does not grow
// with the number of rows. An unquoted empty field is a missing value, a
// quoted one ("") an empty text.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "MetaInfo.h"
#include "OneRow.h"
#include "RowBuffer.h"
#include "RowPins.h"

struct csv_parser;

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

    OneRow* nextRow() override;

    QStringList columnNames() const { return m_names; }
    // Set once a row could not be read; nextRow then returns null.
    bool failed() const { return !m_error.isEmpty(); }
    // "FILE: line N: what is wrong".
    QString error() const { return m_error; }

private:
    static void onField(void* text, size_t len, void* self);
    static void onRowEnd(int terminator, void* self);
    void field(const char* text, size_t len);
    void rowEnd(int terminator);
    bool fill(); // parses chunks until a row is ready or the input ends
    void setError(qint64 line, const QString& what);
    unsigned char* typedCell(int column, const char* text, size_t len);

    QString m_display;
    FILE* m_file = nullptr;
    bool m_ownsFile = false;
    csv_parser* m_parser = nullptr;
    bool m_eof = false;
    QString m_error;
    std::vector<char> m_chunk;

    // Physical lines: the one the record being parsed starts on, and the one
    // after everything passed so far.
    qint64 m_line = 1;
    qint64 m_rowLine = 1;
    bool m_afterCr = false;

    bool m_headerDone = false;
    QStringList m_names;
    QHash<QString, MetaTypeColumn> m_types;
    std::vector<MetaTypeColumn> m_columnTypes;
    int m_columns = 0;

    // Rows parsed from the current chunk: their cells, m_columns per row.
    // Two buffers taking turns: the row cut by a chunk's end keeps its first
    // cells in the previous one.
    RowBuffer m_buffers[2];
    int m_current = 0;
    RowBuffer* m_cells = &m_buffers[0];
    std::vector<const unsigned char*> m_batch;
    std::vector<const unsigned char*> m_pending; // fields of the row being parsed
    size_t m_nextRow = 0;
    size_t m_rowsInBatch = 0;
    OneRow m_row;
};
