// A sink in front of another that writes on a thread of its own: the bytes
// are copied into large blocks, and a full block is queued for the writer, so
// that the stream to the file never waits on the run and the run never waits
// on the file while a block is free. Blocks are few and fixed (memory stays
// flat); a run that outpaces the disk waits for a free one. Where no thread
// can start, the caller writes each full block itself.
//
// The inner sink's first failure ends the writing: the write after it fails
// with the inner error (blocks queued by then are dropped), as does finish().
// The inner sink is used by the writer thread alone until finish() returns.
// What was accepted is written even without finish() (the rows before a
// failed run's stop reach standard output), unless drop() says it is not
// wanted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/base/ByteStream.h"

class QueuedSink : public ByteSink {
public:
    // Measured on ext4: while the disk is still busy with other writes, runs
    // that wrote 256 KiB at a time (and more so 1 MiB) stalled for 0.4 to
    // 1 s now and then, their threads spinning on a full queue; with 128 KiB
    // none did. Sixteen keep the writer fed through the run's slower moments
    // for 2 MiB beyond the run's chunks.
    static constexpr size_t kBlockBytes = 128 * 1024;
    static constexpr size_t kBlocks = 16;

    explicit QueuedSink(ByteSink* inner, size_t blockBytes = kBlockBytes, size_t blocks = kBlocks);
    ~QueuedSink() override; // without finish(): what was accepted written, the inner sink not finished
    QueuedSink(const QueuedSink&) = delete;
    QueuedSink& operator=(const QueuedSink&) = delete;

    bool write(const char* data, size_t size) override;
    // Everything queued written, then the inner sink finished.
    bool finish() override;
    // What is not yet written is not wanted (a file that is thrown away).
    void drop();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
    };

    // Queues the block being filled and takes a free one; false once the
    // writer failed.
    bool queueFilled();
    // The writer thread started (false when none can start).
    bool startWriter();
    // The block being filled written by the caller.
    bool writeHere();
    bool takeFree();
    void writer();
    // Waits until the writer has nothing left; false when it failed.
    bool drain();
    void stop();
    bool failedLocked();

    ByteSink* m_inner;
    size_t m_blockBytes;
    Block m_filling;                 // the producer's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_queue;       // for the writer, in order
    std::vector<Block> m_free;
    bool m_writing = false;          // the writer holds a block
    bool m_stopping = false;
    bool m_failed = false;
    bool m_alone = false;            // no writer thread could start
    std::string m_innerError;        // set by the writer with m_failed
    std::thread m_thread;
};
