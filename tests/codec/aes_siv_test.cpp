#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/aes_siv/aes_siv.h"
#include "hex.h"
#include "siv_reference.h"
#include "vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vectors::readVectors;
using vectors::Vector;

const SivEngine kEngines[] = {SivEngine::AesNi, SivEngine::OpenSsl};

const char* name(SivEngine e) { return e == SivEngine::AesNi ? "AES-NI" : "OpenSSL"; }

bool available(SivEngine e) { return e != SivEngine::AesNi || sivNiSupported(); }

std::vector<SivBytes> views(const SivComponents& ad) {
    std::vector<SivBytes> v;
    for (const Bytes& a : ad) v.push_back(SivBytes{a.data(), a.size()});
    return v;
}

// An AesSiv keyed with key and ad on one engine.
struct Keyed {
    AesSiv siv;
    Keyed(const Bytes& key, const SivComponents& ad, SivEngine engine) {
        const std::vector<SivBytes> v = views(ad);
        EXPECT_TRUE(siv.setKey(key.data(), key.size(), v.data(), v.size(), engine)) << name(engine);
    }
    Bytes seal(const Bytes& p) const {
        Bytes out(p.size() + kSivIvBytes);
        EXPECT_TRUE(siv.encrypt(p.data(), p.size(), out.data()));
        return out;
    }
    // The clear text, or nullopt-like: ok false and the output as left.
    Bytes open(const Bytes& c, bool* ok) const {
        Bytes out(c.size() < kSivIvBytes ? 0 : c.size() - kSivIvBytes, 0xEE);
        *ok = siv.decrypt(c.data(), c.size(), out.data());
        return out;
    }
};

// Many values in one batch call, as the row path makes it.
struct Batch {
    std::vector<Bytes> in, out;
    std::vector<uint8_t> ok;

    Batch(const std::vector<Bytes>& values, bool seal) : in(values) {
        for (const Bytes& v : in) {
            const size_t n = seal ? v.size() + kSivIvBytes : (v.size() < kSivIvBytes ? 0 : v.size() - kSivIvBytes);
            out.emplace_back(n, 0xEE);
        }
        ok.assign(in.size(), 0xCC);
    }
    size_t seal(const AesSiv& s) {
        wire();
        return s.encryptBatch(in.size(), inp.data(), len.data(), outp.data(), ok.data());
    }
    size_t open(const AesSiv& s) {
        wire();
        return s.decryptBatch(in.size(), inp.data(), len.data(), outp.data(), ok.data());
    }

private:
    void wire() {
        inp.clear();
        outp.clear();
        len.clear();
        for (size_t i = 0; i < in.size(); ++i) {
            inp.push_back(in[i].data());
            outp.push_back(out[i].data());
            len.push_back(in[i].size());
        }
    }
    std::vector<const uint8_t*> inp;
    std::vector<uint8_t*> outp;
    std::vector<size_t> len;
};

Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Lengths around the block edges first, then anything up to 400 bytes.
size_t randomLength(std::mt19937& rng) {
    static const size_t edges[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 255, 256, 257};
    if (rng() % 3 == 0) return edges[rng() % (sizeof edges / sizeof edges[0])];
    return rng() % 401;
}

// ---------------------------------------------------------------- known answers

TEST(AesSiv, KnownAnswers) {
    const std::vector<Vector> vectors = readVectors(PELORIUM_CODEC_DATA "/aes_siv.vec");
    ASSERT_EQ(vectors.size(), 3u);
    for (const Vector& v : vectors) {
        for (SivEngine e : kEngines) {
            if (!available(e)) continue;
            SCOPED_TRACE(v.where + " " + name(e));
            Keyed k(v.key, v.ad, e);
            EXPECT_EQ(toHex(k.seal(v.in)), toHex(v.out));
            bool ok = false;
            EXPECT_EQ(toHex(k.open(v.out, &ok)), toHex(v.in));
            EXPECT_TRUE(ok);
            // Every single bit of the value is covered.
            for (size_t bit = 0; bit < 8 * v.out.size(); ++bit) {
                Bytes changed = v.out;
                changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                const Bytes got = k.open(changed, &ok);
                EXPECT_FALSE(ok) << "bit " << bit;
                EXPECT_EQ(got, Bytes(got.size(), 0)) << "bit " << bit;
            }
        }
    }
}

