#include "host/base/Compression.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr size_t kInBytes = 64 * 1024;
constexpr size_t kOutBytes = 256 * 1024;
// Fast levels: a table is written at about the speed it is made.
constexpr int kGzipLevel = 1;
constexpr int kZstdLevel = 1;
// zstd's own default limit (128 MiB windows): a frame that asks for more is
// refused rather than given the memory.
constexpr int kZstdWindowLogMax = 27;

const char kDamaged[] = "damaged compressed data: ";
const char kEndsEarly[] = "unexpected end of data (the file may be truncated)";

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
    return true;
}

// Reads stored bytes for a decoder: the buffer it has used up is refilled.
class StoredReader {
public:
    explicit StoredReader(std::unique_ptr<ByteSource> stored) : m_stored(std::move(stored)), m_buffer(kInBytes) {}
    ByteSource& source() { return *m_stored; }
    bool ended() const { return m_ended; }
    // False on a read error; 0 bytes and ended() at the end.
    bool fill(const char** data, size_t* size) {
        const long n = m_stored->read(m_buffer.data(), m_buffer.size());
        if (n < 0) return false;
        if (n == 0) m_ended = true;
        *data = m_buffer.data();
        *size = static_cast<size_t>(n);
        return true;
    }

private:
    std::unique_ptr<ByteSource> m_stored;
    std::vector<char> m_buffer;
    bool m_ended = false;
};

class DecompressingSource : public ByteSource {
public:
    explicit DecompressingSource(std::unique_ptr<ByteSource> stored) : m_in(std::move(stored)) {}
    void cancel() override { m_in.source().cancel(); }
    int64_t storedSize() const override { return const_cast<StoredReader&>(m_in).source().storedSize(); }
    int64_t storedPosition() const override { return const_cast<StoredReader&>(m_in).source().storedPosition(); }

protected:
    // A failure in a call that has decoded bytes already: those go out
    // first, the failure comes with the next call, so that a reader gets
    // every byte that came before it.
    long readFailed(long decoded) {
        return fail(m_in.source().error(), m_in.source().damaged(), decoded);
    }
    long damagedData(const std::string& what, long decoded) { return fail(kDamaged + what, true, decoded); }
    // The failure held back by the last call; -1 when there is one.
    long deferredFailure() {
        if (m_deferred.empty()) return 0;
        m_error.swap(m_deferred);
        m_damaged = m_deferredDamaged;
        return -1;
    }
    StoredReader m_in;

private:
    long fail(const std::string& what, bool damaged, long decoded) {
        if (decoded > 0) {
            m_deferred = what.empty() ? std::string("read error") : what;
            m_deferredDamaged = damaged;
            return decoded;
        }
        m_error = what;
        m_damaged = damaged;
        return -1;
    }
    std::string m_deferred;
    bool m_deferredDamaged = false;
};

class GzipSource : public DecompressingSource {
public:
    explicit GzipSource(std::unique_ptr<ByteSource> stored) : DecompressingSource(std::move(stored)) {
        // 15 + 16: a 32 KiB window, gzip framing only.
        m_ready = inflateInit2(&m_z, 15 + 16) == Z_OK;
        if (!m_ready) m_error = "cannot start gzip decompression";
    }
    ~GzipSource() override {
        if (m_ready) inflateEnd(&m_z);
    }

    long read(char* buffer, size_t size) override {
        if (!m_error.empty() || deferredFailure() < 0) return -1;
        if (size == 0) return 0;
        m_z.next_out = reinterpret_cast<Bytef*>(buffer);
        m_z.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
        const uInt room = m_z.avail_out;
        for (;;) {
            if (m_z.avail_in == 0 && !m_in.ended()) {
                const char* data = nullptr;
                size_t n = 0;
                if (!m_in.fill(&data, &n)) return readFailed(static_cast<long>(room - m_z.avail_out));
                m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                m_z.avail_in = static_cast<uInt>(n);
            }
            // No input left now means the stored bytes have ended.
            const long got = static_cast<long>(room - m_z.avail_out);
            if (m_memberEnded) {
                if (m_z.avail_in == 0) return got; // 0: the end
                // Another member follows (gzip -c a b > ab.gz).
                inflateReset(&m_z);
                m_memberEnded = false;
            }
            if (m_z.avail_in == 0) return got > 0 ? got : damagedData(kEndsEarly, 0);
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            const long now = static_cast<long>(room - m_z.avail_out);
            if (rc == Z_STREAM_END) {
                m_memberEnded = true;
                ++m_members;
            } else if (rc == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                if (m_members > 0 && m_z.total_out == 0)
                    return damagedData("bytes after the end of the compressed data", now);
                return damagedData(m_z.msg ? m_z.msg : "invalid data", now);
            }
            // What came so far goes out before waiting for more input.
            if (m_z.avail_out == 0 || (now > 0 && m_z.avail_in == 0)) return now;
        }
    }

private:
    z_stream m_z{};
    bool m_ready = false;
    bool m_memberEnded = false;
    int m_members = 0;
};

