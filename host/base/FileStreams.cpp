/*
 * Moves table bytes between descriptors and the program, and opens inputs so that compression and
 * a byte-order mark are dealt with before the caller's first read. For input, openInput stacks
 * sources: a descriptor reader, a layer that gives back the bytes looked at, a decoder if those
 * bytes call for one, and a second such layer for the mark. Waits and retry loops check for a
 * requested stop, and the sources and the sink keep their first error, so that later calls fail
 * too. The last part records which descriptors were open at the start; reserveStandardDescriptors
 * has to run before the program opens files of its own, or those would count as given.
 */
#include "host/base/FileStreams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/base/Compression.h"
#include "host/base/Interrupt.h"

std::string systemReason(int error) {
    // strerror(0) would describe success, so 0 gets the general text instead.
    const char* text = error ? std::strerror(error) : nullptr;
    return text && *text ? text : "Input/output error";
}

FileSource::FileSource(int fd, bool owned) : m_fd(fd), m_owned(owned) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) m_size = st.st_size;
    // If no pipe can be made both ends stay -1: poll skips negative descriptors, so reads still
    // work, but cancel() then has nothing to wake them with.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
}

FileSource::~FileSource() {
    if (m_wake[0] >= 0) ::close(m_wake[0]);
    if (m_wake[1] >= 0) ::close(m_wake[1]);
    if (m_owned && m_fd >= 0) ::close(m_fd);
}

long FileSource::read(char* buffer, size_t size) {
    if (!m_error.empty()) return -1;
    for (;;) {
        // Checked on each round, since a signal may arrive between two calls, or wake poll through
        // the descriptor below.
        if (interruptRequested()) {
            m_error = kInterruptedReason;
            return -1;
        }
        const int interrupt = interruptWakeFd();
        pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {interrupt, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            m_error = systemReason(errno);
            return -1;
        }
        // Cancel wins over data that is ready. The byte is never taken out of the pipe, so poll
        // reports it again and later reads return 0 as well.
        if (fds[1].revents) return 0;
        if (fds[2].revents) continue; // the flag is set: the loop says so
        // Reached on a hang-up or an error of m_fd too, not just on data: read() then tells the
        // end of the input (0) from a failure (errno).
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            m_error = systemReason(errno);
            return -1;
        }
        m_position.fetch_add(n, std::memory_order_relaxed);
        return static_cast<long>(n);
    }
}

void FileSource::cancel() {
    const char byte = 0;
    if (m_wake[1] >= 0 && ::write(m_wake[1], &byte, 1) < 0) {
        // The pipe is ours and empty; a failed write leaves nothing to do.
    }
}

namespace {

// Gives bytes read ahead from its inner source, then the rest of it.
class PushbackSource : public ByteSource {
public:
    PushbackSource(std::unique_ptr<ByteSource> inner, std::string front, bool innerEnded, bool byteOrderMark)
        : m_inner(std::move(inner)), m_front(std::move(front)), m_ended(innerEnded), m_byteOrderMark(byteOrderMark) {}

