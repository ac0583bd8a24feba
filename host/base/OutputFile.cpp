#include "host/base/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/base/Compression.h"
#include "host/base/Interrupt.h"
#include "host/base/OutputPlace.h"

namespace {

// Started a step at a time as it is written, so that the final sync is short.
constexpr size_t kWriteBackStep = 8 * 1024 * 1024;

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path, mode_t newBits, std::string* error) {
    discard();
    OutputPlace place;
    if (!findOutputPlace(path, &place, error)) return false;
    if (place.kind == OutputPlace::Descriptor) {
        // Written as it stands, never reopened: its offset and its O_APPEND
        // stay the caller's, and a closed one stays closed.
        if (!givenDescriptor(place.fd, true)) {
            *error = "cannot write: " + systemReason(errno);
            return false;
        }
        m_stdout = place.fd == STDOUT_FILENO;
        m_descriptor = true;
        m_direct = std::make_unique<FileSink>(place.fd, false);
        m_sink = m_direct.get();
    } else if (place.kind == OutputPlace::InPlace) {
        // A device or a FIFO cannot be replaced by renaming: it is written in
        // place. Opening a FIFO waits for its reader; a signal ends the wait.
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
    m_queue = std::make_unique<QueuedSink>(m_sink);
    m_sink = m_queue.get();
    m_open = true;
    return true;
}

void OutputFile::startWriteBack() {
    if (m_descriptor && m_direct) m_direct->setWriteBack(kWriteBackStep);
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
        if (m_descriptor) {
            ok = closeReportsNoError(fd);
        } else {
            // Devices and FIFOs cannot be synced (EINVAL); anything else is lost data.
            ok = (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS) && m_direct->close();
        }
        if (!ok) *error = "cannot write: " + (m_direct->failed() ? m_direct->error() : systemReason(errno));
        discard();
        return ok;
    }
    m_queue.reset();
    m_compressor.reset();
    return m_file.commit(error);
}

void OutputFile::discard() {
    m_open = false;
    // A file thrown away need not be written to the end; a descriptor gets
    // every byte the run handed on.
    if (m_queue && !m_direct) m_queue->drop();
    m_queue.reset();
    m_compressor.reset();
    m_sink = nullptr;
    m_direct.reset();
    m_file.discard();
    m_stdout = false;
    m_descriptor = false;
}
