// AES-SIV: our batch path against OpenSSL's EVP with a keyed context copied
// for each value (the cheapest way to use EVP per value), on values like the
// parallel bench's table: names of 10 to 25 bytes, e-mail addresses of about
// 23. Values per second, both directions; prints the ratios last.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "codec/aes_siv/aes_siv.h"

namespace {

// Seals 256 names and 256 e-mail addresses once, then times AesSiv and OpenSSL over the same
// buffers in both directions. The order in main matters: the key is filled first, prepare seals
// with it and gathers the pointers, and then the benchmarks run on what prepare left in g_values.
// The reporter holds a time under each benchmark's name, and main builds the same names again
// after the run to pair the times into ratios.
constexpr size_t kValues = 256;

uint8_t g_key[64];

// in[i] and len[i] describe clear[i], sealedIn[i] and sealedLen[i] describe sealed[i], and out[i]
// points into outBuf[i]. The pointers own nothing, so the three owning vectors must stay unchanged
// once the pointers are taken.
struct Values {
    std::vector<std::string> clear;
    std::vector<std::vector<uint8_t>> sealed;
    std::vector<const uint8_t*> in, sealedIn;
    std::vector<size_t> len, sealedLen;
    std::vector<std::vector<uint8_t>> outBuf;
    std::vector<uint8_t*> out;
};

std::map<std::string, Values> g_values;

// The 256 names are drawn from 12 * 10 = 120 pairs, so some repeat. The two moduli must match the
// array sizes. Lengths count UTF-8 bytes, so "Zoë Smith" is 10.
std::vector<std::string> makeNames(std::mt19937& rng) {
    static const char* first[] = {"Anna", "Zoë", "José", "Łukasz", "Дмитрий", "Αλέξης",
                                  "美咲", "محمد", "Søren", "Chloé", "Ines", "Kenji"};
    static const char* last[] = {"Müller", "García", "Novák", "Иванова", "Παπαδόπουλος",
                                 "田中", "الحسن", "Ødegaard", "Smith", "Dubois"};
    std::vector<std::string> v;
    for (size_t i = 0; i < kValues; ++i)
        v.push_back(std::string(first[rng() % 12]) + " " + last[rng() % 10]);
    return v;
}

// The numbers run from 400000 to 853135, always six digits, so each address has 22 bytes.
std::vector<std::string> makeEmails() {
    std::vector<std::string> v;
    for (size_t i = 0; i < kValues; ++i) v.push_back("user" + std::to_string(400000 + i * 1777) + "@example.org");
    return v;
}

// Call it once for a kind: clear is replaced, but the other vectors are appended to.
void prepare(const std::string& kind, std::vector<std::string> clear) {
    AesSiv siv;
    siv.setKey(g_key, sizeof g_key);
    Values& v = g_values[kind];
    v.clear = std::move(clear);
    for (const std::string& s : v.clear) {
        std::vector<uint8_t> sealed(s.size() + kSivIvBytes);
        siv.encrypt(reinterpret_cast<const uint8_t*>(s.data()), s.size(), sealed.data());
        v.sealed.push_back(sealed);
        // An output buffer of the sealed size fits both directions, since decryption writes less.
        v.outBuf.emplace_back(sealed.size());
    }
    for (size_t i = 0; i < kValues; ++i) {
        v.in.push_back(reinterpret_cast<const uint8_t*>(v.clear[i].data()));
        v.len.push_back(v.clear[i].size());
        v.sealedIn.push_back(v.sealed[i].data());
        v.sealedLen.push_back(v.sealed[i].size());
        v.out.push_back(v.outBuf[i].data());
    }
}

void BM_Ours(benchmark::State& state, const std::string& kind, bool seal) {
    Values& v = g_values[kind];
    AesSiv siv;
    // Keying happens before the timed loop, so its cost is not in the figures.
    if (!siv.setKey(g_key, sizeof g_key, nullptr, 0, SivEngine::AesNi)) {
        state.SkipWithError("no AES-NI on this processor");
        return;
    }
    uint8_t ok[kValues];
    for (auto _ : state) {
        if (seal)
            siv.encryptBatch(kValues, v.in.data(), v.len.data(), v.out.data(), ok);
        else if (siv.decryptBatch(kValues, v.sealedIn.data(), v.sealedLen.data(), v.out.data(), ok) != kValues)
            state.SkipWithError("a value did not authenticate");
        // Makes the compiler assume the outputs are read, so it cannot drop the writes to them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

void BM_OpenSsl(benchmark::State& state, const std::string& kind, bool seal) {
    Values& v = g_values[kind];
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr);
    EVP_CIPHER_CTX* keyed = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* work = EVP_CIPHER_CTX_new();
    const bool ready = cipher && keyed && work &&
                       (seal ? EVP_EncryptInit_ex2(keyed, cipher, g_key, nullptr, nullptr)
                             : EVP_DecryptInit_ex2(keyed, cipher, g_key, nullptr, nullptr));
    if (!ready) state.SkipWithError("OpenSSL AES-256-SIV unavailable");
    for (auto _ : state) {
        if (!ready) break;
        for (size_t i = 0; i < kValues; ++i) {
            int outl = 0, last = 0;
            // The copy overwrites whatever the last value left in work, while keyed stays as it
            // was initialised.
            bool ok = EVP_CIPHER_CTX_copy(work, keyed);
            if (seal) {
                // The ciphertext goes 16 bytes in, leaving room for the tag in front. The tag can
                // be fetched only after the final call.
                ok = ok && EVP_EncryptUpdate(work, v.out[i] + 16, &outl, v.in[i], static_cast<int>(v.len[i])) &&
                     EVP_EncryptFinal_ex(work, v.out[i] + 16 + outl, &last) &&
                     EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_GET_TAG, 16, v.out[i]);
            } else {
                // The expected tag must be set before the ciphertext is given. The sealed values
                // come from AesSiv, so success here also shows that both sides agree on the
                // layout.
                ok = ok &&
                     EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(v.sealedIn[i])) &&
                     EVP_DecryptUpdate(work, v.out[i], &outl, v.sealedIn[i] + 16,
                                       static_cast<int>(v.sealedLen[i] - 16)) &&
                     EVP_DecryptFinal_ex(work, v.out[i] + outl, &last);
            }
            if (!ok) state.SkipWithError("OpenSSL failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
    // These free functions accept null, so the path where setup failed ends here too.
    EVP_CIPHER_CTX_free(work);
    EVP_CIPHER_CTX_free(keyed);
    EVP_CIPHER_free(cipher);
}

} // namespace

int main(int argc, char** argv) {
    // The cast keeps the low byte, as i * 37 outgrows a byte from i = 7 (259) on.
    for (size_t i = 0; i < sizeof g_key; ++i) g_key[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
    std::mt19937 rng(1);
    prepare("names", makeNames(rng));
    prepare("emails", makeEmails());

    const char* kinds[] = {"names", "emails"};
    const char* dirs[] = {"encrypt", "decrypt"};
    constexpr int kRepetitions = 5;
    for (const char* kind : kinds)
        for (const char* dir : dirs) {
            const bool seal = dir[0] == 'e';
            const std::string base = std::string("aes-siv-") + dir + "/" + kind;
            benchmark::RegisterBenchmark((base + "/ours").c_str(), BM_Ours, std::string(kind), seal)
                ->Repetitions(kRepetitions);
            benchmark::RegisterBenchmark((base + "/openssl").c_str(), BM_OpenSsl, std::string(kind), seal)
                ->Repetitions(kRepetitions);
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.ns;
    double worst = 0;
    for (const char* kind : kinds)
        for (const char* dir : dirs) {
            const std::string base = std::string("aes-siv-") + dir + "/" + kind;
            const std::string ours = base + "/ours", theirs = base + "/openssl";
            // A filter on the command line can leave out either side. The last test keeps the
            // division below from a zero time.
            if (!t.count(ours) || !t.count(theirs) || t[ours] <= 0) continue;
            // Time over time, so above 1 means ours is faster: 51200 ns against 25600 ns gives
            // 2.00.
            const double r = t[theirs] / t[ours];
            // Values per nanosecond times 1000 is millions per second: 256 values in 25600 ns are
            // 10.0 M values/s.
            std::printf("ratio aes-siv-%s/%s ours/openssl = %.2f (%.1f M values/s against %.2f)\n", dir, kind, r,
                        kValues * 1e3 / t[ours], kValues * 1e3 / t[theirs]);
            if (worst == 0 || r < worst) worst = r;
        }
    // The least of the four: the figure the target is held to.
    if (worst > 0) std::printf("ratio aes-siv ours/openssl = %.2f\n", worst);
    return 0;
}
