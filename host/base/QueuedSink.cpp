/*
 * Passes full blocks from the caller to one writer thread and gets emptied ones back, through
 * m_queue and m_free under one mutex. write() fills m_filling without the lock, since the writer
 * never touches it; queueFilled() trades it for a free block. finish() drains the queue and joins
 * the thread before it uses the inner sink itself.
 */
#include "host/base/QueuedSink.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "host/base/Interrupt.h"

QueuedSink::QueuedSink(ByteSink* inner, size_t blockBytes, size_t blocks)
    : m_inner(inner), m_blockBytes(std::max<size_t>(1, blockBytes)) {
    // Not zero-filled: a block costs memory only once bytes are copied in.
    m_filling.bytes.reset(new char[m_blockBytes]);
    // m_filling is the first block, so 16 blocks mean 15 made here. With fewer than two, nothing
    // could be filled while the writer holds one.
    for (size_t i = 1; i < std::max<size_t>(2, blocks); ++i) {
        m_free.emplace_back();
        m_free.back().bytes.reset(new char[m_blockBytes]);
    }
}

QueuedSink::~QueuedSink() {
    if (m_error.empty()) drain();
    stop();
}

// A block the writer has already taken is still written, and stop() waits for it. With used at 0,
// the destructor's drain() finds nothing left.
void QueuedSink::drop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Block& queued : m_queue) m_free.push_back(std::move(queued));
        m_queue.clear();
    }
    m_filling.used = 0;
    stop();
}

bool QueuedSink::failedLocked() {
    // write() reads m_error without the lock, so the writer leaves its text in m_innerError and
    // the caller's side copies it here.
    if (m_failed && m_error.empty()) m_error = m_innerError;
    return m_failed;
}

bool QueuedSink::write(const char* data, size_t size) {
    if (!m_error.empty()) return false;
    while (size > 0) {
        // A full block leaves only when more bytes come: 300 KiB into empty 128 KiB blocks queues
        // two and keeps 44 KiB in m_filling.
        if (m_filling.used == m_blockBytes && !queueFilled()) return false;
        const size_t n = std::min(size, m_blockBytes - m_filling.used);
        std::memcpy(m_filling.bytes.get() + m_filling.used, data, n);
        m_filling.used += n;
        data += n;
        size -= n;
    }
    return true;
}

bool QueuedSink::startWriter() {
    if (m_thread.joinable()) return true;
    if (m_alone) return false;
    try {
        m_thread = std::thread(&QueuedSink::writer, this);
    } catch (const std::system_error&) {
        // No thread to be had (a limit of processes): the caller writes.
        m_alone = true;
    }
    return !m_alone;
}

bool QueuedSink::writeHere() {
    if (m_filling.used > 0 && !m_inner->write(m_filling.bytes.get(), m_filling.used)) {
        m_error = m_inner->error();
        return false;
    }
    m_filling.used = 0;
    return true;
}

bool QueuedSink::queueFilled() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (failedLocked()) return false;
    // Started with the first full block: a small table never needs it.
    if (!startWriter()) return writeHere();
    // The move empties bytes but leaves used as it was, hence the reset once a free block is
    // taken.
    m_queue.push_back(std::move(m_filling));
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_free.empty() || m_failed; });
    if (failedLocked()) return false;
    m_filling = std::move(m_free.back());
    m_free.pop_back();
    m_filling.used = 0;
    return true;
}

void QueuedSink::writer() {
    // Signals go to the run's threads; a write that waits on a pipe still
    // wakes for one (FileSink polls the interrupt's descriptor).
    const InterruptGuard guard;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        // Stopping counts only once the queue is empty, so queued blocks are still written.
        if (m_queue.empty()) return;
        Block block = std::move(m_queue.front());
        m_queue.pop_front();
        // The block is in neither list while it is written; without this flag drain() would take
        // an empty queue for finished work.
        m_writing = true;
        lock.unlock();
        const bool ok = m_failed || m_inner->write(block.bytes.get(), block.used);
        lock.lock();
        m_writing = false;
        if (!ok && !m_failed) {
            m_failed = true;
            m_innerError = m_inner->error();
            for (Block& queued : m_queue) m_free.push_back(std::move(queued));
            m_queue.clear();
        }
        block.used = 0;
        m_free.push_back(std::move(block));
        m_changed.notify_all();
    }
}

bool QueuedSink::drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (failedLocked()) return false;
    // Nothing was queued: the last bytes go out from here.
    if (!m_thread.joinable()) return writeHere();
    if (m_filling.used > 0) {
        m_queue.push_back(std::move(m_filling));
        m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return (m_queue.empty() && !m_writing) || m_failed; });
    if (failedLocked()) return false;
    // Bytes are gone only if the block was queued above. By now the writer has given every block
    // back, so m_free is not empty.
    if (!m_filling.bytes) {
        m_filling = std::move(m_free.back());
        m_free.pop_back();
    }
    m_filling.used = 0;
    return true;
}

void QueuedSink::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    // The thread has ended, so no lock is needed; left true, it would end a later writer as soon
    // as its queue ran empty.
    m_stopping = false;
}

bool QueuedSink::finish() {
    if (!m_error.empty()) return false;
    const bool drained = drain();
    stop();
    if (!drained) return false;
    if (!m_inner->finish()) {
        m_error = m_inner->error();
        return false;
    }
    return true;
}
