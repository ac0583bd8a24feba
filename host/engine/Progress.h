// How far a run is: rows written, megabytes read of the input's size when it
// is known, rate and time left. On standard error it is a line redrawn at
// most ten times a second, from the first half second on, and cleared before
// any message, so that messages never share a line with it; nothing is drawn
// unless it was asked for (a terminal, or --progress). A window reads the
// same figures (text(), fraction()) and may cancel the run.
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

    // From any thread: "1,234 rows  12.3 of 45.6 MB  7.8 MB/s  0:04 left".
    std::string text() const;
    uint64_t rows() const { return m_rows.load(std::memory_order_relaxed); }
    // Of the input read, 0 to 1; -1 when its size is not known.
    double fraction() const;

    // From any thread: the run stops at its next look, as on a signal.
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    // A signal came or cancel() was called.
    bool stopAsked() const;

private:
    void run();
    void draw();
    void clearLocked();

    bool m_enabled;
    std::function<int64_t()> m_position;
    int64_t m_size;
    std::atomic<uint64_t> m_rows{0};
    std::atomic<bool> m_cancelled{false};
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_drawn = false;
    std::thread m_thread;
};

// "1,234,567"
std::string groupedNumber(uint64_t n);
