// Preloaded into pelorium by FileSafetyTest (LD_PRELOAD): faults of the
// final sync and the rename that cannot be timed from outside.
//   PELORIUM_TEST_SIGNAL_IN_SYNC=N  signal N arrives while fdatasync runs
//   PELORIUM_TEST_SIGNAL_AFTER_RENAME=N  signal N arrives once a file is
//                                   renamed into place
//   PELORIUM_TEST_NO_TMPFILE=1      the file system offers no O_TMPFILE
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int openatWithout(const char* name, int folder, const char* path, int flags, va_list args) {
    using OpenAt = int (*)(int, const char*, int, ...);
    static const OpenAt real = next<OpenAt>(name);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("PELORIUM_TEST_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(folder, path, flags, mode);
}

// Raised in this thread after a rename that succeeded: the handler has run
// when the rename returns, the file in place.
void signalAfterRename(int result) {
    const int saved = errno;
    const char* sig = std::getenv("PELORIUM_TEST_SIGNAL_AFTER_RENAME");
    if (sig && result == 0) ::raise(std::atoi(sig));
    errno = saved;
}

} // namespace

extern "C" int fdatasync(int fd) {
    using Sync = int (*)(int);
    static const Sync real = next<Sync>("fdatasync");
    const int result = real(fd);
    const int saved = errno;
    // Raised in this thread: the handler has run when the sync returns.
    if (const char* sig = std::getenv("PELORIUM_TEST_SIGNAL_IN_SYNC")) ::raise(std::atoi(sig));
    errno = saved;
    return result;
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
    using Rename = int (*)(int, const char*, int, const char*);
    static const Rename real = next<Rename>("renameat");
    const int result = real(from, old, to, name);
    signalAfterRename(result);
    return result;
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned flags) {
    using Rename = int (*)(int, const char*, int, const char*, unsigned);
    static const Rename real = next<Rename>("renameat2");
    const int result = real(from, old, to, name, flags);
    signalAfterRename(result);
    return result;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openatWithout("openat", folder, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openatWithout("openat64", folder, path, flags, args);
    va_end(args);
    return fd;
}
