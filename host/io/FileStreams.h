// Byte streams on file descriptors.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ByteStream.h"

// Reads a descriptor; waits in poll, so that cancel() ends a read of a pipe
// that gives nothing.
class FileSource : public ByteSource {
public:
    // Takes ownership of fd when owned.
    FileSource(int fd, bool owned);
    ~FileSource() override;
    long read(char* buffer, size_t size) override;
    void cancel() override;
    int64_t storedSize() const override { return m_size; }
    int64_t storedPosition() const override { return m_position.load(std::memory_order_relaxed); }

private:
    int m_fd;
    bool m_owned;
    int m_wake[2] = {-1, -1}; // a byte here ends a read that waits
    int64_t m_size = -1;
    std::atomic<int64_t> m_position{0}; // read by a progress line from another thread
};

// Opens path for reading ("-": standard input). On failure null and
// *error = the system's reason.
std::unique_ptr<ByteSource> openInput(const std::string& path, std::string* error);

// Writes to a descriptor, every byte, retrying short writes; a write that
// makes no progress is a failure with errno's text.
class FileSink : public ByteSink {
public:
    FileSink(int fd, bool owned);
    ~FileSink() override;
    bool write(const char* data, size_t size) override;
    bool finish() override;
    int fd() const { return m_fd; }
    // Closes an owned descriptor, checked; true when nothing failed.
    bool close();

private:
    int m_fd;
    bool m_owned;
};

// Keeps what it is given, for tests and for small texts.
class MemorySink : public ByteSink {
public:
    bool write(const char* data, size_t size) override {
        m_bytes.append(data, size);
        return true;
    }
    bool finish() override { return true; }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};
