// A blocking hand-over of batches between two threads. Its bound is the
// number of batches that exist: each side hands back what it is done with,
// so memory stays fixed whatever the length of the table.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

template <class T>
class BatchQueue {
public:
    // Blocks while the queue holds `limit` items; false once closed.
    bool push(T item, size_t limit = static_cast<size_t>(-1)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_items.size() < limit; });
        if (m_closed) return false;
        m_items.push_back(std::move(item));
        m_changed.notify_all();
        return true;
    }

    // Blocks while empty; false once closed (what is left is dropped).
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_items.empty(); });
        if (m_closed) return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_changed.notify_all();
        return true;
    }

    // Wakes every waiter; push and pop fail from now on.
    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    bool m_closed = false;
};
