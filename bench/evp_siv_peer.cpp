// The AES-SIV job of the benchmark tables written straight on OpenSSL 3's
// EVP: the columns name and email encrypted (no associated data) into the
// Base64 of V || C, then their prefix (3 UTF-16 code units) and length
// (UTF-16 code units) columns in the action's order, last named first. Each
// thread keys one context and copies it for each value (EVP's cheapest way
// per value), in a library context of its own: with one cipher object for
// all threads, the reference counts that each copy takes and drops make the
// threads wait on each other. Chunks of records are taken in turn and written
// in order to a new file, made durable as `pelorium run -o` makes its output.
//
//   evp_siv_peer [--threads N] KEY_FILE IN OUT
//
// Records end with '\n', fields are split at ','; a quote stops the job (the
// benchmark tables have none). Empty values stay empty, without prefix and
// length.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Maps the input, finds the two columns in its header, writes the extended header, and lets a team
// of threads turn the body into output. Each thread takes the next chunk under chunkCut, formats
// it into a buffer of its own without a lock, and then waits until nextToWrite reaches its chunk's
// index before it writes. The first failure is kept in the Job and wakes every waiting thread, so
// that all of them stop. main joins the team before it syncs the file, reports an error or unmaps
// the input.
constexpr size_t kChunk = 4 << 20;
constexpr size_t kTag = 16;
// Counted in UTF-16 units, not bytes or characters.
constexpr int kPrefixUnits = 3;

// main sets the input, key, cipher name and output descriptor before any thread starts, and the
// threads only read them, so they need no lock. chunkCut guards the cutting of chunks; turn guards
// nextToWrite and error.
struct Job {
    const char* data = nullptr;
    size_t size = 0;
    size_t bodyStart = 0;
    size_t nameAt = 0, emailAt = 0;  // field indexes
    std::vector<unsigned char> key;
    const char* cipherName = nullptr;
    int out = -1;

    std::atomic<size_t> nextStart{0};  // the next chunk's first byte
    // Changed together with nextStart under chunkCut, so the indexes follow the order of the
    // chunks in the input.
    std::atomic<size_t> taken{0};      // chunks handed out
    std::mutex turn;
    std::condition_variable written;
    size_t nextToWrite = 0;
    // Atomic because the cutting step reads it while holding chunkCut, not turn.
    std::atomic<bool> failed{false};
    std::string error;
    std::mutex chunkCut;
};

// exchange returns the old value, so only the first reason is stored. The flag is set under turn
// so that a thread about to wait cannot miss the wake-up. The caller must not hold turn.
void fail(Job& job, const std::string& why) {
    std::lock_guard<std::mutex> lock(job.turn);
    if (!job.failed.exchange(true)) job.error = why;
    job.written.notify_all();
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. On false,
// errno still holds the reason for the caller.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Expects valid UTF-8. Each byte that is not a continuation byte counts one, and a four-byte lead
// counts one more for its surrogate pair: "Zoë" has 4 bytes and 3 units.
size_t utf16Units(std::string_view v) {
    size_t units = 0;
    for (unsigned char c : v) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    return units;
}

// Takes whole characters while they fit in three units. "Zoë Smith" gives "Zoë" (4 bytes); two
// letters followed by a four-byte character give just the letters, as 2 + 2 exceeds 3.
std::string_view prefixOf(std::string_view v) {
    int units = 0;
    size_t i = 0;
    while (i < v.size()) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const int u = len == 4 ? 2 : 1;
        if (units + u > kPrefixUnits) break;
        units += u;
        i += len;
    }
    // A sequence cut off at the end of the value can push i past it, hence the min.
    return v.substr(0, std::min(i, v.size()));
}

// One object serves one thread, since seal reuses m_work and m_sealed. It frees its raw handles
// itself, so it must not be copied. Check ok() before calling seal.
class Sealer {
public:
    explicit Sealer(const Job& job)
        : m_library(OSSL_LIB_CTX_new()), m_keyed(EVP_CIPHER_CTX_new()), m_work(EVP_CIPHER_CTX_new()) {
        m_cipher = m_library ? EVP_CIPHER_fetch(m_library, job.cipherName, nullptr) : nullptr;
        // The cipher decides how many key bytes are read, so its name must fit the key's size, as
        // main sees to.
        m_ok = m_cipher && m_keyed && m_work &&
               EVP_EncryptInit_ex2(m_keyed, m_cipher, job.key.data(), nullptr, nullptr);
    }
    ~Sealer() {
        // The contexts and the cipher belong to the library context, so that one goes last.
        // Handles that were never made are null, which these calls accept.
        EVP_CIPHER_CTX_free(m_work);
        EVP_CIPHER_CTX_free(m_keyed);
        EVP_CIPHER_free(m_cipher);
        OSSL_LIB_CTX_free(m_library);
    }
    bool ok() const { return m_ok; }

