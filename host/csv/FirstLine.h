// A table's source that keeps its first line as it is read: for a hint when
// the header cannot be parsed (a wrong delimiter in a table with quotes), and
// for an output whose lines end as the input's first record does. Its end is
// read once: a terminal's Ctrl-D ends the table, not only the read that
// meets it.
#pragma once

#include <memory>
#include <string>

#include "host/base/ByteStream.h"

class FirstLineSource : public ByteSource {
public:
    explicit FirstLineSource(std::unique_ptr<ByteSource> source) : m_source(std::move(source)) {}

    long read(char* buffer, size_t size) override;
    void cancel() override { m_source->cancel(); }
    int64_t storedSize() const override { return m_source->storedSize(); }
    int64_t storedPosition() const override { return m_source->storedPosition(); }
    bool hadByteOrderMark() const override { return m_source->hadByteOrderMark(); }

    // Reads on until the first record has ended (or the bytes end, a read
    // fails, or more than a record may hold came), keeping what it read for
    // the reads that follow. A table whose header is given apart has read
    // none of its records when it is opened: its first is then its first
    // row.
    void readFirstRecord();

    // The bytes read up to the first line end (at most kMaxLine of them).
    const std::string& firstLine() const { return m_line; }
    // The first record ended with CR LF (a line break inside quotes is the
    // value's).
    bool crlf() const { return m_crlf; }

private:
    static constexpr size_t kMaxLine = 64 * 1024;
    // A read of the source, its first line and record watched.
    long readWatched(char* buffer, size_t size);
    void watchLine(const char* bytes, size_t n);
    void watchRecord(const char* bytes, size_t n);

    std::unique_ptr<ByteSource> m_source;
    std::string m_line;
    bool m_lineEnded = false;
    bool m_inQuotes = false;
    bool m_afterCr = false; // the first record's CR was the last byte seen
    bool m_recordEnded = false;
    bool m_crlf = false;
    bool m_ended = false;
    // What readFirstRecord read ahead, from m_aheadAt on; then its failure.
    std::string m_ahead;
    size_t m_aheadAt = 0;
    bool m_aheadFailed = false;
};
