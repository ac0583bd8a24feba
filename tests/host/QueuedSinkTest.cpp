// The queued writer in front of a run's output: the bytes in order and whole,
// in large writes made off the caller's thread, and the inner sink's failure
// handed back to the caller with its reason.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "host/base/QueuedSink.h"

namespace {

// Keeps what it is given and how: the sizes of the writes and their thread;
// fails from `failAt` bytes on.
class WatchedSink : public ByteSink {
public:
    explicit WatchedSink(size_t failAt = SIZE_MAX) : m_failAt(failAt) {}
    bool write(const char* data, size_t size) override {
        if (failed()) return false;
        if (bytes.size() + size > m_failAt) {
            m_error = "No space left on device";
            return false;
        }
        bytes.append(data, size);
        sizes.push_back(size);
        threads.push_back(std::this_thread::get_id());
        return true;
    }
    bool finish() override {
        ++finished;
        return !failed();
    }

    std::string bytes;
    std::vector<size_t> sizes;
    std::vector<std::thread::id> threads;
    int finished = 0;

private:
    size_t m_failAt;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(QueuedSink, EveryByteInOrderInWritesOfWholeBlocks) {
    struct Case {
        size_t blockBytes, blocks, piece, total;
    };
    for (const Case& c : {Case{4096, 2, 1000, 100000}, Case{4096, 3, 4096, 40960}, Case{1000, 2, 7777, 50000},
                          Case{4096, 4, 1, 9000}, Case{4096, 2, 100, 300}, Case{4096, 2, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockBytes << ", piece " << c.piece << ", total " << c.total);
        const std::string text = pattern(c.total);
        WatchedSink inner;
        {
            QueuedSink queued(&inner, c.blockBytes, c.blocks);
            for (size_t at = 0; at < text.size(); at += c.piece)
                ASSERT_TRUE(queued.write(text.data() + at, std::min(c.piece, text.size() - at)));
            ASSERT_TRUE(queued.finish());
        }
        EXPECT_EQ(inner.bytes, text);
        EXPECT_EQ(inner.finished, 1);
        for (size_t k = 0; k + 1 < inner.sizes.size(); ++k) EXPECT_EQ(inner.sizes[k], c.blockBytes);
    }
}

TEST(QueuedSink, TheWritesOfAFullBlockAreMadeOffTheCallersThread) {
    const std::string text = pattern(64 * 1024);
    WatchedSink inner;
    QueuedSink queued(&inner, 4096, 2);
    ASSERT_TRUE(queued.write(text.data(), text.size()));
    ASSERT_TRUE(queued.finish());
    ASSERT_FALSE(inner.threads.empty());
    for (std::thread::id id : inner.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(QueuedSink, TheInnerFailureStopsTheWritesWithItsReason) {
    const std::string text = pattern(4096);
    for (size_t failAt : {size_t(0), size_t(5000), size_t(40000), size_t(99000)}) {
        SCOPED_TRACE(failAt);
        WatchedSink inner(failAt);
        QueuedSink queued(&inner, 4096, 2);
        bool wrote = true;
        for (int k = 0; k < 200 && wrote; ++k) wrote = queued.write(text.data(), text.size());
        const bool finished = wrote && queued.finish();
        EXPECT_FALSE(finished);
        EXPECT_EQ(queued.error(), "No space left on device");
        // Failed once, failed for good; nothing after the failure went in.
        EXPECT_FALSE(queued.write("x", 1));
        EXPECT_FALSE(queued.finish());
        EXPECT_LE(inner.bytes.size(), failAt);
        std::string repeated;
        while (repeated.size() < inner.bytes.size()) repeated += text;
        EXPECT_EQ(inner.bytes, repeated.substr(0, inner.bytes.size()));
    }
}

// A failed run's rows before its stop still reach standard output; a file
// thrown away need not be written.
TEST(QueuedSink, WithoutFinishWhatWasAcceptedIsWrittenUnlessDropped) {
    const std::string text = pattern(100000);
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped);
        WatchedSink inner;
        {
            QueuedSink queued(&inner, 4096, 2);
            ASSERT_TRUE(queued.write(text.data(), text.size()));
            if (dropped) queued.drop();
        }
        EXPECT_EQ(inner.finished, 0);
        if (dropped) {
            EXPECT_LT(inner.bytes.size(), text.size());
        }
        EXPECT_EQ(inner.bytes, text.substr(0, dropped ? inner.bytes.size() : text.size()));
    }
}

} // namespace
