// Our AES-SIV engines against OpenSSL's EVP on arbitrary keys, associated
// data and values: the same V || C for every value, the clear text back
// from both, a value with one bit changed refused by both, and arbitrary
// bytes taken as a value treated alike.
//
// Input: a byte of flags (bit 0: a 32-byte key, else 64; bits 1-2: how many
// components of associated data), the key, each component as a length byte
// and its bytes, then up to 24 values, each a length byte and its bytes.
#include <cstring>
#include <vector>

#include "check.h"
#include "codec/aes_siv/aes_siv.h"
#include "tests/codec/siv_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    Bytes bytes(size_t n) {
        if (n > left) n = left;
        Bytes b(p, p + n);
        p += n;
        left -= n;
        return b;
    }
};

// Runs the values through one batch call; out[i] sized for the direction.
std::vector<Bytes> batch(const AesSiv& siv, bool seal, const std::vector<Bytes>& in, std::vector<uint8_t>& ok) {
    std::vector<Bytes> out;
    std::vector<const uint8_t*> inp;
    std::vector<uint8_t*> outp;
    std::vector<size_t> len;
    for (const Bytes& v : in) {
        const size_t n = seal ? v.size() + kSivIvBytes : (v.size() < kSivIvBytes ? 0 : v.size() - kSivIvBytes);
        out.emplace_back(n, 0xEE);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        inp.push_back(in[i].data());
        outp.push_back(out[i].data());
        len.push_back(in[i].size());
    }
    ok.assign(in.size(), 0xCC);
    if (seal)
        siv.encryptBatch(in.size(), inp.data(), len.data(), outp.data(), ok.data());
    else
        siv.decryptBatch(in.size(), inp.data(), len.data(), outp.data(), ok.data());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const uint8_t flags = r.byte();
    const size_t keyBytes = flags & 1 ? 32 : 64;
    Bytes key = r.bytes(keyBytes);
    key.resize(keyBytes, 0);
    SivComponents ad((flags >> 1) & 3);
    for (Bytes& a : ad) a = r.bytes(r.byte());
    std::vector<Bytes> clear;
    while (r.left && clear.size() < 24) clear.push_back(r.bytes(r.byte()));

    std::vector<SivBytes> views;
    for (const Bytes& a : ad) views.push_back(SivBytes{a.data(), a.size()});
    AesSiv ours, ossl;
    FUZZ_CHECK(ours.setKey(key.data(), keyBytes, views.data(), views.size()));
    FUZZ_CHECK(ossl.setKey(key.data(), keyBytes, views.data(), views.size(), SivEngine::OpenSsl));
    const ReferenceSiv ref(key.data(), keyBytes, ad);

    std::vector<uint8_t> ok, ok2;
    const std::vector<Bytes> sealed = batch(ours, true, clear, ok);
    const std::vector<Bytes> sealed2 = batch(ossl, true, clear, ok2);
    for (size_t i = 0; i < clear.size(); ++i) {
        FUZZ_CHECK(ok[i] == 1 && ok2[i] == 1);
        FUZZ_CHECK(sealed[i] == sealed2[i]);
        if (!clear[i].empty()) FUZZ_CHECK(sealed[i] == ref.seal(clear[i].data(), clear[i].size()));
    }
    if (!clear.empty()) {
        Bytes one(clear[0].size() + kSivIvBytes);
        FUZZ_CHECK(ours.encrypt(clear[0].data(), clear[0].size(), one.data()) && one == sealed[0]);
    }

    for (const AesSiv* siv : {&ours, &ossl}) {
        FUZZ_CHECK(batch(*siv, false, sealed, ok) == clear);
        for (uint8_t f : ok) FUZZ_CHECK(f == 1);
    }

    // One bit changed in each value, where the flags and the index say.
    std::vector<Bytes> changed = sealed;
    for (size_t i = 0; i < changed.size(); ++i) {
        const size_t bit = (flags * 131u + i * 977u) % (8 * changed[i].size());
        changed[i][bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    for (const AesSiv* siv : {&ours, &ossl}) {
        const std::vector<Bytes> out = batch(*siv, false, changed, ok);
        for (size_t i = 0; i < out.size(); ++i) {
            FUZZ_CHECK(ok[i] == 0);
            FUZZ_CHECK(out[i] == Bytes(out[i].size(), 0));
        }
    }

    // The clear texts taken as values: both engines say the same of each.
    const std::vector<Bytes> a = batch(ours, false, clear, ok);
    const std::vector<Bytes> b = batch(ossl, false, clear, ok2);
    FUZZ_CHECK(ok == ok2 && a == b);
    for (size_t i = 0; i < clear.size(); ++i) {
        if (clear[i].size() <= kSivIvBytes) continue;
        Bytes theirs;
        FUZZ_CHECK(ref.open(clear[i].data(), clear[i].size(), &theirs) == (ok[i] == 1));
    }
    return 0;
}
