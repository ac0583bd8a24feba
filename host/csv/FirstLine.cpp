/*
 * Passes a source's bytes on unchanged while noting its first line and how its first record ends.
 * Bytes are fetched through readWatched alone, whether read or readFirstRecord asks, so both
 * watchers see each byte once and in order. What readFirstRecord fetched waits in m_ahead, and
 * read hands it out before it turns to the source again.
 */
#include "host/csv/FirstLine.h"

#include <algorithm>
#include <cstring>

#include "host/csv/CsvRecordParser.h"

long FirstLineSource::read(char* buffer, size_t size) {
    if (m_aheadAt < m_ahead.size()) {
        const size_t n = std::min(size, m_ahead.size() - m_aheadAt);
        std::memcpy(buffer, m_ahead.data() + m_aheadAt, n);
        m_aheadAt += n;
        return static_cast<long>(n);
    }
    // Tested after the kept bytes are used up, so the caller gets what came before the failure
    // first.
    if (m_aheadFailed) return -1;
    if (m_ended) return 0;
    return readWatched(buffer, size);
}

void FirstLineSource::readFirstRecord() {
    char buffer[16 * 1024];
    // A longer record is refused by the reader: no need to hold more.
    while (!m_recordEnded && !m_ended && !m_aheadFailed && m_ahead.size() <= kMaxRecordBytes) {
        const long n = readWatched(buffer, sizeof buffer);
        if (n < 0)
            m_aheadFailed = true;
        else
            m_ahead.append(buffer, static_cast<size_t>(n));
    }
}

long FirstLineSource::readWatched(char* buffer, size_t size) {
    const long n = m_source->read(buffer, size);
    // A read of size 0 may return 0 too, which says nothing about the end.
    if (n == 0 && size > 0) m_ended = true;
    if (n < 0) {
        m_error = m_source->error();
        m_damaged = m_source->damaged();
        return n;
    }
    watchLine(buffer, static_cast<size_t>(n));
    watchRecord(buffer, static_cast<size_t>(n));
    return n;
}

void FirstLineSource::watchLine(const char* bytes, size_t n) {
    if (m_lineEnded) return;
    const char* end = std::find_if(bytes, bytes + n, [](char c) { return c == '\n' || c == '\r'; });
    m_lineEnded = end != bytes + n;
    m_line.append(bytes, std::min(static_cast<size_t>(end - bytes), kMaxLine - m_line.size()));
    if (m_line.size() >= kMaxLine) m_lineEnded = true;
}

// Quotes as the record scanner takes them: each one opens or closes.
void FirstLineSource::watchRecord(const char* bytes, size_t n) {
    for (size_t i = 0; i < n && !m_recordEnded; ++i) {
        const char c = bytes[i];
        // The byte after a CR settles the record's end, even when it comes with the next read:
        // "a\r" then "\nb" sets m_crlf, "a\rb" does not.
        if (m_afterCr) {
            m_crlf = c == '\n';
            m_recordEnded = true;
        } else if (c == '"') {
            m_inQuotes = !m_inQuotes;
        } else if (!m_inQuotes) {
            m_recordEnded = c == '\n';
            m_afterCr = c == '\r';
        }
    }
}