// ---------------------------------------------------------------- against OpenSSL

// The associated data of a random case: none, one empty component, one of
// any length (a column's name) or, now and then, several.
SivComponents randomAd(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: return {};
    case 1: return {Bytes{}};
    case 2: return {randomBytes(rng, rng() % 300)};
    default: return {randomBytes(rng, rng() % 40), randomBytes(rng, 16), randomBytes(rng, rng() % 70)};
    }
}

TEST(AesSiv, MatchesOpenSslOnRandomValues) {
    std::mt19937 rng(5297);
    for (int round = 0; round < 48; ++round) {
        const Bytes key = randomBytes(rng, round % 2 ? 32 : 64);
        const SivComponents ad = randomAd(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", key " + toHex(key));
        const ReferenceSiv ref(key.data(), key.size(), ad);
        const Keyed ours(key, ad, sivNiSupported() ? SivEngine::AesNi : SivEngine::OpenSsl);
        const Keyed ossl(key, ad, SivEngine::OpenSsl);

        std::vector<Bytes> clear;
        const size_t count = 1 + rng() % 300; // across the groups of 128 too
        for (size_t i = 0; i < count; ++i) clear.push_back(randomBytes(rng, randomLength(rng)));
        Batch sealed(clear, true);
        ASSERT_EQ(sealed.seal(ours.siv), count);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("value " + std::to_string(i) + " of " + std::to_string(clear[i].size()) + " bytes");
            ASSERT_EQ(sealed.ok[i], 1);
            // EVP takes no empty clear text: there the two engines agree.
            const Bytes expected = clear[i].empty() ? ossl.seal(clear[i]) : ref.seal(clear[i].data(), clear[i].size());
            ASSERT_EQ(toHex(sealed.out[i]), toHex(expected));
            ASSERT_EQ(toHex(ours.seal(clear[i])), toHex(expected));
        }
        for (const Keyed* k : {&ours, &ossl}) {
            Batch opened(sealed.out, false);
            EXPECT_EQ(opened.open(k->siv), count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(opened.ok[i], 1) << i;
                ASSERT_EQ(opened.out[i], clear[i]) << i;
            }
        }
    }
}

// The counter is V with bits 31 and 63 cleared, counted up as one 128-bit
// number. Values whose V sits at the edges of those bits show both.
class Aes {
public:
    explicit Aes(const Bytes& key) {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, key.size() == 32 ? "AES-256-ECB" : "AES-128-ECB", nullptr);
        enc_ = EVP_CIPHER_CTX_new();
        dec_ = EVP_CIPHER_CTX_new();
        EXPECT_TRUE(EVP_EncryptInit_ex2(enc_, c, key.data(), nullptr, nullptr));
        EXPECT_TRUE(EVP_DecryptInit_ex2(dec_, c, key.data(), nullptr, nullptr));
        EVP_CIPHER_CTX_set_padding(enc_, 0);
        EVP_CIPHER_CTX_set_padding(dec_, 0);
        EVP_CIPHER_free(c);
    }
    ~Aes() {
        EVP_CIPHER_CTX_free(enc_);
        EVP_CIPHER_CTX_free(dec_);
    }
    Bytes encrypt(const Bytes& b) const { return run(enc_, b); }
    Bytes decrypt(const Bytes& b) const { return run(dec_, b); }

private:
    static Bytes run(EVP_CIPHER_CTX* ctx, const Bytes& b) {
        Bytes out(16);
        int outl = 0;
        EXPECT_TRUE(EVP_CipherUpdate(ctx, out.data(), &outl, b.data(), 16));
        return out;
    }
    EVP_CIPHER_CTX* enc_;
    EVP_CIPHER_CTX* dec_;
};

