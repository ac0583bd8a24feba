#include "OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; the data is safe already.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path, std::string* error) {
    m_path = path;
    if (path.empty() || path == "-") {
        m_stdout = true;
        m_sink = std::make_unique<FileSink>(STDOUT_FILENO, false);
        return true;
    }
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced by renaming.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = systemReason(errno);
            return false;
        }
        m_sink = std::make_unique<FileSink>(fd, true);
        return true;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        *error = systemReason(errno);
        return false;
    }
    m_temp = temp;
    // An existing file keeps its mode; a new one gets what open(2) would give.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0) {
        *error = systemReason(errno);
        ::close(fd);
        discard();
        return false;
    }
    m_sink = std::make_unique<FileSink>(fd, true);
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!m_sink) return false;
    bool ok = m_sink->finish();
    if (ok && !m_stdout && ::fdatasync(m_sink->fd()) != 0 && errno != EINVAL && errno != EROFS) {
        // Pipes and devices cannot be synced (EINVAL); anything else is lost data.
        *error = systemReason(errno);
        discard();
        return false;
    }
    ok = ok && (m_stdout || m_sink->close());
    if (!ok) {
        *error = m_sink->error();
        discard();
        return false;
    }
    if (!m_temp.empty()) {
        if (::rename(m_temp.c_str(), m_path.c_str()) != 0) {
            *error = systemReason(errno);
            discard();
            return false;
        }
        m_temp.clear();
        syncFolder(folderOf(m_path));
    }
    return true;
}

void OutputFile::discard() {
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}
