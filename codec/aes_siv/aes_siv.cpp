/*
 * Seals and opens byte values with AES-SIV under one key, through either the AES-NI functions or
 * OpenSSL's EVP. setKey picks the engine and prepares its state: ni_ for AES-NI, or the template
 * contexts seal_ and open_ with emptyV_ for OpenSSL. The single-value calls are batches of one,
 * and the batch calls branch on engine_. On OpenSSL each non-empty value starts from a copy of a
 * template, so the key and associated data are taken in once. Until setKey succeeds, and again
 * after clear or a move away, values are refused.
 */
#include "codec/aes_siv/aes_siv.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>
#include <utility>

namespace {

// OpenSSL wants a pointer even for zero bytes.
const uint8_t kNothing = 0;
const uint8_t* bytesOf(const SivBytes& b) { return b.data ? b.data : &kNothing; }

// AES-CMAC under the S2V half of the key, through OpenSSL's MAC interface.
class OpenSslCmac {
public:
    // Keeps the pointer, not a copy: the key bytes must outlive this object.
    OpenSslCmac(const uint8_t* key, size_t keyBytes) : key_(key), keyBytes_(keyBytes) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
        if (mac) ctx_ = EVP_MAC_CTX_new(mac);
        // The context holds its own reference to the MAC. A failed fetch leaves ctx_ null, which
        // the call operator reports as false.
        EVP_MAC_free(mac);
    }
    ~OpenSslCmac() { EVP_MAC_CTX_free(ctx_); }
    OpenSslCmac(const OpenSslCmac&) = delete;
    OpenSslCmac& operator=(const OpenSslCmac&) = delete;

    bool operator()(const uint8_t* m, size_t n, uint8_t out[16]) {
        char cipher[] = "AES-128-CBC";
        // Both names have 11 characters, so the copy fills the array exactly, terminator included.
        if (keyBytes_ == 32) std::memcpy(cipher, "AES-256-CBC", sizeof cipher);
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                     OSSL_PARAM_construct_end()};
        size_t outl = 0;
        // Init on each call restarts the MAC, so one object serves the whole S2V chain.
        return ctx_ && EVP_MAC_init(ctx_, key_, keyBytes_, params) && EVP_MAC_update(ctx_, n ? m : &kNothing, n) &&
               EVP_MAC_final(ctx_, out, &outl, 16) && outl == 16;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
    const uint8_t* key_;
    size_t keyBytes_;
};

// S2V (RFC 5297) of the empty clear text: V of a value with no cipher text.
bool emptyV(const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount, uint8_t v[16]) {
    OpenSslCmac cmac(key, keyBytes / 2);
    uint8_t d[16], t[16];
    static const uint8_t zero[16] = {};
    bool ok = cmac(zero, 16, d);
    for (size_t i = 0; ok && i < adCount; ++i) {
        // D doubles before each xor, so the order of components matters. An empty one still
        // doubles D and mixes in its CMAC, which sets it apart from no component.
        sivDouble(d);
        ok = cmac(bytesOf(ad[i]), ad[i].size, t);
        for (int j = 0; j < 16; ++j) d[j] ^= t[j];
    }
    // The clear text is under 16 bytes: T = dbl(D) ^ pad(<empty>).
    sivDouble(d);
    // The padding of an empty string is 0x80 and 15 zeros, so only the first byte changes.
    d[0] ^= 0x80;
    ok = ok && cmac(d, 16, v);
    OPENSSL_cleanse(d, sizeof d);
    OPENSSL_cleanse(t, sizeof t);
    return ok;
}

bool intSized(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// OpenSSL 3.0.0 to 3.0.9 and 3.1.0 to 3.1.1 skip an empty component of the
// associated data (CVE-2023-2975). The build refuses them; a library swapped
// for one later is refused such a component here rather than bind it wrong.
bool dropsEmptyComponents() {
    // Asks the library loaded at run time, not the headers. 3.0.9 reports 0x30000090 and is
    // caught; 3.0.10 reports 0x300000a0 and passes.
    const unsigned long v = OpenSSL_version_num();
    return v < 0x300000a0UL || (v >= 0x30100000UL && v < 0x30100020UL);
}

} // namespace

AesSiv::AesSiv(AesSiv&& other) noexcept { *this = std::move(other); }

AesSiv& AesSiv::operator=(AesSiv&& other) noexcept {
    if (this == &other) return *this;
    clear();
    engine_ = other.engine_;
    std::memcpy(&ni_, &other.ni_, sizeof ni_);
    std::memcpy(emptyV_, other.emptyV_, sizeof emptyV_);
    seal_ = other.seal_;
    open_ = other.open_;
    // The contexts now belong to this object; without the nulls, other.clear() would free them
    // here too.
    other.seal_ = other.open_ = nullptr;
    other.clear();
    return *this;
}

void AesSiv::clear() {
    EVP_CIPHER_CTX_free(seal_); // frees and cleanses the key within
    EVP_CIPHER_CTX_free(open_);
    seal_ = open_ = nullptr;
    sivWipe(&ni_, sizeof ni_);
    sivWipe(emptyV_, sizeof emptyV_);
    engine_ = SivEngine::Auto;
}

bool AesSiv::setKey(const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount, SivEngine engine) {
    clear();
    if (!key || !keyLengthFits(keyBytes) || adCount > kSivMaxAssociated || (adCount && !ad)) return false;
    // Auto is resolved before it can reach engine_, where it means unkeyed.
    if (engine == SivEngine::Auto) engine = sivNiSupported() ? SivEngine::AesNi : SivEngine::OpenSsl;
    if (engine == SivEngine::AesNi) {
        if (!sivNiSupported()) return false;
        sivNiSetKey(ni_, key, keyBytes, ad, adCount);
    } else if (!setOpenSslKey(key, keyBytes, ad, adCount)) {
        // A failure midway may leave contexts allocated or half keyed; clear frees them.
        clear();
        return false;
    }
    engine_ = engine;
    return true;
}

