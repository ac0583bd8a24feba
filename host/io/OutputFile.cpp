#include "OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Compression.h"
#include "Interrupt.h"

namespace {

// Started a step at a time as it is written, so that the final sync is short.
constexpr size_t kWriteBackStep = 8 * 1024 * 1024;

// Errors of the file system that close() reports (NFS, for one) for a file
// that stays open: a duplicate's close gives them without closing it.
bool closeDuplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return true;
    return ::close(copy) == 0 || errno == EINTR;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path, mode_t newBits, std::string* error) {
    discard();
    if (path.empty() || path == "-") {
        m_stdout = true;
        m_direct = std::make_unique<FileSink>(STDOUT_FILENO, false);
        m_sink = m_direct.get();
        m_open = true;
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A device or a FIFO cannot be replaced by renaming: it is written in
        // place, once the links on the way pass. Opening a FIFO waits for its
        // reader; a signal ends the wait.
        if (!WriteTarget::linksAllowed(path, error)) return false;
        const int fd = openUntilInterrupted(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = std::string("cannot write: ") + (interruptRequested() ? kInterruptedReason : systemReason(errno));
            return false;
        }
        m_direct = std::make_unique<FileSink>(fd, true);
        m_sink = m_direct.get();
    } else {
        WriteTarget target;
        if (!target.resolve(path, error) || !m_file.open(std::move(target), FileMode{newBits, false}, error))
            return false;
        m_file.sink().setWriteBack(kWriteBackStep);
        m_sink = &m_file.sink();
    }
    m_compressor = compressingSink(compressionOfName(path), m_sink);
    if (m_compressor) m_sink = m_compressor.get();
    m_open = true;
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!m_open) return false;
    m_open = false;
    if (!m_sink->finish()) {
        *error = "cannot write: " + m_sink->error();
        discard();
        return false;
    }
    if (m_direct) {
        const int fd = m_direct->fd();
        bool ok = true;
        if (m_stdout) {
            struct stat st {};
            ok = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || closeDuplicate(fd);
        } else {
            // Devices and FIFOs cannot be synced (EINVAL); anything else is lost data.
            ok = (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS) && m_direct->close();
        }
        if (!ok) *error = "cannot write: " + (m_direct->failed() ? m_direct->error() : systemReason(errno));
        discard();
        return ok;
    }
    m_compressor.reset();
    return m_file.commit(error);
}

void OutputFile::discard() {
    m_open = false;
    m_compressor.reset();
    m_sink = nullptr;
    m_direct.reset();
    m_file.discard();
    m_stdout = false;
}
