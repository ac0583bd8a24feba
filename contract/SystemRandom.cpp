/*
 * Fills a buffer in a loop, since getrandom(2) may return fewer bytes than asked or stop on a
 * signal.
 */
#include "contract/SystemRandom.h"

#include <cerrno>
#include <sys/random.h>

bool systemRandomBytes(unsigned char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}
