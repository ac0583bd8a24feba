// The floor of any CSV tool on this machine: a table's records found with
// memchr in its mapped bytes and copied into output buffers written to a new
// file, and nothing else. Each thread (default: one for each CPU it may run
// on) takes a slice of the table cut at a record end and writes it at the
// slice's offset; the output is the input's bytes.
//
//   floor_copy [--threads N] [--sync] IN OUT
//
// OUT must not exist. --sync: fdatasync before closing it (a durable copy).
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBuffer = 1 << 20;

std::atomic<int> g_error{0};

bool writeAt(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            g_error = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The start of the record that holds byte pos, or the next one.
size_t recordStartFrom(const char* data, size_t size, size_t pos) {
    if (pos == 0 || pos >= size) return std::min(pos, size);
    const void* end = std::memchr(data + pos - 1, '\n', size - pos + 1);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - data) + 1 : size;
}

void copySlice(const char* data, size_t begin, size_t end, int fd) {
    std::vector<char> buffer(kBuffer);
    size_t filled = 0;
    off_t at = static_cast<off_t>(begin);
    const char* p = data + begin;
    const char* const stop = data + end;
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
        const char* next = nl ? static_cast<const char*>(nl) + 1 : stop;
        size_t length = static_cast<size_t>(next - p);
        if (filled + length > kBuffer) {
            if (!writeAt(fd, buffer.data(), filled, at)) return;
            at += static_cast<off_t>(filled);
            filled = 0;
        }
        // A record longer than the buffer goes in buffer-sized pieces.
        while (length > kBuffer) {
            std::memcpy(buffer.data(), p, kBuffer);
            if (!writeAt(fd, buffer.data(), kBuffer, at)) return;
            at += static_cast<off_t>(kBuffer);
            p += kBuffer;
            length -= kBuffer;
        }
        std::memcpy(buffer.data() + filled, p, length);
        filled += length;
        p = next;
    }
    if (filled) writeAt(fd, buffer.data(), filled, at);
}

int usage() {
    std::fprintf(stderr, "usage: floor_copy [--threads N] [--sync] IN OUT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    cpu_set_t cpus;
    unsigned threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    bool sync = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 1 || n > 1024) return usage();
            threads = static_cast<unsigned>(n);
        } else if (a == "--sync") {
            sync = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return usage();

    const int in = ::open(files[0], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) {
        std::fprintf(stderr, "floor_copy: %s: %s\n", files[0], std::strerror(errno));
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    const int out = ::open(files[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "floor_copy: %s: %s\n", files[1], std::strerror(errno));
        return 1;
    }
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0);
        if (map == MAP_FAILED) {
            std::fprintf(stderr, "floor_copy: %s: %s\n", files[0], std::strerror(errno));
            return 1;
        }
        ::madvise(map, size, MADV_SEQUENTIAL);
        const char* data = static_cast<const char*>(map);
        threads = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, size / kBuffer + 1)));
        std::vector<size_t> cut{0};
        for (unsigned k = 1; k < threads; ++k)
            cut.push_back(std::max(cut.back(), recordStartFrom(data, size, size / threads * k)));
        cut.push_back(size);
        std::vector<std::thread> team;
        for (unsigned k = 1; k < threads; ++k) team.emplace_back(copySlice, data, cut[k], cut[k + 1], out);
        copySlice(data, cut[0], cut[1], out);
        for (std::thread& t : team) t.join();
        ::munmap(map, size);
    }
    if (!g_error && sync && ::fdatasync(out) != 0) g_error = errno;
    if (::close(out) != 0 && !g_error) g_error = errno;
    ::close(in);
    if (g_error) {
        std::fprintf(stderr, "floor_copy: %s: %s\n", files[1], std::strerror(g_error));
        return 1;
    }
    return 0;
}
