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
#include "Utf8Text.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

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

CsvReader::CsvReader() : m_chunk(kChunkBytes), m_buffers{RowBuffer(0), RowBuffer(0)} {}

CsvReader::~CsvReader() {
    if (m_parser) {
        csv_free(m_parser);
        delete m_parser;
    }
    if (m_file && m_ownsFile) std::fclose(m_file);
}

bool CsvReader::open(const QString& path, const QHash<QString, MetaTypeColumn>& types) {
    m_types = types;
    if (path == QLatin1String("-")) {
        m_display = QStringLiteral("standard input");
        m_file = stdin;
    } else {
        m_display = path;
        m_file = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!m_file) {
            m_error = QStringLiteral("%1: cannot open: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_ownsFile = true;
    }
    m_parser = new csv_parser;
    csv_init(m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL);
    csv_set_space_func(m_parser, noBlank);
    // The header comes with the first chunk.
    while (!m_headerDone && !failed() && !m_eof) fill();
    if (failed()) return false;
    if (!m_headerDone) {
        m_error = QStringLiteral("%1: no header line").arg(m_display);
        return false;
    }
    return true;
}

void CsvReader::setError(qint64 line, const QString& what) {
    if (m_error.isEmpty()) m_error = QStringLiteral("%1: line %2: %3").arg(m_display).arg(line).arg(what);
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
        if (parseInt64(text, len, &v)) return bytesFromInt64(*m_cells, v);
    } else {
        double v;
        if (parseDouble(text, len, &v)) return bytesFromDouble(*m_cells, v);
    }
    setError(m_rowLine, QStringLiteral("column '%1': '%2' is not %3 value")
                            .arg(m_names[column], QString::fromUtf8(text, static_cast<int>(len > 40 ? 40 : len)),
                                 QLatin1String(type == MetaTypeInt ? "an int" : "a float")));
    return nullptr;
}

void CsvReader::field(const char* text, size_t len) {
    if (failed()) return;
    for (size_t i = 0; i < len; ++i) // line breaks inside quoted fields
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
    const unsigned char* cell = cellFromUtf8(*m_cells, text, len, &tooLong);
    if (!cell)
        setError(m_rowLine, tooLong ? QStringLiteral("column '%1': field too long for a cell").arg(m_names[column])
                                    : QStringLiteral("column '%1': invalid UTF-8").arg(m_names[column]));
    m_pending.push_back(cell);
}

void CsvReader::rowEnd(int terminator) {
    if (failed()) return;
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
                m_error = QStringLiteral("%1: no column '%2' for --type").arg(m_display, it.key());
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
    m_batch.insert(m_batch.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    ++m_rowsInBatch;
}

bool CsvReader::fill() {
    while (!failed() && !m_eof && m_nextRow >= m_rowsInBatch) {
        if (m_nextRow > 0) {
            // Every row of the batch was handed out: the cells of the batch
            // before it are free.
            m_batch.clear();
            m_current = 1 - m_current;
            m_cells = &m_buffers[m_current];
            m_cells->reset();
            m_nextRow = m_rowsInBatch = 0;
        }
        const size_t got = std::fread(m_chunk.data(), 1, m_chunk.size(), m_file);
        if (got > 0) {
            // libcsv grows a field's buffer by a fixed step; a step as large as
            // the buffer makes a long field double it instead of copying it
            // once per step where realloc cannot grow in place.
            csv_set_blk_size(m_parser, std::max(kChunkBytes, m_parser->entry_size));
            const size_t used = csv_parse(m_parser, m_chunk.data(), got, onField, onRowEnd, this);
            if (used != got && !failed())
                setError(m_rowLine, QStringLiteral("malformed quoted field (a quote must be doubled inside quotes, "
                                                   "and a quoted field ends at its closing quote)"));
        }
        if (got < m_chunk.size()) {
            if (std::ferror(m_file)) {
                m_error = QStringLiteral("%1: read error: %2").arg(m_display, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            m_eof = true;
            if (!failed() && csv_fini(m_parser, onField, onRowEnd, this) != 0 && !failed())
                setError(m_rowLine, QStringLiteral("unterminated quoted field"));
        }
    }
    return !failed() && m_nextRow < m_rowsInBatch;
}

OneRow* CsvReader::nextRow() {
    if (failed()) return nullptr;
    if (m_nextRow >= m_rowsInBatch && !fill()) return nullptr;
    const unsigned char* const* cells = m_batch.data() + m_nextRow * static_cast<size_t>(m_columns);
    if (m_columns > 0) std::memcpy(m_row.getAllColForWrite(), cells, sizeof(*cells) * static_cast<size_t>(m_columns));
    ++m_nextRow;
    return &m_row;
}