class ZstdSource : public DecompressingSource {
public:
    explicit ZstdSource(std::unique_ptr<ByteSource> stored)
        : DecompressingSource(std::move(stored)), m_stream(ZSTD_createDStream()) {
        if (!m_stream || ZSTD_isError(ZSTD_DCtx_setParameter(m_stream, ZSTD_d_windowLogMax, kZstdWindowLogMax)))
            m_error = "cannot start zstd decompression";
    }
    ~ZstdSource() override { ZSTD_freeDStream(m_stream); }

    // A call of the decoder that fails does not say what it wrote before
    // it failed. So new input is given with no room for output: the call
    // stops once it has decoded a block (into the decoder's own buffer),
    // and a damage it meets comes before any byte of it is out. Then a call
    // without input hands out what the decoder holds; such a call cannot
    // fail. Every byte decoded before a damage is read, whatever the sizes
    // of the reads.
    long read(char* buffer, size_t size) override {
        if (!m_error.empty() || deferredFailure() < 0) return -1;
        if (size == 0) return 0;
        ZSTD_outBuffer out{buffer, size, 0};
        for (;;) {
            ZSTD_inBuffer none{nullptr, 0, 0};
            size_t rc = ZSTD_decompressStream(m_stream, &out, &none);
            if (ZSTD_isError(rc)) return failed(rc, out.pos);
            if (out.pos > 0) {
                m_frameDone = rc == 0;
                return static_cast<long>(out.pos);
            }
            if (m_input.pos == m_input.size && !m_in.ended()) {
                const char* data = nullptr;
                size_t n = 0;
                if (!m_in.fill(&data, &n)) return readFailed(0);
                m_input = ZSTD_inBuffer{data, n, 0};
            }
            if (m_input.pos == m_input.size) return m_frameDone ? 0 : damagedData(kEndsEarly, 0);
            ZSTD_outBuffer noRoom{buffer, 0, 0};
            rc = ZSTD_decompressStream(m_stream, &noRoom, &m_input);
            if (ZSTD_isError(rc)) return failed(rc, 0);
            m_frameDone = rc == 0;
        }
    }

private:
    long failed(size_t rc, size_t decoded) {
        if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        return damagedData(ZSTD_getErrorName(rc), static_cast<long>(decoded));
    }

    ZSTD_DStream* m_stream;
    ZSTD_inBuffer m_input{nullptr, 0, 0};
    bool m_frameDone = false;
};

// Collects compressed bytes and hands them to the stored sink a buffer at a time.
class CompressingSink : public ByteSink {
public:
    explicit CompressingSink(ByteSink* stored) : m_stored(stored), m_out(kOutBytes) {}

protected:
    bool ship(size_t bytes) {
        if (bytes > 0 && !m_stored->write(m_out.data(), bytes)) {
            m_error = m_stored->error();
            return false;
        }
        return true;
    }
    bool finishStored() {
        if (!m_stored->finish()) {
            m_error = m_stored->error();
            return false;
        }
        return true;
    }
    ByteSink* m_stored;
    std::vector<char> m_out;
};

class GzipSink : public CompressingSink {
public:
    explicit GzipSink(ByteSink* stored) : CompressingSink(stored) {
        m_ready = deflateInit2(&m_z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!m_ready) m_error = "cannot start gzip compression";
        resetOut();
    }
    ~GzipSink() override {
        if (m_ready) deflateEnd(&m_z);
    }
    bool write(const char* data, size_t size) override {
        while (size > 0 && m_error.empty()) {
            const size_t part = std::min<size_t>(size, UINT_MAX);
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            m_z.avail_in = static_cast<uInt>(part);
            while (m_z.avail_in > 0 && step(Z_NO_FLUSH) == Z_OK) {
            }
            data += part;
            size -= part;
        }
        return m_error.empty();
    }
    bool finish() override {
        if (!m_error.empty()) return false;
        m_z.avail_in = 0;
        int rc;
        while ((rc = step(Z_FINISH)) == Z_OK) {
        }
        if (rc != Z_STREAM_END) return false;
        return ship(m_out.size() - m_z.avail_out) && finishStored();
    }

private:
    void resetOut() {
        m_z.next_out = reinterpret_cast<Bytef*>(m_out.data());
        m_z.avail_out = static_cast<uInt>(m_out.size());
    }
    int step(int flush) {
        const int rc = deflate(&m_z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            m_error = std::string("gzip compression failed: ") + (m_z.msg ? m_z.msg : "internal error");
            return rc;
        }
        if (m_z.avail_out == 0) {
            if (!ship(m_out.size())) return Z_STREAM_ERROR;
            resetOut();
            return rc == Z_STREAM_END ? rc : Z_OK;
        }
        return rc == Z_BUF_ERROR ? Z_OK : rc;
    }

