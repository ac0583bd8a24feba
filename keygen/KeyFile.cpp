#include "KeyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a failure here no longer endangers data.
void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

KeyFileResult writeKeyFile(const QString& fileName, const QByteArray& bytes) {
    if (fileName.isEmpty()) return KeyFileResult::CannotOpen;
    QFileInfo target(fileName);
    // Replace what a link points at, not the link.
    if (target.isSymLink() && !target.canonicalFilePath().isEmpty())
        target = QFileInfo(target.canonicalFilePath());
    const QByteArray targetPath = QFile::encodeName(target.absoluteFilePath());

    // What could not be opened for writing in place is refused up front, even
    // though a rename would get past it.
    if (target.exists() && (target.isDir() || ::access(targetPath.constData(), W_OK) != 0))
        return KeyFileResult::CannotOpen;

    const QByteArray folder = QFile::encodeName(target.absolutePath());
    QByteArray tempPath = folder + '/' + '.' + QFile::encodeName(target.fileName()) + ".XXXXXX";
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600: the key is a secret
    // from its first byte on.
    const int fd = ::mkstemp(tempPath.data());
    if (fd < 0) return KeyFileResult::CannotOpen;

    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ok = ok && writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.constData(), targetPath.constData()) == 0;
    if (!ok) {
        ::unlink(tempPath.constData());
        return KeyFileResult::CannotWrite;
    }
    syncFolder(folder);
    return KeyFileResult::Written;
}
