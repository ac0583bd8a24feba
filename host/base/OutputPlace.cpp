/*
 * Sorts an output's name without opening the file, and tells whether it leads to the same file as
 * another name. findOutputPlace tries the fixed descriptor names first, then follows links, and
 * last asks stat; outputWritesInto starts from that result and compares device and inode, or
 * resolved names while neither file exists.
 */
#include "host/base/OutputPlace.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "host/base/FileStreams.h"
#include "host/base/WriteTarget.h"

namespace {

// The names that mean a descriptor whether or not /proc is there.
int descriptorByName(const std::string& path) {
    if (path.empty() || path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stdin") return STDIN_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    const std::string prefix = "/dev/fd/";
    // At most nine digits pass, so the number fits an int: "/dev/fd/3" gives 3, "/dev/fd/" and
    // "/dev/fd/3x" give -1.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 9)
        return -1;
    const std::string number = path.substr(prefix.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(number.c_str());
}

// The file an output's or an input's name stands for: stat, or fstat of the
// descriptor it names.
bool statOf(const std::string& path, int fd, struct stat* st) {
    return fd >= 0 ? ::fstat(fd, st) == 0 : ::stat(path.c_str(), st) == 0;
}

// Folder and name with the folder's links resolved: where a new file would be.
std::string newFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return std::string();
    // "t.csv" and "./t.csv" come out equal here; "/t.csv" becomes "//t.csv", which does no harm as
    // both sides of the comparison are built this way.
    return std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

bool findOutputPlace(const std::string& path, OutputPlace* place, std::string* error) {
    *place = OutputPlace();
    int fd = descriptorByName(path);
    // Links may still lead to a descriptor: the walk then sets fd, else leaves it at -1.
    if (fd < 0 && !WriteTarget::linksAllowed(path, error, &fd)) return false;
    if (fd >= 0) {
        place->kind = OutputPlace::Descriptor;
        place->fd = fd;
        return true;
    }
    struct stat st {};
    // What stat cannot reach stays Replaced, as do regular files and folders.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) place->kind = OutputPlace::InPlace;
    return true;
}

bool outputWritesInto(const std::string& output, const std::string& other) {
    OutputPlace place;
    std::string error;
    if (!findOutputPlace(output, &place, &error)) return false; // refused when opened
    if (place.kind == OutputPlace::Descriptor && !givenDescriptor(place.fd, false)) return false; // likewise
    struct stat out {}, in {};
    const bool outThere = statOf(output, place.fd, &out);
    const bool inThere = statOf(other, other == "-" ? STDIN_FILENO : -1, &in);
    // A terminal that is both input and output shares an inode too, but only regular files count.
    if (outThere && inThere) return S_ISREG(out.st_mode) && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
    // If just one exists they differ; a descriptor or "-" has no name to compare.
    if (outThere || inThere || place.kind == OutputPlace::Descriptor || other == "-") return false;
    const std::string name = newFileName(output);
    return !name.empty() && name == newFileName(other);
}
