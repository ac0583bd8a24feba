#include "FirstLine.h"

#include <algorithm>

long FirstLineSource::read(char* buffer, size_t size) {
    if (m_ended) return 0;
    const long n = m_source->read(buffer, size);
    if (n == 0 && size > 0) m_ended = true;
    if (n < 0) {
        m_error = m_source->error();
        m_damaged = m_source->damaged();
        return n;
    }
    if (m_afterCr && n > 0) {
        m_crlf = buffer[0] == '\n';
        m_afterCr = false;
    }
    if (!m_lineEnded) {
        const char* end = std::find_if(buffer, buffer + n, [](char c) { return c == '\n' || c == '\r'; });
        m_lineEnded = end != buffer + n;
        m_line.append(buffer, std::min(static_cast<size_t>(end - buffer), kMaxLine - m_line.size()));
        if (m_line.size() >= kMaxLine) m_lineEnded = true;
        if (end != buffer + n && *end == '\r') {
            if (end + 1 != buffer + n)
                m_crlf = end[1] == '\n';
            else
                m_afterCr = true;
        }
    }
    return n;
}