    // Appends the Base64 of V || C of value to out.
    bool seal(std::string_view value, std::string& out) {
        m_sealed.resize(kTag + value.size() + 16);
        int outl = 0, last = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(value.data());
        // The ciphertext is written behind room for the tag, and the tag is put in front once the
        // final call has run, so V || C needs no moving.
        if (!EVP_CIPHER_CTX_copy(m_work, m_keyed) ||
            !EVP_EncryptUpdate(m_work, m_sealed.data() + kTag, &outl, in, static_cast<int>(value.size())) ||
            !EVP_EncryptFinal_ex(m_work, m_sealed.data() + kTag + outl, &last) ||
            !EVP_CIPHER_CTX_ctrl(m_work, EVP_CTRL_AEAD_GET_TAG, kTag, m_sealed.data()))
            return false;
        const size_t n = kTag + static_cast<size_t>(outl + last);
        const size_t at = out.size();
        // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
        // adds. A 22-byte value gives n = 38, so 13 groups, 52 characters and 1.
        out.resize(at + 4 * ((n + 2) / 3) + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[at]), m_sealed.data(),
                                            static_cast<int>(n));
        // Drops the NUL again.
        out.resize(at + static_cast<size_t>(written));
        return true;
    }

private:
    OSSL_LIB_CTX* m_library;
    EVP_CIPHER* m_cipher = nullptr;
    EVP_CIPHER_CTX* m_keyed;
    EVP_CIPHER_CTX* m_work;
    std::vector<unsigned char> m_sealed;
    bool m_ok = false;
};

// Formats the records of [begin, end) into out; false with a reason on a quote
// or a cipher failure.
bool formatChunk(Job& job, Sealer& sealer, size_t begin, size_t end, std::string& out, std::string& why) {
    // The views point into the mapped input, so no field is copied before it is written out.
    std::vector<std::string_view> fields;
    const char* p = job.data + begin;
    const char* const stop = job.data + end;
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(stop - p));
        const char* recordEnd = nl ? static_cast<const char*>(nl) : stop;
        std::string_view record(p, static_cast<size_t>(recordEnd - p));
        p = nl ? recordEnd + 1 : stop;
        std::string_view lineEnd = nl ? "\n" : "";
        // The '\r' moves into the line end; otherwise it would be sealed or counted as part of the
        // last field.
        if (!record.empty() && record.back() == '\r') {
            record.remove_suffix(1);
            lineEnd = nl ? "\r\n" : "\r";
        }
        if (record.find('"') != std::string_view::npos) {
            why = "a quoted field (not handled)";
            return false;
        }
        fields.clear();
        size_t from = 0;
        // An empty record still gives one empty field, and "a,,b" gives three.
        for (;;) {
            const size_t comma = record.find(',', from);
            fields.push_back(record.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        // A record too short to have the column counts as having an empty value, and the four new
        // cells are still appended.
        const std::string_view name = job.nameAt < fields.size() ? fields[job.nameAt] : std::string_view();
        const std::string_view email = job.emailAt < fields.size() ? fields[job.emailAt] : std::string_view();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ',';
            if ((i == job.nameAt || i == job.emailAt) && !fields[i].empty()) {
                if (!sealer.seal(fields[i], out)) {
                    why = "EVP AES-SIV failed";
                    return false;
                }
            } else {
                out += fields[i];
            }
        }
        out += ',';
        out += prefixOf(email);
        out += ',';
        out += prefixOf(name);
        out += ',';
        // An empty value leaves the cell empty instead of writing 0.
        if (!email.empty()) out += std::to_string(utf16Units(email));
        out += ',';
        if (!name.empty()) out += std::to_string(utf16Units(name));
        out += lineEnd;
    }
    return true;
}

void work(Job& job) {
    Sealer sealer(job);
    if (!sealer.ok()) {
        fail(job, "cannot key EVP AES-SIV");
        return;
    }
    std::string out;
    // clear() keeps the capacity, so the 12 MiB buffer is reused from chunk to chunk.
    out.reserve(kChunk * 3);
    std::string why;
    for (;;) {
        size_t begin, end, index;
        {
            // Chunks are cut in order, at record ends, as they are taken.
            std::lock_guard<std::mutex> lock(job.chunkCut);
            begin = job.nextStart;
            if (begin >= job.size || job.failed) return;
            end = std::min(job.size, begin + kChunk);
            // Stretches the chunk to the end of the record that holds the byte at end. With a
            // newline at offset 4194310, a first chunk starting at 0 would end at 4194311, where
            // the next one begins.
            if (end < job.size) {
                const void* nl = std::memchr(job.data + end, '\n', job.size - end);
                end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - job.data) + 1 : job.size;
            }
            job.nextStart = end;
            index = job.taken++;
        }
        out.clear();
        if (!formatChunk(job, sealer, begin, end, out, why)) {
            fail(job, why);
            return;
        }
        std::unique_lock<std::mutex> lock(job.turn);
        // The test of failed matters: if an earlier chunk fails, nextToWrite never reaches this
        // index and the wait would not end.
        job.written.wait(lock, [&] { return job.nextToWrite == index || job.failed; });
        if (job.failed) return;
        // Only the thread whose index equals nextToWrite gets here, so the write needs no lock.
        // fail() takes turn itself and would deadlock if it were still held.
        lock.unlock();
        if (!writeAll(job.out, out.data(), out.size())) {
            fail(job, std::string("cannot write: ") + std::strerror(errno));
            return;
        }
        lock.lock();
        ++job.nextToWrite;
        // Wakes all, since the thread holding the next index may be any of those waiting.
        job.written.notify_all();
    }
}

