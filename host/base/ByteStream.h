// Where a table's bytes come from and go to. Plain C++: the run's hot path
// reads and writes through these without Qt. Failures carry the system's
// reason ("No space left on device"), never "Unknown error".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes; 0 at the end of the input, -1 on failure (error()).
    // Blocks until at least one byte is there, the input ends or cancel().
    virtual long read(char* buffer, size_t size) = 0;
    // Callable from another thread: a read that waits, and every read
    // after, returns 0 (whoever reads is going away).
    virtual void cancel() {}
    const std::string& error() const { return m_error; }
    // Bytes of the input as stored (compressed ones for a compressed file);
    // -1 when not known, as for a pipe.
    virtual int64_t storedSize() const { return -1; }
    // Stored bytes taken so far, to set against storedSize().
    virtual int64_t storedPosition() const { return -1; }
    // The input began with a UTF-8 byte-order mark, which read() leaves out
    // (openInput's sources); a table written from it starts with one too.
    virtual bool hadByteOrderMark() const { return false; }
    // The failure is in the bytes themselves (a compressed stream that does
    // not decode), not in reading them: error() then says what is wrong.
    bool damaged() const { return m_damaged; }

protected:
    std::string m_error;
    bool m_damaged = false;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes every byte or fails (error()); after a failure every write fails.
    virtual bool write(const char* data, size_t size) = 0;
    // Whatever is still held goes out; for a file, to the file.
    virtual bool finish() = 0;
    const std::string& error() const { return m_error; }
    bool failed() const { return !m_error.empty(); }

protected:
    std::string m_error;
};

// strerror of errno, or of what an error left; never empty.
std::string systemReason(int error);
