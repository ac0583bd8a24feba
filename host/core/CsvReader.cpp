#include "CsvReader.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <csv.h>

#include "Cells.h"
#include "FileStreams.h"
#include "Utf8Text.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// Batches in existence: the consumer's two, the one being filled, the rest
// parsed ahead.
constexpr int kBatches = 8;

// RFC 4180: blanks belong to the field.
int noBlank(unsigned char) {
    return 0;
}

bool parseInt64(const char* s, size_t len, int64_t* value) {
    if (len == 0 || len > 20) return false;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        i = 1;
        if (len == 1) return false;
    }
    uint64_t v = 0;
    for (; i < len; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - '0';
        if (d > 9) return false;
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (v > limit) return false;
    *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

bool parseDouble(const char* s, size_t len, double* value) {
    if (len == 0 || len > 400) return false;
    char buf[401];
    std::memcpy(buf, s, len);
    buf[len] = 0;
    // strtod would skip any leading white space, line breaks included.
    if (std::isspace(static_cast<unsigned char>(buf[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(buf, &end);
    if (end != buf + len || (errno == ERANGE && std::isinf(v))) return false;
    *value = v;
    return true;
}

} // namespace

CsvReader::CsvReader() : m_chunk(kChunkBytes) {}

CsvReader::~CsvReader() {
    stop();
    if (m_parser) {
        csv_free(m_parser);
        delete m_parser;
    }
}

void CsvReader::stop() {
    if (!m_thread.joinable()) return;
    m_ready.close();
    m_free.close();
    m_source->cancel();
    m_thread.join();
}

bool CsvReader::open(const QString& path, const QHash<QString, MetaTypeColumn>& types) {
    const bool stdinput = path == QLatin1String("-");
    std::string reason;
    std::unique_ptr<ByteSource> source = openInput(stdinput ? std::string("-") : QFile::encodeName(path).toStdString(), &reason);
    if (!source) {
        m_error = QStringLiteral("%1: cannot open: %2").arg(path, QString::fromLocal8Bit(reason.c_str()));
        return false;
    }
    CsvReaderOptions options;
    options.types = types;
    return open(std::move(source), stdinput ? QStringLiteral("standard input") : path, options);
}

bool CsvReader::open(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options) {
    m_types = options.types;
    m_source = std::move(source);
    m_parser = new csv_parser;
    csv_init(m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL);
    csv_set_space_func(m_parser, noBlank);
    csv_set_delim(m_parser, static_cast<unsigned char>(options.delimiter));
    m_pool.push_back(std::make_unique<Batch>());
    m_filling = m_pool[0].get();
    m_display = QStringLiteral("--header-line");
    if (options.hasHeaderLine && !parseHeaderLine(options.headerLine)) {
        m_error = m_parseError;
        return false;
    }
    m_display = displayName;
    if (options.firstLine > 0) m_lineOffset = options.firstLine - m_line;
    for (int i = 1; i < kBatches; ++i) m_pool.push_back(std::make_unique<Batch>());
    // The header and the first rows, before anything else is opened.
    m_current = m_pool[0].get();
    produce(m_current);
    if (parseFailed()) {
        m_error = m_parseError;
        return false;
    }
    if (!m_headerDone) {
        m_error = QStringLiteral("%1: no header line").arg(m_display);
        return false;
    }
    if (!m_current->last) {
        for (int i = 1; i < kBatches; ++i) m_free.push(m_pool[static_cast<size_t>(i)].get());
        m_thread = std::thread(&CsvReader::readAhead, this);
    }
    return true;
}

// The header of a part, parsed as the input's first record would be.
bool CsvReader::parseHeaderLine(const QByteArray& header) {
    const QByteArray record = header + '\n';
    parse(record.constData(), static_cast<size_t>(record.size()));
    if (parseFailed()) return false;
    if (!m_headerDone) {
        // An open quote, or nothing: the line is not one record of names.
        m_parseError = QStringLiteral("--header-line: not one CSV record of column names");
        return false;
    }
    return true;
}

void CsvReader::setError(qint64 line, const QString& what) {
    if (m_headerDone) line += m_lineOffset;
    if (m_parseError.isEmpty()) m_parseError = QStringLiteral("%1: line %2: %3").arg(m_display).arg(line).arg(what);
}

void CsvReader::onField(void* text, size_t len, void* self) {
    static_cast<CsvReader*>(self)->field(static_cast<const char*>(text), len);
}

void CsvReader::onRowEnd(int terminator, void* self) {
    static_cast<CsvReader*>(self)->rowEnd(terminator);
}

unsigned char* CsvReader::typedCell(int column, const char* text, size_t len) {
    const MetaTypeColumn type = m_columnTypes[static_cast<size_t>(column)];
    if (type == MetaTypeInt) {
        int64_t v;
        if (parseInt64(text, len, &v)) return bytesFromInt64(m_filling->cells, v);
    } else {
        double v;
        if (parseDouble(text, len, &v)) return bytesFromDouble(m_filling->cells, v);
    }
    setError(m_rowLine, QStringLiteral("column '%1': '%2' is not %3 value")
                            .arg(m_names[column], QString::fromUtf8(text, static_cast<int>(len > 40 ? 40 : len)),
                                 QLatin1String(type == MetaTypeInt ? "an int" : "a float")));
    return nullptr;
}

void CsvReader::field(const char* text, size_t len) {
    if (parseFailed()) return;
    // Line breaks inside quoted fields; a byte below CR first says whether
    // there can be any.
    unsigned char low = 0xFF;
    for (size_t i = 0; i < len; ++i) low = std::min(low, static_cast<unsigned char>(text[i]));
    if (low <= '\r')
        for (size_t i = 0; i < len; ++i)
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == len || text[i + 1] != '\n'))) ++m_line;
    m_afterCr = false;
    if (!m_headerDone) {
        bool tooLong = false;
        RowBuffer scratch(0);
        const unsigned char* cell = text ? cellFromUtf8(scratch, text, len, &tooLong) : missingCell;
        if (!cell) {
            setError(m_rowLine, tooLong ? QStringLiteral("column name too long") : QStringLiteral("invalid UTF-8"));
            return;
        }
        m_names.append(cellText(cell).isNull() ? QLatin1String("") : cellText(cell));
        return;
    }
    const int column = static_cast<int>(m_pending.size());
    if (column >= m_columns) {
        m_pending.push_back(missingCell); // counted, reported at the row's end
        return;
    }
    if (!text) {
        m_pending.push_back(missingCell);
        return;
    }
    if (m_columnTypes[static_cast<size_t>(column)] != MetaTypeString) {
        m_pending.push_back(typedCell(column, text, len));
        return;
    }
    bool tooLong = false;
    const unsigned char* cell = cellFromUtf8(m_filling->cells, text, len, &tooLong);
    if (!cell)
        setError(m_rowLine, tooLong ? QStringLiteral("column '%1': field too long for a cell").arg(m_names[column])
                                    : QStringLiteral("column '%1': invalid UTF-8").arg(m_names[column]));
    m_pending.push_back(cell);
}

void CsvReader::rowEnd(int terminator) {
    if (parseFailed()) return;
    // Every CR and LF ends a row here, so that an empty line of a one-column
    // table is a missing value; CR LF is one line end.
    const bool empty = m_headerDone ? m_pending.empty() : m_names.isEmpty();
    if (empty && terminator == '\n' && m_afterCr) {
        m_afterCr = false;
        return;
    }
    const qint64 rowLine = m_rowLine;
    if (terminator == '\n' || terminator == '\r') ++m_line;
    m_afterCr = terminator == '\r';
    m_rowLine = m_line;

    if (!m_headerDone) {
        if (m_names.isEmpty()) return; // blank lines before the header
        m_headerDone = true;
        m_columns = m_names.size();
        m_columnTypes.assign(static_cast<size_t>(m_columns), MetaTypeString);
        for (auto it = m_types.constBegin(); it != m_types.constEnd(); ++it) {
            const int index = m_names.indexOf(it.key());
            if (index < 0) {
                m_parseError = QStringLiteral("%1: no column '%2' for --type").arg(m_display, it.key());
                return;
            }
            m_columnTypes[static_cast<size_t>(index)] = it.value();
        }
        m_row.setNumberOfColumns(m_columns);
        for (int i = 0; i < m_columns; ++i) {
            m_row.setColName(i, m_names[i]);
            m_row.setMetaType(i, MetaInfo(m_columnTypes[static_cast<size_t>(i)], -1));
        }
        return;
    }
    if (m_pending.empty()) {
        // A blank line: a missing value in a one-column table, else nothing.
        if (m_columns != 1) return;
        m_pending.push_back(missingCell);
    }
    if (static_cast<int>(m_pending.size()) != m_columns) {
        setError(rowLine, QStringLiteral("%1 %2 where the header has %3")
                              .arg(m_pending.size())
                              .arg(QLatin1String(m_pending.size() == 1 ? "field" : "fields"))
                              .arg(m_columns));
        return;
    }
    m_filling->fields.insert(m_filling->fields.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    ++m_filling->rows;
}

// As fread: the whole chunk unless the input ends or fails first.
size_t CsvReader::readChunk(bool* readFailed) {
    *readFailed = false;
    size_t got = 0;
    while (got < m_chunk.size()) {
        const long n = m_source->read(m_chunk.data() + got, m_chunk.size() - got);
        if (n < 0) {
            *readFailed = true;
            return got;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

void CsvReader::parse(const char* bytes, size_t size) {
    // libcsv grows a field's buffer by a fixed step; a step as large as the
    // buffer makes a long field double it instead of copying it once per
    // step where realloc cannot grow in place.
    csv_set_blk_size(m_parser, std::max(kChunkBytes, m_parser->entry_size));
    const size_t used = csv_parse(m_parser, bytes, size, onField, onRowEnd, this);
    if (used != size && !parseFailed())
        setError(m_rowLine, QStringLiteral("malformed quoted field (a quote must be doubled inside quotes, "
                                           "and a quoted field ends at its closing quote)"));
}

void CsvReader::produce(Batch* batch) {
    batch->cells.reset();
    batch->fields.clear();
    batch->rows = 0;
    batch->error.clear();
    batch->last = false;
    m_filling = batch;
    while (!parseFailed() && !m_eof && batch->rows == 0) {
        bool readFailed = false;
        const size_t got = readChunk(&readFailed);
        if (got > 0) parse(m_chunk.data(), got);
        if (got < m_chunk.size()) {
            if (readFailed) {
                // Damaged data (a compressed stream) says itself what is wrong.
                m_parseError = (m_source->damaged() ? QStringLiteral("%1: %2") : QStringLiteral("%1: read error: %2"))
                                   .arg(m_display, QString::fromLocal8Bit(m_source->error().c_str()));
                break;
            }
            m_eof = true;
            if (!parseFailed() && csv_fini(m_parser, onField, onRowEnd, this) != 0 && !parseFailed())
                setError(m_rowLine, QStringLiteral("unterminated quoted field"));
        }
    }
    batch->error = m_parseError;
    batch->last = m_eof || parseFailed();
}

void CsvReader::readAhead() {
    for (;;) {
        Batch* batch = nullptr;
        if (!m_free.pop(batch)) return;
        produce(batch);
        const bool last = batch->last;
        if (!m_ready.push(batch) || last) return;
    }
}

OneRow* CsvReader::nextRow() {
    if (failed() || !m_current) return nullptr;
    while (m_nextRow >= m_current->rows) {
        if (m_current->last) return nullptr;
        Batch* next = nullptr;
        if (!m_ready.pop(next)) return nullptr;
        // Rows of the batch before the current one are all handed out, and
        // no row still to come has cells there.
        if (m_previous) m_free.push(m_previous);
        m_previous = m_current;
        m_current = next;
        m_nextRow = 0;
        if (!next->error.isEmpty()) {
            m_error = next->error;
            return nullptr;
        }
    }
    const unsigned char* const* cells = m_current->fields.data() + m_nextRow * static_cast<size_t>(m_columns);
    if (m_columns > 0) std::memcpy(m_row.getAllColForWrite(), cells, sizeof(*cells) * static_cast<size_t>(m_columns));
    ++m_nextRow;
    return &m_row;
}