Bytes xorOf(Bytes a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

Bytes doubled(Bytes b) {
    sivDouble(b.data());
    return b;
}

// A clear text of `blocks` whole blocks whose V (no associated data) is v:
// CMAC runs backwards through its last block under a known key.
Bytes clearTextWithV(const Bytes& key, const Bytes& v, size_t blocks, std::mt19937& rng) {
    const Aes mac(Bytes(key.begin(), key.begin() + static_cast<long>(key.size() / 2)));
    const Bytes k1 = doubled(mac.encrypt(Bytes(16, 0)));
    const Bytes d = mac.encrypt(k1); // CMAC(<zero>)
    Bytes clear = randomBytes(rng, 16 * (blocks - 1));
    Bytes x(16, 0);
    for (size_t b = 0; b + 1 < blocks; ++b)
        x = mac.encrypt(xorOf(x, Bytes(clear.begin() + static_cast<long>(16 * b), clear.begin() + static_cast<long>(16 * b + 16))));
    // V = E(x ^ T_last ^ K1) with T_last = P_last ^ D.
    const Bytes last = xorOf(xorOf(xorOf(mac.decrypt(v), x), k1), d);
    clear.insert(clear.end(), last.begin(), last.end());
    return clear;
}

TEST(AesSiv, CounterAtTheEdgesOfTheClearedBits) {
    const char* ivs[] = {
        "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000",
        "ffffffffffffffff7fffffff7fffffff", "ffffffffffffffffffffffff7fffffff",
        "ffffffffffffffff7fffffffffffffff", "fffffffffffffffffffffffffffffffe",
        "0123456789abcdef80000000fffffffd",
    };
    std::mt19937 rng(31);
    for (size_t keyBytes : {32, 64}) {
        const Bytes key = randomBytes(rng, keyBytes);
        const ReferenceSiv ref(key.data(), key.size(), {});
        for (const char* iv : ivs) {
            const Bytes v = fromHex(iv);
            const Bytes clear = clearTextWithV(key, v, 4, rng);
            SCOPED_TRACE(std::string(iv) + " key " + std::to_string(keyBytes));
            const Bytes expected = ref.seal(clear.data(), clear.size());
            ASSERT_EQ(toHex(expected.data(), 16), toHex(v));
            for (SivEngine e : kEngines) {
                if (!available(e)) continue;
                const Keyed k(key, {}, e);
                EXPECT_EQ(toHex(k.seal(clear)), toHex(expected)) << name(e);
            }
        }
    }
}

// ---------------------------------------------------------------- failures

TEST(AesSiv, ChangedValuesFailAndLeaveTheirNeighboursAlone) {
    std::mt19937 rng(7);
    const Bytes key = randomBytes(rng, 64);
    const SivComponents ad = {Bytes{'e', 'm', 'a', 'i', 'l'}};
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        SCOPED_TRACE(name(e));
        const Keyed k(key, ad, e);
        const Bytes aClear = {'a', 'n', 'n', 'a', '@', 'x', '.', 'o', 'r', 'g'};
        const Bytes a = k.seal(aClear);
        const Bytes b = k.seal(randomBytes(rng, 40));
        const Bytes empty = k.seal(Bytes{});
        struct Change {
            const char* what;
            Bytes value;
        };
        auto flip = [](Bytes v, size_t at, uint8_t mask) {
            v[at] ^= mask;
            return v;
        };
        Bytes bWithAsV = b;
        std::copy(a.begin(), a.begin() + 16, bWithAsV.begin());
        const std::vector<Change> changes = {
            {"V, first bit", flip(a, 0, 0x80)},
            {"V, bit 63 (cleared in the counter)", flip(a, 8, 0x80)},
            {"V, bit 31 (cleared in the counter)", flip(a, 12, 0x80)},
            {"V, last bit", flip(a, 15, 0x01)},
            {"C, first byte", flip(a, 16, 0x01)},
            {"C, last byte", flip(b, b.size() - 1, 0x40)},
            {"one byte short", Bytes(b.begin(), b.end() - 1)},
            {"one byte more", [&] { Bytes v = b; v.push_back(0); return v; }()},
            {"another value's V", bWithAsV},
            {"the empty value's V changed", flip(empty, 3, 0x10)},
            {"V alone of another value", Bytes(a.begin(), a.begin() + 16)},
        };
        std::vector<Bytes> values;
        for (const Change& c : changes) {
            values.push_back(a); // good ones between the bad ones
            values.push_back(c.value);
        }
        values.push_back(empty);
        Batch opened(values, false);
        EXPECT_EQ(opened.open(k.siv), changes.size() + 1);
        for (size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(changes[i].what);
            EXPECT_EQ(opened.ok[2 * i], 1);
            EXPECT_EQ(opened.out[2 * i], aClear);
            EXPECT_EQ(opened.ok[2 * i + 1], 0);
            EXPECT_EQ(opened.out[2 * i + 1], Bytes(opened.out[2 * i + 1].size(), 0));
        }
        EXPECT_EQ(opened.ok.back(), 1);
    }
}

