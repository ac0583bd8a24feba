#include "host/csv/CsvRecordParser.h"

#include <QSet>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <csv.h>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/platform/Cells.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/Utf8Text.h"

namespace {

// libcsv grows a field's buffer by a fixed step; a step as large as the
// buffer makes a long field double it instead of copying it once per step
// where realloc cannot grow in place.
constexpr size_t kMinGrowth = 64 * 1024;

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

constexpr unsigned char kOptions = CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL;

void initLibcsv(csv_parser* parser) {
    csv_init(parser, kOptions);
    csv_set_space_func(parser, noBlank);
}

} // namespace

CsvRecordParser::CsvRecordParser(const QString& displayName) : m_display(displayName), m_parser(new csv_parser) {
    initLibcsv(m_parser);
    setDelimiter(',');
}

CsvRecordParser::~CsvRecordParser() {
    csv_free(m_parser);
    delete m_parser;
}

void CsvRecordParser::setDelimiter(char delimiter) {
    csv_set_delim(m_parser, static_cast<unsigned char>(delimiter));
    m_delimiter = static_cast<unsigned char>(delimiter);
    std::memset(m_byteClass, 0, sizeof m_byteClass);
    m_byteClass[static_cast<unsigned char>(delimiter)] = 1;
    m_byteClass[static_cast<unsigned char>('\n')] = m_byteClass[static_cast<unsigned char>('\r')] = 2;
    m_byteClass[static_cast<unsigned char>('"')] = 3;
}

void CsvRecordParser::expectHeader(const QHash<QString, MetaTypeColumn>& types) {
    m_typesByName = types;
    m_headerDone = false;
    m_names.clear();
}

void CsvRecordParser::setColumns(const QStringList& names, const std::vector<Column>& columns) {
    m_names = names;
    m_columns = columns;
    m_columnCount = names.size();
    m_types.clear();
    for (Column c : columns)
        m_types.push_back(c == Column::Int ? MetaTypeInt : c == Column::Float ? MetaTypeFloat : MetaTypeString);
    m_headerDone = true;
}

void CsvRecordParser::restart(qint64 line) {
    // What csv_fini leaves, without its end-of-text handling.
    m_parser->pstate = 0;
    m_parser->quoted = 0;
    m_parser->spaces = 0;
    m_parser->entry_pos = 0;
    m_parser->status = 0;
    m_error.clear();
    m_pending.clear();
    m_recordBytes = 0;
    m_line = m_rowLine = line;
    m_afterCr = false;
}

void CsvRecordParser::recordTooLong() {
    setError(m_rowLine, QStringLiteral("a record longer than %1 MiB").arg(kMaxRecordBytes >> 20));
}

bool CsvRecordParser::parse(const char* data, size_t size) {
    size_t pos = 0;
    while (pos < size && !failed()) {
        // Between records most records hold no quote: they are split here.
        if (m_parser->pstate == 0 && m_splitQuoteFree) {
            pos += quoteFreeRecords(data + pos, size - pos);
            if (pos == size || failed()) break;
        }
        // A record with a quote, or the start of one that the text has not
        // ended yet: libcsv takes it, a physical line at a time, until it is
        // between records again.
        const void* lineEnd = std::memchr(data + pos, '\n', size - pos);
        const void* crEnd = std::memchr(data + pos, '\r', size - pos);
        size_t end = size;
        if (lineEnd) end = static_cast<size_t>(static_cast<const char*>(lineEnd) - data) + 1;
        if (crEnd) end = std::min(end, static_cast<size_t>(static_cast<const char*>(crEnd) - data) + 1);
        // No more of a record than the limit is held; one byte past it
        // shows that it is longer (a record end at that byte included).
        end = std::min(end, pos + (kMaxRecordBytes + 1 - m_recordBytes));
        m_recordBytes += end - pos;
        if (!libcsv(data + pos, end - pos)) break;
        if (m_recordBytes > kMaxRecordBytes) {
            recordTooLong();
            break;
        }
        pos = end;
    }
    return !failed();
}