int usage() {
    std::fprintf(stderr, "usage: evp_siv_peer [--threads N] KEY_FILE IN OUT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    cpu_set_t cpus;
    // Counts the processors this process may run on, which can be fewer than the machine has.
    unsigned threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // *end rejects trailing characters as in "4x"; an empty argument parses as 0 and fails
            // the range test.
            if (*end || n < 1 || n > 1024) return usage();
            threads = static_cast<unsigned>(n);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 3) return usage();

    Job job;
    {
        FILE* k = std::fopen(files[0], "rb");
        if (!k) {
            std::fprintf(stderr, "evp_siv_peer: %s: %s\n", files[0], std::strerror(errno));
            return 1;
        }
        // One byte more than the longest key, so a longer file reads as 65 and is refused instead
        // of being cut to 64.
        unsigned char buf[65];
        const size_t n = std::fread(buf, 1, sizeof buf, k);
        std::fclose(k);
        if (n != 32 && n != 64) {
            std::fprintf(stderr, "evp_siv_peer: %s: an AES-SIV key has 32 or 64 bytes\n", files[0]);
            return 1;
        }
        job.key.assign(buf, buf + n);
        OPENSSL_cleanse(buf, sizeof buf);
    }
    // SIV splits its key into two AES keys, so 64 bytes make two of 32.
    job.cipherName = job.key.size() == 64 ? "AES-256-SIV" : "AES-128-SIV";

    const int in = ::open(files[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || st.st_size == 0) {
        std::fprintf(stderr, "evp_siv_peer: %s: %s\n", files[1], in < 0 ? std::strerror(errno) : "empty");
        return 1;
    }
    job.size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, job.size, PROT_READ, MAP_PRIVATE, in, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "evp_siv_peer: %s: %s\n", files[1], std::strerror(errno));
        return 1;
    }
    ::madvise(map, job.size, MADV_SEQUENTIAL);
    job.data = static_cast<const char*>(map);

    // The header: where name and email are, and the names of the new columns.
    const void* nl = std::memchr(job.data, '\n', job.size);
    const size_t headerEnd = nl ? static_cast<size_t>(static_cast<const char*>(nl) - job.data) : job.size;
    std::string_view header(job.data, headerEnd);
    std::string_view lineEnd = nl ? "\n" : "";
    if (!header.empty() && header.back() == '\r') {
        header.remove_suffix(1);
        lineEnd = "\r\n";
    }
    // SIZE_MAX marks a column not found yet, as no field can have that index.
    job.nameAt = job.emailAt = SIZE_MAX;
    for (size_t i = 0, from = 0;; ++i) {
        const size_t comma = header.find(',', from);
        const std::string_view f = header.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        // The loop does not stop at a match, so with duplicate names the last column is used.
        if (f == "name") job.nameAt = i;
        if (f == "email") job.emailAt = i;
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (job.nameAt == SIZE_MAX || job.emailAt == SIZE_MAX) {
        std::fprintf(stderr, "evp_siv_peer: %s: no columns name and email\n", files[1]);
        return 1;
    }
    job.bodyStart = nl ? headerEnd + 1 : job.size;
    // Workers start behind the header. Without a newline there is no body, and they return at
    // once.
    job.nextStart = job.bodyStart;

    // O_EXCL makes the open fail when the file exists, so nothing is overwritten.
    job.out = ::open(files[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (job.out < 0) {
        std::fprintf(stderr, "evp_siv_peer: %s: %s\n", files[2], std::strerror(errno));
        return 1;
    }
    std::string head(header);
    head += ",Prefix_email,Prefix_name,Length_email,Length_name";
    head += lineEnd;
    // Written before any thread starts, so the header comes first without taking a turn.
    bool ok = writeAll(job.out, head.data(), head.size());

    if (ok) {
        std::vector<std::thread> team;
        // Starts from 1 because the main thread works as well.
        for (unsigned k = 1; k < threads; ++k) team.emplace_back(work, std::ref(job));
        work(job);
        for (std::thread& t : team) t.join();
    }
    if (!ok) job.error = std::string("cannot write: ") + std::strerror(errno);
    // Syncs only a complete output; a failed sync counts as a failure of the job.
    ok = ok && !job.failed && ::fdatasync(job.out) == 0;
    if (!ok && job.error.empty()) job.error = std::string("cannot write: ") + std::strerror(errno);
    ::close(job.out);
    ::munmap(map, job.size);
    ::close(in);
    // The threads have been joined, so nothing reads the key any more.
    OPENSSL_cleanse(job.key.data(), job.key.size());
    if (!ok) {
        std::fprintf(stderr, "evp_siv_peer: %s\n", job.error.c_str());
        return 1;
    }
    return 0;
}
