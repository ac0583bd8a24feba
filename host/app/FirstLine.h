// A table's source that keeps its first line as it is read: for a hint when
// the header cannot be parsed (a wrong delimiter in a table with quotes), and
// for an output whose lines end as the input's do. Its end is read once: a
// terminal's Ctrl-D ends the table, not only the read that meets it.
#pragma once

#include <memory>
#include <string>

#include "ByteStream.h"

class FirstLineSource : public ByteSource {
public:
    explicit FirstLineSource(std::unique_ptr<ByteSource> source) : m_source(std::move(source)) {}

    long read(char* buffer, size_t size) override;
    void cancel() override { m_source->cancel(); }
    int64_t storedSize() const override { return m_source->storedSize(); }
    int64_t storedPosition() const override { return m_source->storedPosition(); }
    bool hadByteOrderMark() const override { return m_source->hadByteOrderMark(); }

    // The bytes read up to the first line end (at most kMaxLine of them).
    const std::string& firstLine() const { return m_line; }
    // The first line ended with CR LF.
    bool crlf() const { return m_crlf; }

private:
    static constexpr size_t kMaxLine = 64 * 1024;
    std::unique_ptr<ByteSource> m_source;
    std::string m_line;
    bool m_lineEnded = false;
    bool m_afterCr = false; // the first line's CR ended the last read
    bool m_crlf = false;
    bool m_ended = false;
};