TEST(AesSiv, ValuesUnder16BytesFailAndAreNotWritten) {
    const Bytes key(32, 0x42);
    const Bytes zeros(kSivIvBytes, 0);
    std::vector<const uint8_t*> in(kSivIvBytes, zeros.data());
    std::vector<size_t> len;
    for (size_t n = 0; n < kSivIvBytes; ++n) len.push_back(n);
    uint8_t guard = 0x5A; // nothing may be written there
    std::vector<uint8_t*> out(kSivIvBytes, &guard);
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        const Keyed k(key, {}, e);
        std::vector<uint8_t> ok(kSivIvBytes, 0xCC);
        EXPECT_EQ(k.siv.decryptBatch(kSivIvBytes, in.data(), len.data(), out.data(), ok.data()), 0u) << name(e);
        EXPECT_EQ(ok, std::vector<uint8_t>(kSivIvBytes, 0)) << name(e);
        EXPECT_EQ(guard, 0x5A) << name(e);
    }
}

TEST(AesSiv, OtherKeyOrAssociatedDataFails) {
    std::mt19937 rng(11);
    const Bytes key = randomBytes(rng, 64);
    const Bytes clear = {'J', 'o', 's', 0xC3, 0xA9, ' ', 'G', 'a', 'r', 'c', 0xC3, 0xAD, 'a'};
    const Bytes nameCol = {'n', 'a', 'm', 'e'}, emailCol = {'e', 'm', 'a', 'i', 'l'};
    auto flipped = [&](size_t at) {
        Bytes k = key;
        k[at] ^= 1;
        return k;
    };
    struct Case {
        const char* what;
        Bytes key;
        SivComponents ad;
    };
    const std::vector<Case> cases = {
        {"S2V half of the key changed", flipped(3), {nameCol}},
        {"CTR half of the key changed", flipped(40), {nameCol}},
        {"another column", key, {emailCol}},
        {"no associated data", key, {}},
        {"an empty component", key, {Bytes{}}},
        {"the name twice", key, {nameCol, nameCol}},
        {"the 32-byte key of the same first half", Bytes(key.begin(), key.begin() + 32), {nameCol}},
    };
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        const Bytes sealed = Keyed(key, {nameCol}, e).seal(clear);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + name(e));
            bool ok = true;
            const Bytes got = Keyed(c.key, c.ad, e).open(sealed, &ok);
            EXPECT_FALSE(ok);
            EXPECT_EQ(got, Bytes(clear.size(), 0));
        }
    }
    // None and one empty component are different associated data.
    const Bytes none = Keyed(key, {}, SivEngine::OpenSsl).seal(clear);
    EXPECT_NE(none, Keyed(key, {Bytes{}}, SivEngine::OpenSsl).seal(clear));
}

