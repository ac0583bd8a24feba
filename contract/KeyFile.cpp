#include "contract/KeyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/base/AtomicFile.h"
#include "host/base/WriteTarget.h"

namespace {

// The reason alone: the messages around it say what could not be done.
KeyFileResult failed(KeyFileResult result, std::string why, QString* reason) {
    const std::string prefix = "cannot write: ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    if (reason) *reason = QString::fromLocal8Bit(why.c_str());
    return result;
}

} // namespace

KeyFileResult writeKeyFile(const QString& fileName, const contract::SecretBytes& key, QString* reason, bool noReplace) {
    if (fileName.isEmpty()) return failed(KeyFileResult::CannotOpen, systemReason(ENOENT), reason);
    std::string why;
    WriteTarget target;
    if (!target.resolve(QFile::encodeName(fileName).toStdString(), &why)) return failed(KeyFileResult::CannotOpen, why, reason);
    // A file that could not be opened for writing in place is refused, even
    // though a rename would get past it.
    if (::faccessat(target.folder(), target.name().c_str(), F_OK, 0) == 0 &&
        ::faccessat(target.folder(), target.name().c_str(), W_OK, 0) != 0)
        return failed(KeyFileResult::CannotOpen, systemReason(errno), reason);

    AtomicFile file;
    file.setNoReplace(noReplace);
    FileMode mode;
    mode.bits = 0600;
    mode.ownerOnly = true; // the key is a secret from its first byte on
    if (!file.open(std::move(target), mode, &why)) return failed(KeyFileResult::CannotOpen, why, reason);
    if (!file.sink().write(reinterpret_cast<const char*>(key.data()), static_cast<size_t>(key.size())))
        return failed(KeyFileResult::CannotWrite, file.sink().error(), reason);
    if (!file.commit(&why)) {
        const bool exists = noReplace && file.failedErrno() == EEXIST;
        return failed(exists ? KeyFileResult::Exists : KeyFileResult::CannotWrite, why, reason);
    }
    return KeyFileResult::Written;
}
