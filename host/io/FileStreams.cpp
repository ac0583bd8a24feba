#include "FileStreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

std::string systemReason(int error) {
    const char* text = error ? std::strerror(error) : nullptr;
    return text && *text ? text : "Input/output error";
}

FileSource::FileSource(int fd, bool owned) : m_fd(fd), m_owned(owned) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) m_size = st.st_size;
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
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, m_wake[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            m_error = systemReason(errno);
            return -1;
        }
        if (m_wake[0] >= 0 && fds[1].revents) return 0;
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

std::unique_ptr<ByteSource> openInput(const std::string& path, std::string* error) {
    if (path == "-") return std::make_unique<FileSource>(STDIN_FILENO, false);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemReason(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = systemReason(EISDIR);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, true);
}

FileSink::FileSink(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

FileSink::~FileSink() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
}

bool FileSink::write(const char* data, size_t size) {
    if (!m_error.empty()) return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_error = systemReason(errno);
            return false;
        }
        if (n == 0) {
            // A write that takes nothing: a full disk on some file systems.
            m_error = systemReason(ENOSPC);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileSink::finish() {
    return m_error.empty();
}

bool FileSink::close() {
    if (!m_owned || m_fd < 0) return m_error.empty();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && m_error.empty()) m_error = systemReason(errno);
    return m_error.empty();
}
