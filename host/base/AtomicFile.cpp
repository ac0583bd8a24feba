#include "host/base/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "host/base/Interrupt.h"

namespace {

constexpr size_t kNameKept = 180; // of NAME in a temporary name, within NAME_MAX
constexpr size_t kHostKept = 32;
constexpr int kNameTries = 100;

// The host's name as it goes into a temporary name: letters, digits and '_'.
const std::string& hostTag() {
    static const std::string tag = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        std::string t;
        for (const char* p = host; *p && t.size() < kHostKept; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            t += std::isalnum(c) ? static_cast<char>(c) : '_';
        }
        return t.empty() ? std::string("host") : t;
    }();
    return tag;
}

std::string randomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string s;
    for (unsigned char b : bytes) s += kLetters[b % 62];
    return s;
}

std::string temporaryName(const std::string& name) {
    return temporaryNamePrefix(name) + hostTag() + "-" + std::to_string(::getpid()) + "-" + randomLetters();
}

// Anonymous files are put in place through /proc/self/fd (or, for root,
// AT_EMPTY_PATH).
bool anonymousFilesLinkable() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
    return linkable;
}

void syncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The data is safe already; this makes the rename itself durable.
    ::fsync(fd);
    ::close(fd);
}

time_t bootTime() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    return std::time(nullptr) - info.uptime;
}

} // namespace

mode_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string temporaryNamePrefix(const std::string& name) {
    return "." + name.substr(0, kNameKept) + ".pelorium-";
}

void removeStaleTemporaries(int folder, const std::string& name) {
    const std::string prefix = temporaryNamePrefix(name);
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const time_t booted = bootTime();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName.compare(0, prefix.size(), prefix) != 0) continue;
        // HOST-PID-XXXXXX
        const std::string rest = entryName.substr(prefix.size());
        const size_t dash1 = rest.find('-');
        const size_t dash2 = dash1 == std::string::npos ? dash1 : rest.find('-', dash1 + 1);
        if (dash2 == std::string::npos || rest.find('-', dash2 + 1) != std::string::npos) continue;
        if (rest.compare(0, dash1, hostTag()) != 0 || dash1 != hostTag().size()) continue;
        const std::string pidText = rest.substr(dash1 + 1, dash2 - dash1 - 1);
        if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const bool alive = ::kill(pid, 0) == 0 || errno == EPERM;
        if (!alive || st.st_mtime < booted) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::fail(const std::string& what, std::string* error, int code) {
    *error = what;
    m_errno = code;
    discard();
    return false;
}

bool AtomicFile::open(const std::string& path, const FileMode& mode, std::string* error) {
    WriteTarget target;
    if (!target.resolve(path, error)) return false;
    return open(std::move(target), mode, error);
}

