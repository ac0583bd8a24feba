#include "host/base/Interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const char kInterruptedReason[] = "interrupted";

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSlots = 16;

struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 armed
    int folder = -1;
    char name[256] = {};
};

Slot g_slots[kSlots];
std::atomic<int> g_signal{0};
std::atomic<bool> g_stop{false};
int g_wake[2] = {-1, -1};
std::atomic<int> g_exitScopes{0};
std::atomic<const char*> g_exitWho{nullptr};
std::atomic<bool> g_exiting{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

// write(2) of a whole text, as a handler may.
void writeText(int fd, const char* text) {
    size_t n = 0;
    while (text[n]) ++n;
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Ends the process as a stopped run ends; only what a handler may do.
void exitInterrupted(int sig) {
    if (g_exiting.exchange(true)) return; // another thread is at it
    const char* who = g_exitWho.load();
    writeText(STDERR_FILENO, who ? who : "pelorium");
    writeText(STDERR_FILENO, ": interrupted by ");
    writeText(STDERR_FILENO, signalName(sig));
    writeText(STDERR_FILENO, "\n");
    ::_exit(128 + sig);
}

void onSignal(int sig) {
    const int savedErrno = errno;
    for (Slot& s : g_slots)
        if (s.state.load() == 2) ::unlinkat(s.folder, s.name, 0);
    int none = 0;
    const bool first = g_signal.compare_exchange_strong(none, sig);
    if (first && g_wake[1] >= 0) {
        const char byte = 1;
        if (::write(g_wake[1], &byte, 1) < 0) {
            // Non-blocking and written once: nothing can be done about it here.
        }
    }
    if (g_stop.load() && g_exitScopes.load() > 0) exitInterrupted(sig);
    if (!g_stop.load() || !first) {
        // The signal's usual course, as if there were no handler: it is
        // blocked while this runs and arrives again once the handler returns.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    errno = savedErrno;
}

void signalSet(sigset_t* set) {
    sigemptyset(set);
    for (int sig : kSignals) sigaddset(set, sig);
}

} // namespace

void installInterruptHandlers() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    signalSet(&action.sa_mask);
    // No SA_RESTART: an open() of a FIFO that waits for its other end, or a
    // read, returns EINTR instead of waiting on.
    action.sa_flags = 0;
    for (int sig : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

void stopOnInterrupt() {
    g_stop.store(true);
}

bool interruptRequested() {
    return g_signal.load(std::memory_order_relaxed) != 0;
}

int interruptSignal() {
    return g_signal.load();
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

ExitOnInterrupt::ExitOnInterrupt(const char* who, bool active) : m_active(active) {
    if (!m_active) return;
    g_exitWho.store(who);
    g_exitScopes.fetch_add(1);
    // A signal before the count went up only set the flag.
    if (g_stop.load() && interruptRequested()) exitInterrupted(interruptSignal());
}

ExitOnInterrupt::~ExitOnInterrupt() {
    if (m_active) g_exitScopes.fetch_sub(1);
}

int interruptWakeFd() {
    return g_wake[0];
}

int registerTemporary(int folderFd, const char* name) {
    const size_t length = std::strlen(name);
    if (length >= sizeof(Slot::name)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!g_slots[i].state.compare_exchange_strong(free, 1)) continue;
        g_slots[i].folder = folderFd;
        std::memcpy(g_slots[i].name, name, length + 1);
        g_slots[i].state.store(2);
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0);
}

InterruptGuard::InterruptGuard() {
    sigset_t set;
    signalSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

InterruptGuard::~InterruptGuard() {
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}
