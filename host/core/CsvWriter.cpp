#include "CsvWriter.h"

#include <QIODevice>
#include <charconv>

#include "Cells.h"
#include "OneRow.h"
#include "Utf8Text.h"

namespace {

constexpr size_t kFlushBytes = 256 * 1024;

// Quotes what a reader would otherwise split, join or take for missing.
void appendQuotedIfNeeded(std::string& out, size_t start) {
    const size_t len = out.size() - start;
    bool quote = len == 0;
    for (size_t i = start; i < out.size() && !quote; ++i) {
        const char c = out[i];
        quote = c == ',' || c == '"' || c == '\n' || c == '\r';
    }
    if (!quote) return;
    std::string field = out.substr(start);
    out.resize(start);
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

} // namespace

CsvWriter::CsvWriter(QIODevice* device) : m_device(device) {
    m_buffer.reserve(kFlushBytes + 4096);
}

CsvWriter::~CsvWriter() = default;

void CsvWriter::text(const QString& s) {
    const size_t start = m_buffer.size();
    appendUtf8(m_buffer, reinterpret_cast<const unsigned char*>(s.utf16()), s.size());
    appendQuotedIfNeeded(m_buffer, start);
}

void CsvWriter::field(const unsigned char* cell) {
    switch (cellKind(cell)) {
    case CellKind::Missing: return;
    case CellKind::Int64: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, intFromCell(cell));
        m_buffer.append(buf, r.ptr);
        return;
    }
    case CellKind::Double: {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, doubleFromCell(cell));
        m_buffer.append(buf, r.ptr);
        return;
    }
    case CellKind::String: break;
    }
    const unsigned char* units = nullptr;
    const int n = stringCellUnits(cell, &units);
    const size_t start = m_buffer.size();
    // Plain ASCII without separators or quotes is copied as it is.
    bool simple = n > 0;
    for (int i = 0; i < n && simple; ++i) {
        const unsigned char lo = units[2 * i];
        simple = units[2 * i + 1] == 0 && lo < 0x80 && lo != ',' && lo != '"' && lo != '\n' && lo != '\r';
    }
    if (simple) {
        m_buffer.resize(start + static_cast<size_t>(n));
        char* out = &m_buffer[start];
        for (int i = 0; i < n; ++i) out[i] = static_cast<char>(units[2 * i]);
        return;
    }
    appendUtf8(m_buffer, units, n);
    appendQuotedIfNeeded(m_buffer, start);
}

void CsvWriter::putHeader(const QStringList& names) {
    if (m_failed || m_headerDone) return;
    for (int i = 0; i < names.size(); ++i) {
        if (i) m_buffer.push_back(',');
        text(names[i]);
    }
    m_buffer.push_back('\n');
    m_headerDone = true;
}

void CsvWriter::putRow(const OneRow& row) {
    if (m_failed) return;
    const int n = row.numberOfColumns();
    if (!m_headerDone) putHeader(row.columnNames());
    for (int i = 0; i < n; ++i) {
        if (i) m_buffer.push_back(',');
        field(row.cell(i));
    }
    m_buffer.push_back('\n');
    ++m_rows;
    if (m_buffer.size() >= kFlushBytes) flush();
}

bool CsvWriter::flush() {
    if (m_failed) return false;
    if (!m_buffer.empty()) {
        const qint64 written = m_device->write(m_buffer.data(), static_cast<qint64>(m_buffer.size()));
        if (written != static_cast<qint64>(m_buffer.size())) {
            m_failed = true;
            m_error = m_device->errorString();
            return false;
        }
        m_buffer.clear();
    }
    return true;
}