bool CsvRecordParser::libcsv(const char* data, size_t size) {
    csv_set_blk_size(m_parser, std::max(kMinGrowth, m_parser->entry_size));
    const size_t used = csv_parse(m_parser, data, size, onField, onRowEnd, this);
    if (used != size && csv_error(m_parser) == CSV_ENOMEM) throw std::bad_alloc();
    if (used != size && !failed())
        setError(m_rowLine, QStringLiteral("malformed quoted field (a quote must be doubled inside quotes, "
                                           "and a quoted field ends at its closing quote)"));
    return !failed();
}

size_t CsvRecordParser::nextSpecial(const unsigned char* bytes, size_t i, size_t size) const {
#ifdef __SSE2__
    // Sixteen bytes of plain text at a step: most of a record is.
    const __m128i delimiter = _mm_set1_epi8(static_cast<char>(m_delimiter)), lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r'), quote = _mm_set1_epi8('"');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, delimiter), _mm_cmpeq_epi8(v, lf)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quote)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < size && m_byteClass[bytes[i]] == 0) ++i;
    return i;
}

size_t CsvRecordParser::quoteFreeRecords(const char* data, size_t size) {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(data);
    size_t record = 0; // where the record being split starts
    for (size_t i = 0; (i = nextSpecial(bytes, i, size)) < size; ++i) {
        switch (m_byteClass[bytes[i]]) {
        case 0: continue;
        case 1: m_delimiters.push_back(i); continue;
        case 2: {
            if (i - record > kMaxRecordBytes) {
                m_delimiters.clear();
                recordTooLong();
                return i + 1;
            }
            // The whole record is known to hold no quote: its fields go out
            // now. An unquoted empty field is a missing value (libcsv's
            // CSV_EMPTY_IS_NULL); an empty line has no field at all.
            if (i > record) {
                size_t start = record;
                for (size_t d : m_delimiters) {
                    field(d > start ? data + start : nullptr, d - start, false);
                    start = d + 1;
                }
                field(i > start ? data + start : nullptr, i - start, false);
            }
            m_delimiters.clear();
            rowEnd(bytes[i]);
            if (failed()) return i + 1;
            record = i + 1;
            continue;
        }
        default: // a quote: libcsv takes the record from its start
            m_delimiters.clear();
            return record;
        }
    }
    m_delimiters.clear();
    return record;
}

bool CsvRecordParser::finish() {
    if (failed()) return false;
    if (csv_fini(m_parser, onField, onRowEnd, this) != 0 && !failed()) {
        if (csv_error(m_parser) == CSV_ENOMEM) throw std::bad_alloc();
        setError(m_rowLine, QStringLiteral("unterminated quoted field"));
    }
    return !failed();
}

void CsvRecordParser::setError(qint64 line, const QString& what) {
    if (m_headerDone) line += m_lineOffset;
    if (m_error.isEmpty()) m_error = QStringLiteral("%1: line %2: %3").arg(m_display).arg(line).arg(what);
}

void CsvRecordParser::onField(void* text, size_t len, void* self) {
    static_cast<CsvRecordParser*>(self)->field(static_cast<const char*>(text), len);
}

void CsvRecordParser::onRowEnd(int terminator, void* self) {
    static_cast<CsvRecordParser*>(self)->rowEnd(terminator);
}

const unsigned char* CsvRecordParser::typedCell(int column, const char* text, size_t len) {
    const bool isInt = m_columns[static_cast<size_t>(column)] == Column::Int;
    if (isInt) {
        int64_t v;
        if (parseInt64(text, len, &v)) return bytesFromInt64(*m_cells, v);
    } else {
        double v;
        if (parseDouble(text, len, &v)) return bytesFromDouble(*m_cells, v);
    }
    setError(m_rowLine, QStringLiteral("column '%1': '%2' is not %3 value")
                            .arg(m_names[column], QString::fromUtf8(text, static_cast<int>(len > 40 ? 40 : len)),
                                 QLatin1String(isInt ? "an int" : "a float")));
    return nullptr;
}