    z_stream m_z{};
    bool m_ready = false;
};

class ZstdSink : public CompressingSink {
public:
    explicit ZstdSink(ByteSink* stored) : CompressingSink(stored), m_context(ZSTD_createCCtx()) {
        if (!m_context || ZSTD_isError(ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, kZstdLevel)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(m_context, ZSTD_c_checksumFlag, 1)))
            m_error = "cannot start zstd compression";
    }
    ~ZstdSink() override { ZSTD_freeCCtx(m_context); }
    bool write(const char* data, size_t size) override {
        ZSTD_inBuffer in{data, size, 0};
        while (in.pos < in.size && m_error.empty()) step(&in, ZSTD_e_continue);
        return m_error.empty();
    }
    bool finish() override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        while (m_error.empty() && step(&in, ZSTD_e_end) != 0) {
        }
        return m_error.empty() && ship(m_used) && finishStored();
    }

private:
    // What zstd says is still to be flushed; 0 once a frame is ended.
    size_t step(ZSTD_inBuffer* in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer out{m_out.data(), m_out.size(), m_used};
        const size_t rc = ZSTD_compressStream2(m_context, &out, in, mode);
        if (ZSTD_isError(rc)) {
            m_error = std::string("zstd compression failed: ") + ZSTD_getErrorName(rc);
            return 0;
        }
        m_used = out.pos;
        if (m_used == m_out.size()) {
            if (!ship(m_used)) return 0;
            m_used = 0;
        }
        return rc;
    }

    ZSTD_CCtx* m_context;
    size_t m_used = 0;
};

} // namespace

namespace {

// A format's magic: `size` bytes that must equal `bytes` under `mask`.
struct Magic {
    Compression kind;
    const char* name;
    size_t size;
    unsigned char bytes[4];
    unsigned char mask[4];
};

constexpr Magic kMagics[] = {
    {Compression::Gzip, "gzip", 2, {0x1f, 0x8b}, {0xff, 0xff}},
    // A zstd frame (ZSTD_MAGICNUMBER, little-endian), or a skippable frame
    // (0x184D2A50 to 0x184D2A5F), which a zstd stream may start with too.
    {Compression::Zstd, "zstd", 4, {0x28, 0xb5, 0x2f, 0xfd}, {0xff, 0xff, 0xff, 0xff}},
    {Compression::Zstd, "zstd", 4, {0x50, 0x2a, 0x4d, 0x18}, {0xf0, 0xff, 0xff, 0xff}},
};

static_assert(ZSTD_MAGICNUMBER == 0xFD2FB528 && ZSTD_MAGIC_SKIPPABLE_START == 0x184D2A50 &&
                  ZSTD_MAGIC_SKIPPABLE_MASK == 0xFFFFFFF0,
              "the magic bytes above are zstd's");

bool matches(const Magic& m, const unsigned char* head, size_t size) {
    if (size < m.size) return false;
    for (size_t i = 0; i < m.size; ++i)
        if ((head[i] & m.mask[i]) != m.bytes[i]) return false;
    return true;
}

} // namespace

Compression compressionOfBytes(const unsigned char* head, size_t size) {
    for (const Magic& m : kMagics)
        if (matches(m, head, size)) return m.kind;
    return Compression::None;
}

const char* compressionName(Compression kind) {
    for (const Magic& m : kMagics)
        if (m.kind == kind) return m.name;
    return "";
}

Compression compressionOfName(const std::string& path) {
    if (endsWith(path, ".gz")) return Compression::Gzip;
    if (endsWith(path, ".zst")) return Compression::Zstd;
    return Compression::None;
}

std::unique_ptr<ByteSource> decompressingSource(Compression kind, std::unique_ptr<ByteSource> stored) {
    switch (kind) {
    case Compression::Gzip: return std::make_unique<GzipSource>(std::move(stored));
    case Compression::Zstd: return std::make_unique<ZstdSource>(std::move(stored));
    case Compression::None: break;
    }
    return stored;
}

std::unique_ptr<ByteSink> compressingSink(Compression kind, ByteSink* stored) {
    switch (kind) {
    case Compression::Gzip: return std::make_unique<GzipSink>(stored);
    case Compression::Zstd: return std::make_unique<ZstdSink>(stored);
    case Compression::None: break;
    }
    return nullptr;
}
