#include "host/engine/ThreadBudget.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// The threads the process has now; -1 when /proc cannot tell.
int threadCount() {
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return -1;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The 20th field; the command name in parentheses may hold spaces.
    const char* p = nullptr;
    for (const char* q = buffer; *q; ++q)
        if (*q == ')') p = q;
    if (!p) return -1;
    int field = 2, threads = -1;
    for (++p; *p && field < 20; ++p)
        if (*p == ' ') ++field;
    if (std::sscanf(p, "%d", &threads) != 1) return -1;
    return threads;
}

struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

void* waitAtGate(void* gate) {
    auto* g = static_cast<Gate*>(gate);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->opened.wait(lock, [g] { return g->open; });
    return nullptr;
}

// Address space, mapped for the trial only.
class Mapping {
public:
    explicit Mapping(size_t bytes) : m_bytes(bytes) {
        m_at = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Mapping() {
        if (ok()) ::munmap(m_at, m_bytes);
    }
    Mapping(Mapping&& other) noexcept : m_at(other.m_at), m_bytes(other.m_bytes) { other.m_at = MAP_FAILED; }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return m_at != MAP_FAILED; }

private:
    void* m_at;
    size_t m_bytes;
};

} // namespace

int startableThreads(int wanted) {
    if (wanted <= 1) return 1;
    const int before = threadCount();
    std::vector<Mapping> held;
    Gate gate;
    std::vector<pthread_t> started;
    held.emplace_back(kTeamBytes);
    if (held.back().ok()) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kThreadStackBytes);
        for (int i = 1; i < wanted; ++i) {
            held.emplace_back(kThreadBytes);
            pthread_t thread;
            if (!held.back().ok() || pthread_create(&thread, &attributes, waitAtGate, &gate) != 0) break;
            started.push_back(thread);
        }
        pthread_attr_destroy(&attributes);
    }
    held.clear();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (pthread_t thread : started) pthread_join(thread, nullptr);
    // A joined thread still counts among the user's processes for a moment:
    // the team's threads must not meet it there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (before > 0 && threadCount() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return static_cast<int>(started.size()) + 1;
}

void shareMallocArenaUnderLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
}
