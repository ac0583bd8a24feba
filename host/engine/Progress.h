// The progress line of a long run on standard error: rows, megabytes read of
// the input's size when it is known, rate and time left. Redrawn at most ten
// times a second on one line, from the first half second on, and cleared
// before any message, so that messages never share a line with it. Nothing
// is drawn unless it was asked for (a terminal, or --progress).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Progress {
public:
    // position: stored bytes of the input taken so far (-1 unknown); size:
    // its stored size (-1 unknown).
    Progress(bool enabled, std::function<int64_t()> position, int64_t size);
    ~Progress(); // clears the line

    // Rows written so far; cheap, called from the engine's writing side.
    void addRows(uint64_t n) { m_rows.fetch_add(n, std::memory_order_relaxed); }
    // Before a message goes to standard error: the line goes away (it is
    // drawn again at the next tick).
    void clear();
    // Stops drawing and clears the line.
    void finish();

    // Whether standard error is a terminal that can take the line.
    static bool standardErrorIsTerminal();

private:
    void run();
    void draw(std::chrono::steady_clock::duration elapsed);
    void clearLocked();

    bool m_enabled;
    std::function<int64_t()> m_position;
    int64_t m_size;
    std::atomic<uint64_t> m_rows{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_drawn = false;
    std::thread m_thread;
};

// "1,234,567"
std::string groupedNumber(uint64_t n);
