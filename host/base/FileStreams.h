// Byte streams on file descriptors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/base/ByteStream.h"

// Reads a descriptor; waits in poll, so that cancel() ends a read of a pipe
// that gives nothing, and so that a signal (Interrupt.h) ends it with
// kInterruptedReason whichever thread the signal went to.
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
// *error = the system's reason. A gzip or zstd stream (known by its first
// bytes, whatever the name) is read decompressed, and a UTF-8 byte-order mark
// at the start of the (decompressed) bytes is left out and reported by
// hadByteOrderMark(). A read error or damaged data met while looking at the
// first bytes comes with the first read.
std::unique_ptr<ByteSource> openInput(const std::string& path, std::string* error);

// open(2), again after EINTR unless a stop was asked for (interruptRequested):
// opening a FIFO waits for its other end, and a signal ends that wait.
int openUntilInterrupted(const char* path, int flags);
// The same for reading a file, folders refused: -1 with *error, the
// system's reason (or kInterruptedReason).
int openForReading(const char* path, std::string* error);

// Writes to a descriptor, every byte, retrying short writes; a write that
// makes no progress is a failure with errno's text. To a pipe or socket it
// writes what fits without waiting, so that a signal never finds it stuck
// behind a reader that has stopped reading.
class FileSink : public ByteSink {
public:
    FileSink(int fd, bool owned);
    ~FileSink() override;
    bool write(const char* data, size_t size) override;
    bool finish() override;
    int fd() const { return m_fd; }
    // Closes an owned descriptor, checked; true when nothing failed.
    bool close();
    // A regular file: every `step` bytes the kernel starts writing what came
    // since, and the step before is waited for, so that unwritten pages stay
    // bounded and the final sync has little left to do.
    // The steps count from the descriptor's offset (a file written from its
    // middle, as a job's part is).
    void setWriteBack(size_t step);

private:
    bool writeSome(const char* data, size_t size, size_t* written);
    void writeBack();

    int m_fd;
    bool m_owned;
    bool m_regular = false;
    bool m_pipe = false; // a FIFO or a socket
    size_t m_writeBackStep = 0;
    int64_t m_position = 0;
    int64_t m_started = 0; // write-back started up to here
    int64_t m_waited = 0;  // and finished up to here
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

// Descriptors 0, 1 and 2 that are closed when the program starts are opened
// on /dev/null (0 for writing, 1 and 2 for reading), so that no file the
// program opens takes their number: a table never goes into a file meant for
// something else, and writing to a closed standard output still fails (EBADF).
// Notes the descriptors the program was given, for givenDescriptor().
void reserveStandardDescriptors();

// True when fd was given to the program open: not a stand-in of
// reserveStandardDescriptors, nor one the program opened itself (in a
// process that never called it: when fd is open), so that a table named
// through a descriptor goes nowhere else. With takingWrites, only if fd was
// opened for writing. False with errno EBADF.
bool givenDescriptor(int fd, bool takingWrites);

// What close() alone reports for a regular file that stays open (NFS writes
// back then): a duplicate's close gives it. True when nothing failed, and for
// other kinds of files; false with errno.
bool closeReportsNoError(int fd);