// ---------------------------------------------------------------- the object

TEST(AesSiv, RefusesKeysAndDataThatDoNotFit) {
    const Bytes key(65, 7);
    for (size_t n : {0, 1, 16, 24, 31, 33, 48, 63, 65}) {
        AesSiv siv;
        EXPECT_FALSE(siv.setKey(key.data(), n)) << n;
        EXPECT_FALSE(siv.keyed()) << n;
        uint8_t out[kSivIvBytes + 1];
        EXPECT_FALSE(siv.encrypt(key.data(), 1, out)) << n;
    }
    AesSiv siv;
    EXPECT_FALSE(siv.setKey(nullptr, 64));
    const uint8_t one = 1;
    std::vector<SivBytes> ad(kSivMaxAssociated + 1, SivBytes{&one, 1});
    EXPECT_FALSE(siv.setKey(key.data(), 64, ad.data(), ad.size()));
    EXPECT_FALSE(siv.setKey(key.data(), 64, nullptr, 1));
    // The most S2V takes: both engines agree there.
    Bytes v[2];
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        AesSiv s;
        ASSERT_TRUE(s.setKey(key.data(), 64, ad.data(), kSivMaxAssociated, e)) << name(e);
        v[e == SivEngine::AesNi].resize(kSivIvBytes + 1);
        s.encrypt(&one, 1, v[e == SivEngine::AesNi].data());
    }
    if (sivNiSupported()) {
        EXPECT_EQ(v[0], v[1]);
    }
}

TEST(AesSiv, ClearAndMoveLeaveNoKeyBehind) {
    const Bytes key(64, 0x33), clear = {1, 2, 3};
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        SCOPED_TRACE(name(e));
        AesSiv a;
        ASSERT_TRUE(a.setKey(key.data(), key.size(), nullptr, 0, e));
        EXPECT_EQ(a.engine(), e);
        Bytes sealed(clear.size() + kSivIvBytes);
        ASSERT_TRUE(a.encrypt(clear.data(), clear.size(), sealed.data()));

        AesSiv b(std::move(a));
        EXPECT_FALSE(a.keyed());
        Bytes out(clear.size());
        EXPECT_FALSE(a.decrypt(sealed.data(), sealed.size(), out.data()));
        EXPECT_TRUE(b.decrypt(sealed.data(), sealed.size(), out.data()));
        EXPECT_EQ(out, clear);

        AesSiv c;
        c = std::move(b);
        EXPECT_TRUE(c.decrypt(sealed.data(), sealed.size(), out.data()));
        c.clear();
        EXPECT_FALSE(c.keyed());
        EXPECT_EQ(c.engine(), SivEngine::Auto);
        EXPECT_FALSE(c.decrypt(sealed.data(), sealed.size(), out.data()));
        EXPECT_FALSE(c.encrypt(clear.data(), clear.size(), sealed.data()));
    }
}

TEST(AesSiv, OneObjectServesSeveralThreads) {
    std::mt19937 rng(3);
    const Bytes key = randomBytes(rng, 64);
    std::vector<Bytes> clear;
    for (int i = 0; i < 500; ++i) clear.push_back(randomBytes(rng, randomLength(rng)));
    for (SivEngine e : kEngines) {
        if (!available(e)) continue;
        const Keyed k(key, {Bytes{'c', 'i', 't', 'y'}}, e);
        Batch expected(clear, true);
        expected.seal(k.siv);
        std::vector<Batch> sealed(4, Batch(clear, true));
        std::vector<Batch> opened(4, Batch(expected.out, false));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int again = 0; again < 5; ++again) {
                    sealed[t].seal(k.siv);
                    opened[t].open(k.siv);
                }
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(sealed[t].out, expected.out) << name(e) << " thread " << t;
            EXPECT_EQ(opened[t].out, clear) << name(e) << " thread " << t;
        }
    }
}

} // namespace