bool AtomicFile::open(WriteTarget target, const FileMode& mode, std::string* error) {
    discard();
    m_target = std::move(target);
    const int folder = m_target.folder();
    const std::string& name = m_target.name();
    struct stat st {};
    m_existed = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (m_existed && S_ISDIR(st.st_mode)) return fail("cannot write: " + systemReason(EISDIR), error, EISDIR);
    // A device or a FIFO would be replaced by a regular file, not written.
    if (m_existed && !S_ISREG(st.st_mode)) return fail("cannot write: not a regular file", error);
    if (m_existed) {
        m_mode = st.st_mode & 07777;
        m_owner = st.st_uid;
        m_group = st.st_gid;
    } else {
        m_mode = mode.bits & 0777 & ~currentUmask();
    }
    if (mode.ownerOnly) m_mode &= 0600;

    removeStaleTemporaries(folder, name);
    {
        // No signal between the file's creation and its registration.
        InterruptGuard guard;
        if (!m_forceNamed && anonymousFilesLinkable())
            m_fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        for (int i = 0; m_fd < 0 && i < kNameTries; ++i) {
            const std::string temp = temporaryName(name);
            m_fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd >= 0) {
                m_temp = temp;
                m_slot = registerTemporary(folder, temp.c_str());
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (m_fd < 0) {
        const int code = errno;
        // The file itself may well be writable: say what is not.
        if (code == EACCES)
            return fail("cannot write: no temporary file can be made in the folder " + m_target.folderName() + ": " +
                            systemReason(code),
                        error, code);
        return fail("cannot write: " + systemReason(code), error, code);
    }
    m_sink = std::make_unique<FileSink>(m_fd, false);
    return true;
}

bool AtomicFile::linkTemporary(std::string* error) {
    const std::string proc = "/proc/self/fd/" + std::to_string(m_fd);
    InterruptGuard guard;
    // A signal from here on removes the name made below; one that came
    // before would not.
    if (interruptRequested()) {
        *error = std::string("cannot write: ") + kInterruptedReason;
        return false;
    }
    int code = 0;
    for (int i = 0; i < kNameTries; ++i) {
        const std::string temp = temporaryName(m_target.name());
        int rc = ::linkat(AT_FDCWD, proc.c_str(), m_target.folder(), temp.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT)
            rc = ::linkat(m_fd, "", m_target.folder(), temp.c_str(), AT_EMPTY_PATH); // no /proc
        if (rc == 0) {
            m_temp = temp;
            m_slot = registerTemporary(m_target.folder(), temp.c_str());
            return true;
        }
        code = errno;
        if (code != EEXIST) break;
    }
    m_errno = code;
    *error = "cannot write: " + systemReason(code);
    return false;
}

int AtomicFile::putInPlace() {
    const int folder = m_target.folder();
    if (!m_noReplace) return ::renameat(folder, m_temp.c_str(), folder, m_target.name().c_str());
    if (::renameat2(folder, m_temp.c_str(), folder, m_target.name().c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link is refused over a name
    // that exists just the same.
    if (::linkat(folder, m_temp.c_str(), folder, m_target.name().c_str(), 0) != 0) return -1;
    ::unlinkat(folder, m_temp.c_str(), 0);
    return 0;
}

bool AtomicFile::commit(std::string* error) {
    if (!m_sink) return fail("cannot write: " + systemReason(EBADF), error, EBADF);
    if (!m_sink->finish()) return fail("cannot write: " + m_sink->error(), error);
    if (interruptRequested()) return fail(std::string("cannot write: ") + kInterruptedReason, error);
    // Root replacing someone's file gives it back to them; others keep what
    // they may (their group, when they are in it).
    if (m_existed && ::fchown(m_fd, ::geteuid() == 0 ? m_owner : uid_t(-1), m_group) != 0) {
        // Not allowed: the file stays ours, with the old mode.
    }
    if (::fchmod(m_fd, m_mode) != 0 || ::fdatasync(m_fd) != 0) {
        const int code = errno;
        return fail("cannot write: " + systemReason(code), error, code);
    }
    // A signal during the sync, whichever kind the temporary file is.
    if (interruptRequested()) return fail(std::string("cannot write: ") + kInterruptedReason, error);
    std::string reason;
    if (m_temp.empty() && !linkTemporary(&reason)) return fail(reason, error, m_errno);
    const int fd = m_fd;
    m_fd = -1;
    m_sink.reset();
    if (::close(fd) != 0 && errno != EINTR) {
        const int code = errno;
        return fail("cannot write: " + systemReason(code), error, code);
    }
    if (putInPlace() != 0) {
        // Removed by the signal handler meanwhile: the run was interrupted.
        const int code = errno;
        if (interruptRequested()) return fail(std::string("cannot write: ") + kInterruptedReason, error);
        return fail("cannot write: " + systemReason(code), error, code);
    }
    unregisterTemporary(m_slot);
    m_slot = -1;
    m_temp.clear();
    syncFolder(m_target.folder());
    return true;
}

void AtomicFile::discard() {
    m_sink.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlinkat(m_target.folder(), m_temp.c_str(), 0);
        m_temp.clear();
    }
    unregisterTemporary(m_slot);
    m_slot = -1;
}

bool writeFileAtomically(const std::string& path, const char* data, size_t size, const FileMode& mode,
                         std::string* error) {
    AtomicFile file;
    if (!file.open(path, mode, error)) return false;
    if (!file.sink().write(data, size)) {
        *error = "cannot write: " + file.sink().error();
        return false;
    }
    return file.commit(error);
}
