// DES-ECB against OpenSSL and Nettle, and the cell encrypt/decrypt paths
// against the bare cipher over the same bytes. Prints the ratios last.
#include <benchmark/benchmark.h>
#include <nettle/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "codec/des/des.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"

namespace {

// Measures DES-ECB on one 16 KiB block against two libraries, then the whole cell encrypt and
// decrypt paths against the bare cipher, and the codec stages alone. The cell benchmarks read
// g_cells, so main calls makeCells before it runs them. RatioReporter collects the times under the
// benchmarks' names, and main looks them up by the same names to print the ratios. A name changed
// at its registration must therefore be changed in the lookup too.
constexpr size_t kEcbBytes = 16 * 1024;
constexpr int kCellsPerSize = 256;  // enough that branch predictors cannot learn them
const int kCellSizes[] = {8, 24, 100};
const uint8_t kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// A bump arena over one block, reset per batch as a row buffer is per row.
struct BumpArena {
    std::vector<uint8_t> mem;
    size_t used = 0;
    explicit BumpArena(size_t bytes) : mem(bytes) {}
    uint8_t* alloc(int bytes) {
        // There is no check against the end of the block, so its size must cover a whole batch.
        // The largest here is decryption of 100-unit cells: at most 304 bytes each, so 4 * 304 + 4
        // = 1220 bytes for 256 cells, or 312,320 of the 1,048,576 bytes.
        uint8_t* p = mem.data() + used;
        used += static_cast<size_t>(bytes);
        return p;
    }
    int memConsumptionInByte(int units) const { return cellBytesFor(units); }
    void reset() { used = 0; }
};

std::vector<uint8_t> g_ecb(kEcbBytes + 64);
// Moves the start to a 64-byte boundary: an address 16 past one moves by 48, an aligned one by the
// full 64, which is why the buffer has 64 bytes to spare.
uint8_t* ecbData() { return g_ecb.data() + 64 - reinterpret_cast<uintptr_t>(g_ecb.data()) % 64; }

void BM_DesEcbOurs(benchmark::State& state) {
    DesKeySchedule ks;
    desSetKey(ks, kKey, kDesEncrypt);
    uint8_t* data = ecbData();
    for (auto _ : state) {
        // Takes a count of 8-byte blocks, here 2048, and works in place, so each turn encrypts the
        // result of the one before.
        desEcb(data, kEcbBytes / 8, ks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
}

void BM_DesEcbOpenSsl(benchmark::State& state) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A missing cipher skips this benchmark instead of ending the program. Both free functions
    // accept null, so one exit serves every way to fail.
    if (!cipher || !ctx || !EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr)) {
        state.SkipWithError("OpenSSL DES-ECB unavailable (legacy provider?)");
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        return;
    }
    // The data is whole blocks and no final call follows, so no padding is wanted.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t* data = ecbData();
    for (auto _ : state) {
        int outl = 0;
        EVP_EncryptUpdate(ctx, data, &outl, data, static_cast<int>(kEcbBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void BM_DesEcbNettle(benchmark::State& state) {
    des_ctx ctx;
    des_set_key(&ctx, kKey);
    uint8_t* data = ecbData();
    for (auto _ : state) {
        // Nettle takes the length in bytes, where desEcb takes it in blocks.
        des_encrypt(&ctx, kEcbBytes, data, data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEcbBytes));
}

// Cells of mixed text: ASCII, Latin accents, CJK and one emoji each.
struct Cells {
    std::vector<std::vector<uint8_t>> clear;     // UTF-16 units, little-endian
    std::vector<std::vector<uint8_t>> padded;    // their padded UTF-8, for bare DES
    std::vector<std::vector<uint8_t>> encrypted; // the Base64 cells
    std::vector<std::vector<uint8_t>> decoded;   // the cipher bytes, for bare DES
};

std::vector<char16_t> mixedText(int units, std::mt19937& rng) {
    static const char16_t ascii[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-";
    static const char16_t latin[] = u"éèêëàâçôûüöäßñÉÀ";
    static const char16_t cjk[] = u"中文字東京都大阪日本語漢";
    std::vector<char16_t> s;
    // The emoji starts at units - 2 at the latest, so both its surrogates fit: for 8 units, at 0
    // to 6.
    const int emojiAt = static_cast<int>(rng() % static_cast<unsigned>(units - 1));
    while (static_cast<int>(s.size()) < units) {
        if (static_cast<int>(s.size()) == emojiAt) {
            s.push_back(0xD83D);  // U+1F600
            s.push_back(0xDE00);
            continue;
        }
        const unsigned r = rng() % 100;
        // Of 100 draws about 65 give ASCII, 20 accented letters and 15 CJK. The - 1 in the index
        // ranges leaves out the NUL that ends each literal.
        if (r < 65)
            s.push_back(ascii[rng() % (sizeof ascii / 2 - 1)]);
        else if (r < 85)
            s.push_back(latin[rng() % (sizeof latin / 2 - 1)]);
        else
            s.push_back(cjk[rng() % (sizeof cjk / 2 - 1)]);
    }
    s.resize(static_cast<size_t>(units));
    return s;
}

// Read with operator[], so a size that makeCells did not fill would give an empty set of cells,
// not an error.
std::map<int, Cells> g_cells;

void makeCells() {
    // The fixed seed gives the same cells in every run, which keeps results comparable.
    std::mt19937 rng(1);
    DesKeySchedule enc;
    desSetKey(enc, kKey, kDesEncrypt);
    for (int size : kCellSizes) {
        Cells& c = g_cells[size];
        for (int i = 0; i < kCellsPerSize; ++i) {
            const std::vector<char16_t> text = mixedText(size, rng);
            std::vector<uint8_t> units(2 * text.size());
            for (size_t j = 0; j < text.size(); ++j) storeUnit(units.data() + 2 * j, text[j]);
            c.clear.push_back(units);

            std::vector<uint8_t> b(4 * size + 9);
            const size_t len = static_cast<size_t>(utf16ToUtf8(units.data(), size, b.data()) - b.data());
            // Rounds up to whole blocks: 13 bytes become 16, and 16 stay 16 with no block added.
            b.resize((len + 7) / 8 * 8, 0);
            // The vector only shrinks in the line above, so the bytes between the text's end and
            // the block's end are not zeroed by resize and need this.
            std::fill(b.begin() + static_cast<long>(len), b.end(), 0);
            c.padded.push_back(b);

            // A copy, because desEcb works in place and the padded clear bytes are needed as input
            // of their own.
            std::vector<uint8_t> cipher = b;
            desEcb(cipher.data(), cipher.size() / 8, enc);
            c.decoded.push_back(cipher);
            std::vector<uint8_t> cell(cellBytesFor(static_cast<int>(base64Units(static_cast<uint32_t>(cipher.size())))));
            writeBase64Cell(cell.data(), cipher.data(), static_cast<uint32_t>(cipher.size()));
            c.encrypted.push_back(cell);
        }
    }
}

// What the row function does to encrypt one value.
void BM_EncryptPath(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    DesKeySchedule enc;
    desSetKey(enc, kKey, kDesEncrypt);
    BumpArena out(1 << 20), scratch(1 << 20);
    for (auto _ : state) {
        out.reset();
        for (const auto& units : c.clear) {
            scratch.reset();
            uint8_t* b = scratch.alloc(4 * size + 9);
            uint8_t* e = utf16ToUtf8(units.data(), size, b);
            // Eight zero bytes cover the longest padding, 7 bytes. The text takes at most 3 bytes
            // a unit, so they fit in the 4 * size + 9 allocated.
            std::memset(e, 0, 8);
            // Same rounding as in makeCells, 13 to 16, so the path and the bare cipher handle the
            // same number of blocks.
            const size_t len = (static_cast<size_t>(e - b) + 7) & ~size_t(7);
            desEcb(b, len / 8, enc);
            benchmark::DoNotOptimize(base64ToCell(b, static_cast<uint32_t>(len), out));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

// What the row function does to decrypt one value.
void BM_DecryptPath(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    DesKeySchedule dec;
    desSetKey(dec, kKey, kDesDecrypt);
    BumpArena out(1 << 20), scratch(1 << 20);
    uint8_t flag = 0;
    for (auto _ : state) {
        out.reset();
        for (const auto& cell : c.encrypted) {
            scratch.reset();
            uint32_t v;
            const uint8_t* units = cell.data() + readCellPrefix(cell.data(), &v);
            // The cell's prefix holds the number of units plus one.
            const int n = static_cast<int>(v) - 1;
            // Four Base64 characters hold three bytes: 408 units decode to at most 306, and 8 more
            // leave room for the zero written behind them.
            uint8_t* b = scratch.alloc(3 * n / 4 + 8);
            const int m = base64FromUtf16(units, n, b);
            b[m] = 0;
            desEcb(b, (static_cast<size_t>(m) + 7) / 8, dec);
            // The text is written from o + 4 on, which leaves four bytes in front of it; the
            // cell's start is the pointer that utf8ToCell returns.
            uint8_t* o = out.alloc(4 * m + 4);
            benchmark::DoNotOptimize(utf8ToCell(b, m, o + 4, &flag));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

// The cipher alone over the bytes of the same cells, one call per cell.
void BM_BareDes(benchmark::State& state, int size, uint16_t direction) {
    Cells& c = g_cells[size];
    DesKeySchedule ks;
    desSetKey(ks, kKey, direction);
    // Direction 1 takes the cipher bytes, the other the padded clear bytes. The copy keeps the
    // in-place cipher from changing g_cells, which other benchmarks read.
    std::vector<std::vector<uint8_t>> data = direction == 1 ? c.decoded : c.padded;
    for (auto _ : state) {
        // One call for each cell keeps the cost of short calls in the figure, as the paths have it
        // too.
        for (auto& d : data) desEcb(d.data(), d.size() / 8, ks);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

// The codec stages alone, to see where the path's time beyond DES goes.
void BM_StageUtf8(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    std::vector<uint8_t> b(4 * size + 9);
    for (auto _ : state) {
        // All cells are converted into the same block, so this stage includes no arena work.
        for (const auto& units : c.clear) benchmark::DoNotOptimize(utf16ToUtf8(units.data(), size, b.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

void BM_StageBase64Cell(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    BumpArena out(1 << 20);
    for (auto _ : state) {
        out.reset();
        // Takes the cipher bytes, the same input that this step gets in the encrypt path.
        for (const auto& d : c.decoded)
            benchmark::DoNotOptimize(base64ToCell(d.data(), static_cast<uint32_t>(d.size()), out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

void BM_StageBase64Decode(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    std::vector<uint8_t> b(4 * size + 64);
    for (auto _ : state) {
        for (const auto& cell : c.encrypted) {
            uint32_t v;
            const uint8_t* units = cell.data() + readCellPrefix(cell.data(), &v);
            benchmark::DoNotOptimize(base64FromUtf16(units, static_cast<int>(v) - 1, b.data()));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

void BM_StageUtf8ToCell(benchmark::State& state, int size) {
    const Cells& c = g_cells[size];
    std::vector<uint8_t> o(8 * size + 64);
    uint8_t flag;
    for (auto _ : state) {
        // The padded clear bytes stand in for freshly decrypted ones, so the zeros at their end
        // are part of the input as in the decrypt path.
        for (const auto& d : c.padded)
            benchmark::DoNotOptimize(utf8ToCell(d.data(), static_cast<int>(d.size()), o.data() + 4, &flag));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCellsPerSize);
}

}  // namespace

int main(int argc, char** argv) {
    // DES lives in OpenSSL 3's legacy provider.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by hand stops OpenSSL from loading the default one by itself, so it has
    // to be asked for as well.
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    // Done before any benchmark runs, which keeps the making of the cells out of the measured
    // times.
    makeCells();

    constexpr int kRepetitions = 5;
    benchmark::RegisterBenchmark("des-ecb-16KiB/ours", BM_DesEcbOurs)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("des-ecb-16KiB/openssl", BM_DesEcbOpenSsl)->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark("des-ecb-16KiB/nettle", BM_DesEcbNettle)->Repetitions(kRepetitions);
    for (int size : kCellSizes) {
        const std::string s = std::to_string(size);
        benchmark::RegisterBenchmark(("encrypt-path/cells=" + s).c_str(), BM_EncryptPath, size)
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark(("des-encrypt/cells=" + s).c_str(), BM_BareDes, size, uint16_t(0))
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark(("decrypt-path/cells=" + s).c_str(), BM_DecryptPath, size)
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark(("des-decrypt/cells=" + s).c_str(), BM_BareDes, size, uint16_t(1))
            ->Repetitions(kRepetitions);
    }
    for (int size : kCellSizes) {
        const std::string s = std::to_string(size);
        // The stages are registered without repetitions, and no ratio below uses them.
        benchmark::RegisterBenchmark(("stage/utf16-to-utf8/cells=" + s).c_str(), BM_StageUtf8, size);
        benchmark::RegisterBenchmark(("stage/base64-cell/cells=" + s).c_str(), BM_StageBase64Cell, size);
        benchmark::RegisterBenchmark(("stage/base64-decode/cells=" + s).c_str(), BM_StageBase64Decode, size);
        benchmark::RegisterBenchmark(("stage/utf8-to-cell/cells=" + s).c_str(), BM_StageUtf8ToCell, size);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.ns;
    // A filter on the command line can leave benchmarks out. count comes first because t[k] would
    // insert a missing name, and a time of zero must not become a divisor.
    auto have = [&](const std::string& k) { return t.count(k) && t[k] > 0; };
    if (have("des-ecb-16KiB/ours")) {
        double best = 0;
        for (const char* peer : {"openssl", "nettle"}) {
            const std::string k = std::string("des-ecb-16KiB/") + peer;
            if (!have(k)) continue;
            // The best peer is the one with the smallest time. Ratios are peer over ours, so above
            // 1 means ours is faster: 30 against 20 gives 1.50.
            if (best == 0 || t[k] < best) best = t[k];
            std::printf("ratio des-ecb ours/%s = %.2f\n", peer, t[k] / t["des-ecb-16KiB/ours"]);
        }
        if (best > 0) std::printf("ratio des-ecb ours/best-peer = %.2f\n", best / t["des-ecb-16KiB/ours"]);
    }
    for (int size : kCellSizes) {
        const std::string s = "cells=" + std::to_string(size);
        for (const char* dir : {"encrypt", "decrypt"}) {
            const std::string path = std::string(dir) + "-path/" + s, des = std::string("des-") + dir + "/" + s;
            // Here the path's time is divided by that of the cipher alone: 120 against 100 gives
            // 1.20, so a fifth of the cipher's time is spent on top of it.
            if (have(path) && have(des))
                std::printf("ratio %s-path/des %s = %.2f\n", dir, s.c_str(), t[path] / t[des]);
        }
    }
    // Unloaded only after the last benchmark, since the OpenSSL one fetches its cipher from these
    // providers.
    if (deflt) OSSL_PROVIDER_unload(deflt);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    return 0;
}
