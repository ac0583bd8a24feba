#include "host/base/WriteTarget.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/base/ByteStream.h"

const char kForeignLinkRefusal[] = "refusing to follow a symbolic link owned by another user in a shared folder";

namespace {

// As the kernel counts them (ELOOP beyond).
constexpr int kMaxLinks = 40;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The rule of fs.protected_symlinks.
bool foreignLinkInSharedFolder(int folder, const struct stat& link) {
    struct stat f {};
    if (::fstat(folder, &f) != 0) return true; // unknown: the safe side
    const bool shared = (f.st_mode & S_ISVTX) && (f.st_mode & S_IWOTH);
    return shared && link.st_uid != ::geteuid() && link.st_uid != f.st_uid;
}

bool inProc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// /proc itself (its root's inode number is always 1).
bool procRoot(int folder) {
    struct stat f {};
    return ::fstat(folder, &f) == 0 && f.st_ino == 1;
}

// The descriptor folder of this process (or of this thread, which shares
// its descriptors).
bool ownDescriptorFolder(int folder) {
    struct stat f {};
    if (::fstat(folder, &f) != 0) return false;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat o {};
        if (::stat(own, &o) == 0 && o.st_dev == f.st_dev && o.st_ino == f.st_ino) return true;
    }
    return false;
}

// A descriptor's number in that folder, -1 for any other name.
int descriptorNumber(const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(name);
}

bool readLink(int folder, const std::string& name, std::string* target) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

// A walk ends without an errno: a refusal, or checking only, a name no path
// names again.
constexpr int kStop = -1;

// A path walked one name at a time from a folder held open, so that no name
// is looked up again after it was checked. Each step gives 0 to go on,
// kStop or the errno that ends the walk.
class PathWalk {
public:
    explicit PathWalk(bool checkOnly) : m_checkOnly(checkOnly) {}
    ~PathWalk() {
        if (folder >= 0) ::close(folder);
    }
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;
    int run(const std::string& path);

    int folder = -1;
    std::string where;   // the folder's path, for the message
    std::string name;    // the last name, once the walk reaches it
    std::string refusal; // why a link or descriptor is refused
    int descriptor = -1; // of this process, met checking only

private:
    bool openFolder(const char* name);
    int step(const std::string& part, bool last);
    int followLink(const std::string& part, const struct stat& st, bool last);
    int procLink(const std::string& part);

    const bool m_checkOnly;
    std::deque<std::string> m_rest;
    int m_links = 0;
};

// A name that ends as a folder's does ("x/", "x/.").
bool endsAsFolder(const std::string& path) {
    return path.back() == '/' || path == "." || (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0);
}

int PathWalk::run(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (endsAsFolder(path)) return EISDIR;
    if (!openFolder(path[0] == '/' ? "/" : ".")) return errno;
    where = path[0] == '/' ? "/" : "";
    const std::vector<std::string> given = components(path);
    m_rest.assign(given.begin(), given.end());
    while (!m_rest.empty() && name.empty()) {
        const std::string part = m_rest.front();
        m_rest.pop_front();
        if (const int code = step(part, m_rest.empty())) return code;
    }
    return name.empty() ? EISDIR : 0; // "." or "/"
}

bool PathWalk::openFolder(const char* name) {
    const int next = ::openat(folder < 0 ? AT_FDCWD : folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    if (folder >= 0) ::close(folder);
    folder = next;
    errno = code;
    return next >= 0;
}

int PathWalk::step(const std::string& part, bool last) {
    if (part == "..") {
        if (last) return EISDIR;
        if (!openFolder("..")) return errno;
        where = joined(where, part);
        return 0;
    }
    struct stat st {};
    if (::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !last) return errno;
        name = part; // a new file
        return 0;
    }
    if (S_ISLNK(st.st_mode)) return followLink(part, st, last);
    if (last) {
        name = part;
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (!openFolder(part.c_str())) return errno;
    where = joined(where, part);
    return 0;
}

int PathWalk::followLink(const std::string& part, const struct stat& st, bool last) {
    if (++m_links > kMaxLinks) return ELOOP;
    if (foreignLinkInSharedFolder(folder, st)) {
        refusal = kForeignLinkRefusal;
        // Name the link when it is not the path itself.
        if (m_links > 1 || !last) refusal += " (" + joined(where, part) + ")";
        return kStop;
    }
    if (inProc(folder))
        if (const int code = procLink(part)) return code;
    std::string target;
    if (!readLink(folder, part, &target)) return errno;
    if (target.empty()) return ENOENT;
    const std::vector<std::string> more = components(target);
    m_rest.insert(m_rest.begin(), more.begin(), more.end());
    if (target[0] == '/') {
        if (!openFolder("/")) return errno;
        where = "/";
    }
    return m_rest.empty() ? EISDIR : 0; // a link to "/" or "."
}

int PathWalk::procLink(const std::string& part) {
    const int fd = ownDescriptorFolder(folder) ? descriptorNumber(part) : -1;
    if (fd >= 0 && !m_checkOnly) {
        refusal = "cannot write: the name leads to descriptor " + std::to_string(fd) + " of this process, not to a file";
        return kStop;
    }
    // /proc/self and /proc/thread-self lead to folders; the rest to what no
    // path names again.
    if (m_checkOnly && !(procRoot(folder) && (part == "self" || part == "thread-self"))) {
        descriptor = fd;
        return kStop;
    }
    return 0;
}

} // namespace

WriteTarget::~WriteTarget() {
    if (m_folder >= 0) ::close(m_folder);
}

WriteTarget::WriteTarget(WriteTarget&& other) noexcept
    : m_folder(other.m_folder), m_name(std::move(other.m_name)), m_folderName(std::move(other.m_folderName)),
      m_descriptor(other.m_descriptor) {
    other.m_folder = -1;
}

WriteTarget& WriteTarget::operator=(WriteTarget&& other) noexcept {
    if (this != &other) {
        if (m_folder >= 0) ::close(m_folder);
        m_folder = other.m_folder;
        m_name = std::move(other.m_name);
        m_folderName = std::move(other.m_folderName);
        m_descriptor = other.m_descriptor;
        other.m_folder = -1;
    }
    return *this;
}

bool WriteTarget::resolve(const std::string& path, std::string* error) {
    return walk(path, false, error);
}

bool WriteTarget::linksAllowed(const std::string& path, std::string* error, int* descriptor) {
    WriteTarget target;
    const bool allowed = target.walk(path, true, error);
    if (descriptor) *descriptor = allowed ? target.m_descriptor : -1;
    return allowed;
}

bool WriteTarget::walk(const std::string& path, bool checkOnly, std::string* error) {
    if (m_folder >= 0) ::close(m_folder);
    m_folder = -1;
    m_name.clear();
    m_folderName.clear();
    PathWalk walk(checkOnly);
    const int code = walk.run(path);
    m_descriptor = walk.descriptor;
    if (!walk.refusal.empty()) {
        *error = walk.refusal;
        return false;
    }
    // Checking only, what is not a refused link is for open() to report.
    if (code == kStop || (code != 0 && checkOnly)) return true;
    if (code != 0) {
        *error = "cannot write: " + systemReason(code);
        return false;
    }
    m_folder = std::exchange(walk.folder, -1);
    m_name = walk.name;
    m_folderName = walk.where.empty() ? "." : walk.where;
    return true;
}
