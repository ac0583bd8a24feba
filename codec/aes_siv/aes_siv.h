// AES-SIV (RFC 5297): deterministic authenticated encryption. Equal clear
// texts under one key and one associated data give equal values, and a value
// decrypts only under the key and associated data it was made with.
//
// A value is V || C: the 16-byte synthetic IV, then the cipher text, exactly
// as long as the clear text (no padding). The key is 64 bytes (AES-256-SIV)
// or 32 (AES-128-SIV); its first half keys S2V, the second CTR.
//
// One keyed object serves a run: the key is expanded once, the associated
// data taken in once, and every call after that is const, allocates nothing
// (on the AES-NI engine) and may run on several threads at once. Plain C++:
// no Qt, no exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/aes_siv/aes_siv_ni.h"

struct evp_cipher_ctx_st;

constexpr size_t kSivIvBytes = 16;
// S2V takes at most 127 strings; the clear text is the last.
constexpr size_t kSivMaxAssociated = 126;

// One component of associated data (data may be null when size is 0).
struct SivBytes {
    const uint8_t* data;
    size_t size;
};

enum class SivEngine : uint8_t {
    Auto,    // AES-NI where the processor has it, OpenSSL elsewhere
    OpenSsl, // OpenSSL 3's EVP "AES-256-SIV" / "AES-128-SIV"
    AesNi,   // ours: AES-NI, several values at once
};

class AesSiv {
public:
    AesSiv() = default;
    ~AesSiv() { clear(); }
    AesSiv(const AesSiv&) = delete;
    AesSiv& operator=(const AesSiv&) = delete;
    AesSiv(AesSiv&& other) noexcept;
    AesSiv& operator=(AesSiv&& other) noexcept;

    static bool keyLengthFits(size_t keyBytes) { return keyBytes == 32 || keyBytes == 64; }

    // Keys the object and binds adCount components of associated data (none
    // by default; an empty component is not the same as none). False, with
    // the object clear, for a key length that does not fit, more than
    // kSivMaxAssociated components, AesNi asked for on a processor without
    // it, or an OpenSSL failure.
    bool setKey(const uint8_t* key, size_t keyBytes, const SivBytes* ad = nullptr, size_t adCount = 0,
                SivEngine engine = SivEngine::Auto);
    // Wipes the expanded key; the object is unkeyed until setKey.
    void clear();
    bool keyed() const { return engine_ != SivEngine::Auto; }
    // The engine in use: AesNi or OpenSsl once keyed, Auto when not.
    SivEngine engine() const { return engine_; }

    // out gets V || C, n + 16 bytes; in and out must not overlap. False only
    // when unkeyed or OpenSSL fails.
    bool encrypt(const uint8_t* in, size_t n, uint8_t* out) const;
    // in is V || C, n bytes; out gets the n - 16 clear bytes, and must not
    // overlap in. False when n < 16 (out untouched) or the value does not
    // authenticate (wrong key, other associated data, a changed value): out
    // is then zeros.
    bool decrypt(const uint8_t* in, size_t n, uint8_t* out) const;

    // count values at once, as encrypt and decrypt one by one: in[i] of
    // len[i] bytes into out[i], ok[i] set to 1 or 0. Return how many are ok.
    // The AES-NI engine works on eight at a time: a value alone waits on
    // AES's latency, and a batch of a few hundred goes several times faster
    // per value.
    size_t encryptBatch(size_t count, const uint8_t* const* in, const size_t* len, uint8_t* const* out,
                        uint8_t* ok) const;
    size_t decryptBatch(size_t count, const uint8_t* const* in, const size_t* len, uint8_t* const* out,
                        uint8_t* ok) const;

private:
    bool setOpenSslKey(const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount);
    bool sealOpenSsl(evp_cipher_ctx_st* work, const uint8_t* in, size_t n, uint8_t* out) const;
    bool openOpenSsl(evp_cipher_ctx_st* work, const uint8_t* in, size_t n, uint8_t* out) const;

    SivEngine engine_ = SivEngine::Auto;
    SivNiKey ni_;
    // OpenSSL: keyed contexts with the associated data taken in, copied for
    // each value, and V of the empty clear text, which EVP refuses.
    evp_cipher_ctx_st* seal_ = nullptr;
    evp_cipher_ctx_st* open_ = nullptr;
    uint8_t emptyV_[16];
};
