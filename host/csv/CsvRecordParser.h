// The records of a CSV text as rows of cells: RFC 4180 through libcsv, UTF-8,
// an unquoted empty field a missing value, "" an empty text. Physical lines
// are counted as the text goes by, so that a bad record is reported with the
// line it starts on.
//
// One implementation of fields and rows for every reader of tables: the
// streaming reader (CsvReader) feeds it the whole text; the run engine feeds
// one parser per worker the chunks it cuts at record ends, each starting on
// its own line. Both make the same cells and fail with the same messages.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

#include "host/platform/MetaInfo.h"

class RowBuffer;
struct csv_parser;

// The longest record a reader of tables holds: a longer one (a file that is
// no table, a line end that never comes) is an error once this much of it
// has been read, not a memory that grows without bound.
constexpr size_t kMaxRecordBytes = size_t(64) << 20;

class CsvRecordParser {
public:
    // How the fields of a column become cells.
    enum class Column : unsigned char {
        Text,  // a string cell (UTF-16)
        Int,   // an integer cell
        Float, // a double cell
        Utf8,  // a UTF-8 cell: the bytes as they stood, checked as for Text
    };

    // displayName names the text in messages: "NAME: line N: what".
    explicit CsvRecordParser(const QString& displayName = QString());
    ~CsvRecordParser();
    CsvRecordParser(const CsvRecordParser&) = delete;
    CsvRecordParser& operator=(const CsvRecordParser&) = delete;

    void setDisplayName(const QString& displayName) { m_display = displayName; }
    // The byte between fields (',' unless set).
    void setDelimiter(char delimiter);
    // Added to the lines of rows (not of the header) in messages: a part of
    // a table names the whole table's lines.
    void setLineOffset(qint64 offset) { m_lineOffset = offset; }

    // The first record that holds something names the columns; the columns
    // named in types get that type (MetaTypeString, MetaTypeInt or
    // MetaTypeFloat), the rest are strings.
    void expectHeader(const QHash<QString, MetaTypeColumn>& types);
    // The columns are known: records are rows from the start.
    void setColumns(const QStringList& names, const std::vector<Column>& columns);

    bool headerDone() const { return m_headerDone; }
    const QStringList& names() const { return m_names; }
    // The columns' types, once the header is read.
    const std::vector<MetaTypeColumn>& columnTypes() const { return m_types; }
    int columns() const { return m_columnCount; }

    // Cells are taken from cells; every good row appends its columns() cell
    // addresses to fields. Changeable between rows (after a row hook).
    void setOutput(RowBuffer* cells, std::vector<const unsigned char*>* fields) {
        m_cells = cells;
        m_fields = fields;
    }
    // Called after every good row, with context.
    void setRowHook(void (*hook)(void* context), void* context) {
        m_hook = hook;
        m_hookContext = context;
    }

    // A record starts here, on physical line `line`: forgets what was being
    // parsed and any failure.
    void restart(qint64 line);
    // Takes the next bytes of the text; false once failed. A record longer
    // than kMaxRecordBytes fails once that much of it has come.
    bool parse(const char* data, size_t size);
    // The text ends here: a last record without a line end is a row, an open
    // quote a failure.
    bool finish();

    // Records without a quote are split by this parser itself (the default)
    // or, off, left to libcsv too: the same calls either way, so tests and
    // the fuzz target compare the two.
    void setSplitQuoteFree(bool on) { m_splitQuoteFree = on; }

    // Fails at the record being parsed.
    void fail(const QString& what) { setError(m_rowLine, what); }
    bool failed() const { return !m_error.isEmpty(); }
    // "NAME: line N: what is wrong", or "NAME: what" for what has no line.
    const QString& error() const { return m_error; }
    // The physical line after everything taken so far.
    qint64 line() const { return m_line; }
    // The last byte taken was a CR that ended a record: an LF next belongs
    // to it.
    bool afterCr() const { return m_afterCr; }

private:
    static void onField(void* text, size_t len, void* self);
    static void onRowEnd(int terminator, void* self);
    // Whole records without a quote, split here rather than by libcsv, with
    // the calls libcsv would make; returns the bytes taken.
    size_t quoteFreeRecords(const char* data, size_t size);
    // The first byte from i on that is not plain text to it (size if none).
    size_t nextSpecial(const unsigned char* bytes, size_t i, size_t size) const;
    bool libcsv(const char* data, size_t size);
    void field(const char* text, size_t len, bool mayHoldLineBreaks = true);
    void rowEnd(int terminator);
    void recordTooLong();
    void headerEnd();
    const unsigned char* typedCell(int column, const char* text, size_t len);
    void setError(qint64 line, const QString& what);

    QString m_display;
    csv_parser* m_parser;
    // What each byte is to quoteFreeRecords: 0 text, 1 the delimiter, 2 a
    // line end, 3 a quote.
    unsigned char m_byteClass[256];
    unsigned char m_delimiter = ',';
    std::vector<size_t> m_delimiters; // of the record being split
    bool m_splitQuoteFree = true;
    size_t m_recordBytes = 0; // of the record libcsv is taking
    QString m_error;
    qint64 m_lineOffset = 0;

    // Physical lines: the one the record being parsed starts on, and the one
    // after everything passed so far.
    qint64 m_line = 1;
    qint64 m_rowLine = 1;
    bool m_afterCr = false;

    bool m_headerDone = false;
    QHash<QString, MetaTypeColumn> m_typesByName;
    QStringList m_names;
    std::vector<MetaTypeColumn> m_types;
    std::vector<Column> m_columns;
    int m_columnCount = 0;

    RowBuffer* m_cells = nullptr;
    std::vector<const unsigned char*>* m_fields = nullptr;
    std::vector<const unsigned char*> m_pending; // the row being parsed
    void (*m_hook)(void*) = nullptr;
    void* m_hookContext = nullptr;
};

// Whether a text is well-formed CSV as far as it goes, by the same parser
// and options, without making cells or counting lines.
class CsvSyntaxCheck {
public:
    explicit CsvSyntaxCheck(char delimiter);
    ~CsvSyntaxCheck();
    CsvSyntaxCheck(const CsvSyntaxCheck&) = delete;
    CsvSyntaxCheck& operator=(const CsvSyntaxCheck&) = delete;
    // The next bytes; false from the first malformed one on.
    bool take(const char* data, size_t size);

private:
    csv_parser* m_parser;
    bool m_failed = false;
};
