#include "host/engine/Progress.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

#include "host/base/Interrupt.h"

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr auto kFirstDraw = std::chrono::milliseconds(500);

int terminalWidth() {
    winsize w{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

void writeAll(const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w <= 0) return; // a line of progress is not worth an error
        p += w;
        n -= static_cast<size_t>(w);
    }
}

std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

} // namespace

std::string groupedNumber(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
    return digits;
}

bool Progress::standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

Progress::Progress(bool enabled, std::function<int64_t()> position, int64_t size)
    : m_enabled(enabled), m_position(std::move(position)), m_size(size) {
    if (!m_enabled) return;
    try {
        m_thread = std::thread(&Progress::run, this);
    } catch (const std::system_error&) {
        m_enabled = false; // no thread left for it: the run goes on without the line
    }
}

Progress::~Progress() {
    finish();
}

void Progress::finish() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        clearLocked();
    }
    m_wake.notify_all();
    m_thread.join();
}

void Progress::clear() {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
}

void Progress::clearLocked() {
    if (!m_drawn) return;
    writeAll("\r\x1b[K");
    m_drawn = false;
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_for(lock, kFirstDraw, [&] { return m_stop; })) return;
    while (!m_stop) {
        draw();
        m_wake.wait_for(lock, kTick, [&] { return m_stop; });
    }
}

bool Progress::stopAsked() const {
    return m_cancelled.load(std::memory_order_relaxed) || interruptRequested();
}

double Progress::fraction() const {
    const int64_t position = m_position ? m_position() : -1;
    if (m_size <= 0 || position < 0) return -1;
    return std::min(1.0, static_cast<double>(position) / static_cast<double>(m_size));
}

std::string Progress::text() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const uint64_t rows = m_rows.load(std::memory_order_relaxed);
    const int64_t position = m_position ? m_position() : -1;
    std::string line = groupedNumber(rows) + " rows";
    char buffer[96];
    if (position >= 0) {
        const double mb = static_cast<double>(position) / 1e6;
        if (m_size > 0)
            std::snprintf(buffer, sizeof buffer, "  %.1f of %.1f MB", mb, static_cast<double>(m_size) / 1e6);
        else
            std::snprintf(buffer, sizeof buffer, "  %.1f MB", mb);
        line += buffer;
        if (seconds > 0) {
            std::snprintf(buffer, sizeof buffer, "  %.1f MB/s", mb / seconds);
            line += buffer;
        }
        if (m_size > 0 && position > 0 && position < m_size)
            line += "  " + duration(seconds * static_cast<double>(m_size - position) / static_cast<double>(position)) + " left";
    } else if (seconds > 0) {
        line += "  " + groupedNumber(static_cast<uint64_t>(static_cast<double>(rows) / seconds)) + " rows/s";
    }
    return line;
}

void Progress::draw() {
    std::string line = text();
    const size_t width = static_cast<size_t>(terminalWidth() - 1);
    if (line.size() > width) line.resize(width);
    writeAll("\r" + line + "\x1b[K");
    m_drawn = true;
}
