#include "host/csv/CsvReader.h"

#include <QFile>
#include <cstring>

#include "host/base/FileStreams.h"

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

} // namespace

QString readFailure(const QString& displayName, const ByteSource& source) {
    // Damaged data (a compressed stream) says itself what is wrong.
    return (source.damaged() ? QStringLiteral("%1: %2") : QStringLiteral("%1: read error: %2"))
        .arg(displayName, QString::fromLocal8Bit(source.error().c_str()));
}

CsvReader::CsvReader() : m_chunk(kChunkBytes) {}

CsvReader::~CsvReader() = default;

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

// Sets the parser up; with a header line given apart, reads it as the
// input's first record would be.
bool CsvReader::start(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options) {
    m_display = displayName;
    m_options = options;
    m_source = std::move(source);
    m_parser.setDelimiter(options.delimiter);
    m_parser.expectHeader(options.types);
    if (options.hasHeaderLine) {
        m_parser.setDisplayName(QStringLiteral("--header-line"));
        const QByteArray record = options.headerLine + '\n';
        m_parser.setOutput(&m_batches[0].cells, &m_batches[0].fields);
        if (!m_parser.parse(record.constData(), static_cast<size_t>(record.size()))) {
            m_error = m_parser.error();
            return false;
        }
        if (!m_parser.headerDone()) {
            // An open quote, or nothing: the line is not one record of names.
            m_error = QStringLiteral("--header-line: not one CSV record of column names");
            return false;
        }
    }
    m_parser.setDisplayName(displayName);
    if (options.firstLine > 0) m_lineOffset = options.firstLine - m_parser.line();
    m_parser.setLineOffset(m_lineOffset);
    return true;
}

// The header is there, or the error says why not.
bool CsvReader::headerRead() {
    if (!m_parser.headerDone()) {
        m_error = parseFailed() ? parseError() : QStringLiteral("%1: no header line").arg(m_display);
        return false;
    }
    m_columns = m_parser.columns();
    m_row.setNumberOfColumns(m_columns);
    const QStringList& names = m_parser.names();
    for (int i = 0; i < m_columns; ++i) {
        m_row.setColName(i, names[i]);
        m_row.setMetaType(i, MetaInfo(m_parser.columnTypes()[static_cast<size_t>(i)], -1));
    }
    return true;
}

bool CsvReader::open(std::unique_ptr<ByteSource> source, const QString& displayName, const CsvReaderOptions& options) {
    if (!start(std::move(source), displayName, options)) return false;
    // The header and the first rows, before anything else is opened.
    m_current = &m_batches[0];
    produce(m_current);
    return headerRead();
}

bool CsvReader::openHeader(std::unique_ptr<ByteSource> source, const QString& displayName,
                           const CsvReaderOptions& options) {
    if (!start(std::move(source), displayName, options)) return false;
    if (m_parser.headerDone()) return headerRead(); // the header line given apart
    m_parser.setOutput(&m_batches[0].cells, &m_batches[0].fields);
    // A record ends only at a CR or an LF: the parser is given the bytes up
    // to each one until the header is complete, and nothing after it.
    bool needLf = false; // the header's CR ended a chunk
    for (;;) {
        bool readFailed = false;
        const size_t got = readChunk(&readFailed);
        size_t pos = 0;
        while (!needLf && pos < got && !m_parser.headerDone() && !parseFailed()) {
            size_t end = pos;
            while (end < got && m_chunk[end] != '\n' && m_chunk[end] != '\r') ++end;
            if (end < got) ++end;
            m_parser.parse(m_chunk.data() + pos, end - pos);
            pos = end;
        }
        if (parseFailed()) break;
        if (m_parser.headerDone()) {
            // An LF right after the header's CR belongs to its line end.
            if (m_parser.afterCr() && pos == got && got == m_chunk.size() && !needLf) {
                needLf = true;
                continue;
            }
            if (m_parser.afterCr() && pos < got && m_chunk[pos] == '\n') m_parser.parse(m_chunk.data() + pos++, 1);
            // Whoever goes on reads the rest, and finds the end of the text
            // there again.
            m_leftover.assign(m_chunk.data() + pos, got - pos);
            break;
        }
        if (got < m_chunk.size()) {
            if (readFailed) {
                m_readError = readFailure(m_display, *m_source);
                break;
            }
            // A header without a line end at the end of the text.
            m_eof = true;
            m_parser.finish();
            break;
        }
    }
    return headerRead();
}

// As fread: the whole chunk unless the input ends or fails first. Bytes
// left over from reading the header come first.
size_t CsvReader::readChunk(bool* readFailed) {
    *readFailed = false;
    size_t got = 0;
    if (!m_leftover.empty()) {
        got = m_leftover.size();
        std::memcpy(m_chunk.data(), m_leftover.data(), got);
        m_leftover.clear();
    }
    if (m_eof) return got;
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

void CsvReader::produce(Batch* batch) {
    batch->cells.reset();
    batch->fields.clear();
    batch->rows = 0;
    batch->error.clear();
    batch->last = false;
    m_parser.setOutput(&batch->cells, &batch->fields);
    while (!parseFailed() && !m_eof && batch->fields.empty()) {
        bool readFailed = false;
        const size_t got = readChunk(&readFailed);
        if (got > 0) m_parser.parse(m_chunk.data(), got);
        if (got < m_chunk.size()) {
            if (readFailed) {
                if (!parseFailed()) m_readError = readFailure(m_display, *m_source);
                break;
            }
            m_eof = true;
            m_parser.finish();
        }
    }
    if (m_parser.headerDone() && m_parser.columns() > 0)
        batch->rows = batch->fields.size() / static_cast<size_t>(m_parser.columns());
    if (parseFailed()) batch->error = parseError();
    batch->last = m_eof || parseFailed();
}

OneRow* CsvReader::nextRow() {
    if (failed() || !m_current) return nullptr;
    while (m_nextRow >= m_current->rows) {
        if (!m_current->error.isEmpty()) {
            m_error = m_current->error;
            return nullptr;
        }
        if (m_current->last) return nullptr;
        // The other batch's rows are all handed out, and no row still to
        // come has cells there.
        m_current = m_current == &m_batches[0] ? &m_batches[1] : &m_batches[0];
        produce(m_current);
        m_nextRow = 0;
    }
    const unsigned char* const* cells = m_current->fields.data() + m_nextRow * static_cast<size_t>(m_columns);
    if (m_columns > 0) std::memcpy(m_row.getAllColForWrite(), cells, sizeof(*cells) * static_cast<size_t>(m_columns));
    ++m_nextRow;
    return &m_row;
}