bool AesSiv::setOpenSslKey(const uint8_t* key, size_t keyBytes, const SivBytes* ad, size_t adCount) {
    // Checked before anything is allocated; the size limit makes the cast to int below lossless.
    for (size_t i = 0; i < adCount; ++i)
        if (!intSized(ad[i].size) || (ad[i].size == 0 && dropsEmptyComponents())) return false;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, keyBytes == 64 ? "AES-256-SIV" : "AES-128-SIV", nullptr);
    seal_ = EVP_CIPHER_CTX_new();
    open_ = EVP_CIPHER_CTX_new();
    bool ok = cipher && seal_ && open_ && EVP_EncryptInit_ex2(seal_, cipher, key, nullptr, nullptr) &&
              EVP_DecryptInit_ex2(open_, cipher, key, nullptr, nullptr);
    EVP_CIPHER_free(cipher);
    // Each update without an output buffer is one component of S2V.
    for (size_t i = 0; ok && i < adCount; ++i) {
        int outl = 0;
        const int n = static_cast<int>(ad[i].size);
        ok = EVP_EncryptUpdate(seal_, nullptr, &outl, bytesOf(ad[i]), n) &&
             EVP_DecryptUpdate(open_, nullptr, &outl, bytesOf(ad[i]), n);
    }
    return ok && emptyV(key, keyBytes, ad, adCount, emptyV_);
}

bool AesSiv::sealOpenSsl(evp_cipher_ctx_st* work, const uint8_t* in, size_t n, uint8_t* out) const {
    if (n == 0) {
        // The value is V alone, 16 bytes with no cipher text.
        std::memcpy(out, emptyV_, kSivIvBytes);
        return true;
    }
    int outl = 0, last = 0;
    // The tag can be read only after the final call, though it goes in front of the cipher text.
    return intSized(n) && EVP_CIPHER_CTX_copy(work, seal_) &&
           EVP_EncryptUpdate(work, out + kSivIvBytes, &outl, in, static_cast<int>(n)) &&
           EVP_EncryptFinal_ex(work, out + kSivIvBytes + outl, &last) &&
           EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_GET_TAG, kSivIvBytes, out);
}

bool AesSiv::openOpenSsl(evp_cipher_ctx_st* work, const uint8_t* in, size_t n, uint8_t* out) const {
    if (n < kSivIvBytes) return false;
    const size_t body = n - kSivIvBytes;
    if (body == 0) return CRYPTO_memcmp(in, emptyV_, kSivIvBytes) == 0;
    int outl = 0, last = 0;
    // V must be set before the update, since the CTR key stream starts from it. A 20-byte value
    // has V in bytes 0 to 15 and 4 bytes of body.
    const bool ok = intSized(body) && EVP_CIPHER_CTX_copy(work, open_) &&
                    EVP_CIPHER_CTX_ctrl(work, EVP_CTRL_AEAD_SET_TAG, kSivIvBytes, const_cast<uint8_t*>(in)) &&
                    EVP_DecryptUpdate(work, out, &outl, in + kSivIvBytes, static_cast<int>(body)) &&
                    EVP_DecryptFinal_ex(work, out + outl, &last);
    // Clear text that failed to authenticate must not reach the caller.
    if (!ok) sivWipe(out, body);
    return ok;
}

bool AesSiv::encrypt(const uint8_t* in, size_t n, uint8_t* out) const {
    uint8_t ok = 0;
    encryptBatch(1, &in, &n, &out, &ok);
    return ok;
}

bool AesSiv::decrypt(const uint8_t* in, size_t n, uint8_t* out) const {
    uint8_t ok = 0;
    decryptBatch(1, &in, &n, &out, &ok);
    return ok;
}

size_t AesSiv::encryptBatch(size_t count, const uint8_t* const* in, const size_t* len, uint8_t* const* out,
                            uint8_t* ok) const {
    if (engine_ == SivEngine::AesNi) {
        sivNiEncrypt(ni_, count, in, len, out);
        // This engine reports no failures, so each value counts as good.
        if (count) std::memset(ok, 1, count);
        return count;
    }
    size_t good = 0;
    // Each call has its own work context, leaving seal_ unchanged. Unkeyed, it stays null and each
    // ok[i] becomes 0.
    EVP_CIPHER_CTX* work = engine_ == SivEngine::OpenSsl ? EVP_CIPHER_CTX_new() : nullptr;
    for (size_t i = 0; i < count; ++i) good += ok[i] = work && sealOpenSsl(work, in[i], len[i], out[i]);
    EVP_CIPHER_CTX_free(work);
    return good;
}

size_t AesSiv::decryptBatch(size_t count, const uint8_t* const* in, const size_t* len, uint8_t* const* out,
                            uint8_t* ok) const {
    if (engine_ == SivEngine::AesNi) return sivNiDecrypt(ni_, count, in, len, out, ok);
    size_t good = 0;
    EVP_CIPHER_CTX* work = engine_ == SivEngine::OpenSsl ? EVP_CIPHER_CTX_new() : nullptr;
    // One bad value clears its own ok[i] and the loop goes on.
    for (size_t i = 0; i < count; ++i) good += ok[i] = work && openOpenSsl(work, in[i], len[i], out[i]);
    EVP_CIPHER_CTX_free(work);
    return good;
}