    long read(char* buffer, size_t size) override {
        // Hands out the front alone, even when the buffer has room for more: going on to the inner
        // source could wait while bytes are already there.
        if (m_at < m_front.size()) {
            const size_t n = std::min(size, m_front.size() - m_at);
            std::memcpy(buffer, m_front.data() + m_at, n);
            m_at += n;
            return static_cast<long>(n);
        }
        // An end already seen is not asked for again: a terminal, for one, could wait for new
        // input after it.
        if (m_ended) return 0;
        const long n = m_inner->read(buffer, size);
        if (n < 0) {
            m_error = m_inner->error();
            m_damaged = m_inner->damaged();
        }
        return n;
    }
    void cancel() override { m_inner->cancel(); }
    int64_t storedSize() const override { return m_inner->storedSize(); }
    int64_t storedPosition() const override { return m_inner->storedPosition(); }
    bool hadByteOrderMark() const override { return m_byteOrderMark; }

private:
    std::unique_ptr<ByteSource> m_inner;
    std::string m_front;
    size_t m_at = 0;
    bool m_ended;
    bool m_byteOrderMark;
};

// Up to size bytes, fewer only at the end or on failure (the source then
// keeps its error for the next read).
size_t readUpTo(ByteSource& source, char* buffer, size_t size, bool* ended) {
    size_t got = 0;
    *ended = false;
    while (got < size) {
        const long n = source.read(buffer + got, size - got);
        if (n <= 0) {
            *ended = n == 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

} // namespace

// The caller finds the reason for -1 in errno, or in interruptRequested() when a signal ended the
// wait.
int openUntilInterrupted(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR && !interruptRequested());
    return fd;
}

int openForReading(const char* path, std::string* error) {
    const int fd = openUntilInterrupted(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = interruptRequested() ? kInterruptedReason : systemReason(errno);
        return -1;
    }
    struct stat st {};
    // open() accepts a folder for reading, and only a later read would fail; refusing it here lets
    // the error come with the opening.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = systemReason(EISDIR);
        return -1;
    }
    return fd;
}

std::unique_ptr<ByteSource> openInput(const std::string& path, std::string* error) {
    std::unique_ptr<ByteSource> stored;
    if (path == "-") {
        stored = std::make_unique<FileSource>(STDIN_FILENO, false);
    } else {
        const int fd = openForReading(path.c_str(), error);
        if (fd < 0) return nullptr;
        stored = std::make_unique<FileSource>(fd, true);
    }

    char head[4];
    bool ended = false;
    // Example: a plain file "ab" gives got = 2 and ended = true. No magic matches, so both bytes
    // go back in front, are read again as the mark, fail that test too, and end up in front of the
    // source returned.
    size_t got = readUpTo(*stored, head, sizeof head, &ended);
    // Too few bytes without an end means a read error. The stream is then passed on undecoded, so
    // that the caller gets the bytes that came and then the error the source has kept.
    const bool failed = got < sizeof head && !ended;
    const Compression kind =
        failed ? Compression::None : compressionOfBytes(reinterpret_cast<const unsigned char*>(head), got);
    std::unique_ptr<ByteSource> bytes = std::make_unique<PushbackSource>(std::move(stored), std::string(head, got), ended, false);
    if (kind != Compression::None) bytes = decompressingSource(kind, std::move(bytes));

    char mark[3];
    // Reads through the decoder if there is one, so the mark is looked for in the decompressed
    // text. This also starts the decoding, and damage met here is kept by the decoder for a later
    // read.
    got = readUpTo(*bytes, mark, sizeof mark, &ended);
    const bool hasMark = got == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0;
    return std::make_unique<PushbackSource>(std::move(bytes), hasMark ? std::string() : std::string(mark, got), ended,
                                            hasMark);
}

FileSink::FileSink(int fd, bool owned) : m_fd(fd), m_owned(owned) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        m_regular = S_ISREG(st.st_mode);
        m_pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    }
}

FileSink::~FileSink() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
}