// Whether a byte is CR or below: only then can the text hold a line break.
static bool hasLowByte(const char* text, size_t len) {
    size_t i = 0;
    // Eight bytes a step: a byte below 14 leaves its high bit set in the
    // difference (bytes of 0x80 and above are masked by ~x).
    for (; i + 8 <= len; i += 8) {
        uint64_t x;
        std::memcpy(&x, text + i, 8);
        if ((x - 0x0E0E0E0E0E0E0E0Eull) & ~x & 0x8080808080808080ull) return true;
    }
    for (; i < len; ++i)
        if (static_cast<unsigned char>(text[i]) <= '\r') return true;
    return false;
}

void CsvRecordParser::field(const char* text, size_t len, bool mayHoldLineBreaks) {
    if (failed()) return;
    // Line breaks inside quoted fields.
    if (mayHoldLineBreaks && hasLowByte(text, len))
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
    if (column >= m_columnCount) {
        m_pending.push_back(missingCell); // counted, reported at the row's end
        return;
    }
    if (!text) {
        m_pending.push_back(missingCell);
        return;
    }
    const Column kind = m_columns[static_cast<size_t>(column)];
    if (kind == Column::Int || kind == Column::Float) {
        m_pending.push_back(typedCell(column, text, len));
        return;
    }
    bool tooLong = false;
    const unsigned char* cell = kind == Column::Text ? cellFromUtf8(*m_cells, text, len, &tooLong)
                                                     : utf8CellFromUtf8(*m_cells, text, len, &tooLong);
    if (!cell)
        setError(m_rowLine, tooLong ? QStringLiteral("column '%1': field too long for a cell").arg(m_names[column])
                                    : QStringLiteral("column '%1': invalid UTF-8").arg(m_names[column]));
    m_pending.push_back(cell);
}

void CsvRecordParser::headerEnd() {
    m_columnCount = m_names.size();
    m_types.assign(static_cast<size_t>(m_columnCount), MetaTypeString);
    // One pass over a header that may be very wide: each type goes to the
    // first column of its name.
    QSet<QString> typed;
    for (int i = 0; i < m_columnCount && typed.size() < m_typesByName.size(); ++i) {
        const auto it = m_typesByName.constFind(m_names[i]);
        if (it == m_typesByName.constEnd() || typed.contains(it.key())) continue;
        typed.insert(it.key());
        m_types[static_cast<size_t>(i)] = it.value();
    }
    for (auto it = m_typesByName.constBegin(); it != m_typesByName.constEnd(); ++it) {
        if (typed.contains(it.key())) continue;
        if (m_error.isEmpty()) m_error = QStringLiteral("%1: no column '%2' for --type").arg(m_display, it.key());
        return;
    }
    m_columns.clear();
    for (MetaTypeColumn t : m_types)
        m_columns.push_back(t == MetaTypeInt ? Column::Int : t == MetaTypeFloat ? Column::Float : Column::Text);
    m_headerDone = true;
}

void CsvRecordParser::rowEnd(int terminator) {
    if (failed()) return;
    m_recordBytes = 0;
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
        headerEnd();
        return;
    }
    if (m_pending.empty()) {
        // A blank line: a missing value in a one-column table, else nothing.
        if (m_columnCount != 1) return;
        m_pending.push_back(missingCell);
    }
    if (static_cast<int>(m_pending.size()) != m_columnCount) {
        setError(rowLine, QStringLiteral("%1 %2 where the header has %3")
                              .arg(m_pending.size())
                              .arg(QLatin1String(m_pending.size() == 1 ? "field" : "fields"))
                              .arg(m_columnCount));
        return;
    }
    m_fields->insert(m_fields->end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    if (m_hook) m_hook(m_hookContext);
}

CsvSyntaxCheck::CsvSyntaxCheck(char delimiter) : m_parser(new csv_parser) {
    initLibcsv(m_parser);
    csv_set_delim(m_parser, static_cast<unsigned char>(delimiter));
}

CsvSyntaxCheck::~CsvSyntaxCheck() {
    csv_free(m_parser);
    delete m_parser;
}

bool CsvSyntaxCheck::take(const char* data, size_t size) {
    if (m_failed) return false;
    csv_set_blk_size(m_parser, std::max(kMinGrowth, m_parser->entry_size));
    m_failed = csv_parse(m_parser, data, size, nullptr, nullptr, nullptr) != size;
    if (m_failed && csv_error(m_parser) == CSV_ENOMEM) throw std::bad_alloc();
    return !m_failed;
}