// True with *written = 0 means "try again": write() loops and looks for a stop first. False leaves
// the reason in errno, so nothing that may change errno can come before the caller reads it.
bool FileSink::writeSome(const char* data, size_t size, size_t* written) {
    *written = 0;
    if (m_pipe) {
        // Room for PIPE_BUF bytes once poll says the pipe is writable; a larger
        // write could wait for ever on a reader that stopped reading.
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {interruptWakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return errno == EINTR;
        // Woken by a stop with no room in the pipe: back to write(), which reports it. On POLLERR
        // or POLLHUP the write goes ahead, as its errno names the real failure.
        if (fds[1].revents && !(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) return true;
        size = std::min<size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
        // A write that takes nothing: a full disk on some file systems.
        errno = ENOSPC;
        return false;
    }
    *written = static_cast<size_t>(n);
    return true;
}

void FileSink::setWriteBack(size_t step) {
    m_writeBackStep = m_regular ? step : 0;
    // The kernel is given absolute file offsets, so counting starts where the descriptor stands; 0
    // if that cannot be told.
    const off_t at = m_writeBackStep ? ::lseek(m_fd, 0, SEEK_CUR) : 0;
    m_position = m_started = m_waited = at > 0 ? at : 0;
}

bool FileSink::write(const char* data, size_t size) {
    if (!m_error.empty()) return false;
    while (size > 0) {
        if (interruptRequested()) {
            m_error = kInterruptedReason;
            return false;
        }
        size_t n = 0;
        if (!writeSome(data, size, &n)) {
            m_error = systemReason(errno);
            return false;
        }
        data += n;
        size -= n;
        m_position += static_cast<int64_t>(n);
    }
    if (m_writeBackStep) writeBack();
    return m_error.empty();
}

// Keeps m_waited <= m_started <= m_position. Example with a step of 100 and writes of 60 bytes
// from offset 0: at 120 it starts 0-120 with nothing to wait for; at 180 only 60 bytes are new, so
// it returns; at 240 it waits for 0-120, then starts 120-240.
void FileSink::writeBack() {
    const int64_t step = static_cast<int64_t>(m_writeBackStep);
    if (m_position - m_started < step) return;
    // Wait for the range started a step ago (long done, as a rule), then start
    // the one just written; the final fdatasync finds at most two steps dirty.
    if (m_started > m_waited &&
        ::sync_file_range(m_fd, m_waited, m_started - m_waited,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        // These two mean that data did not reach the disk, so the sink fails. Other errors only
        // turn write-back off, and the writing goes on.
        if (errno == EIO || errno == ENOSPC) {
            m_error = systemReason(errno);
            return;
        }
        m_writeBackStep = 0; // not offered here: fdatasync does it all
        return;
    }
    m_waited = m_started;
    if (::sync_file_range(m_fd, m_started, m_position - m_started, SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno == EIO || errno == ENOSPC) {
            m_error = systemReason(errno);
            return;
        }
        m_writeBackStep = 0;
        return;
    }
    m_started = m_position;
}

// Nothing is buffered here, so there is nothing to send; syncing and closing are separate steps.
bool FileSink::finish() {
    return m_error.empty();
}

bool FileSink::close() {
    if (!m_owned || m_fd < 0) return m_error.empty();
    const int fd = m_fd;
    // Cleared before closing, so that neither the destructor nor a second close() closes a number
    // that may by then belong to another file.
    m_fd = -1;
    // An earlier write error is kept, as it is the cause. EINTR is no failure: Linux has released
    // the descriptor by then.
    if (::close(fd) != 0 && m_error.empty() && errno != EINTR) m_error = systemReason(errno);
    return m_error.empty();
}

namespace {

bool g_descriptorsNoted = false;
std::vector<int> g_givenDescriptors; // sorted

bool isOpen(int fd) {
    // Only EBADF means closed.
    return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

// Above 2: as /proc lists them, else the first thousand numbers.
void noteGivenDescriptors() {
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (*entry->d_name && !*end && fd > 2 && fd != own && fd <= INT_MAX) g_givenDescriptors.push_back(int(fd));
        }
        ::closedir(dir);
    } else {
        for (int fd = 3; fd < 1024; ++fd)
            if (isOpen(fd)) g_givenDescriptors.push_back(fd);
    }
    // givenDescriptor() searches by halves, and /proc promises no order.
    std::sort(g_givenDescriptors.begin(), g_givenDescriptors.end());
}

} // namespace

void reserveStandardDescriptors() {
    // Goes upwards because open() takes the lowest free number. Example: started with only 1
    // closed, 0 and 2 are noted, and 1 becomes a read-only /dev/null that is not noted.
    for (int fd = 0; fd <= 2; ++fd) {
        if (isOpen(fd)) {
            g_givenDescriptors.push_back(fd);
            continue;
        }
        // The lowest free number is fd itself: those below it are open.
        const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got >= 0 && got != fd) ::close(got);
    }
    noteGivenDescriptors();
    g_descriptorsNoted = true;
}

bool givenDescriptor(int fd, bool takingWrites) {
    const bool given = !g_descriptorsNoted ||
                       std::binary_search(g_givenDescriptors.begin(), g_givenDescriptors.end(), fd);
    // F_GETFL also fails for a descriptor that was given but has been closed since, so being on
    // the list is not enough.
    const int flags = given ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || (takingWrites && ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH)))) {
        errno = EBADF;
        return false;
    }
    return true;
}

bool closeReportsNoError(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Numbers from 3 up, so that the copy never takes a standard descriptor's place, even for a
    // moment.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return true;
    return ::close(copy) == 0 || errno == EINTR;
}
