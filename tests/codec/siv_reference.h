// AES-SIV straight from OpenSSL's EVP, one fresh context per value, for the
// tests and the fuzz target to hold our engines against. OpenSSL refuses the
// empty clear text, so these do too.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

using SivComponents = std::vector<std::vector<uint8_t>>;

class ReferenceSiv {
public:
    ReferenceSiv(const uint8_t* key, size_t keyBytes, const SivComponents& ad) : key_(key, key + keyBytes), ad_(ad) {
        cipher_ = EVP_CIPHER_fetch(nullptr, keyBytes == 64 ? "AES-256-SIV" : "AES-128-SIV", nullptr);
    }
    ~ReferenceSiv() { EVP_CIPHER_free(cipher_); }
    ReferenceSiv(const ReferenceSiv&) = delete;
    ReferenceSiv& operator=(const ReferenceSiv&) = delete;

    // V || C of n > 0 bytes; empty when OpenSSL fails.
    std::vector<uint8_t> seal(const uint8_t* p, size_t n) const {
        std::vector<uint8_t> out(n + 16);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int outl = 0, last = 0;
        bool ok = ctx && EVP_EncryptInit_ex2(ctx, cipher_, key_.data(), nullptr, nullptr) && takeAd(ctx, true) &&
                  EVP_EncryptUpdate(ctx, out.data() + 16, &outl, p, static_cast<int>(n)) &&
                  EVP_EncryptFinal_ex(ctx, out.data() + 16 + outl, &last) &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data());
        EVP_CIPHER_CTX_free(ctx);
        if (!ok) out.clear();
        return out;
    }

    // The clear text of V || C (n > 16 bytes), or false when it does not
    // authenticate.
    bool open(const uint8_t* in, size_t n, std::vector<uint8_t>* clear) const {
        clear->assign(n - 16, 0);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int outl = 0, last = 0;
        const bool ok = ctx && EVP_DecryptInit_ex2(ctx, cipher_, key_.data(), nullptr, nullptr) &&
                        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(in)) &&
                        takeAd(ctx, false) &&
                        EVP_DecryptUpdate(ctx, clear->data(), &outl, in + 16, static_cast<int>(n - 16)) &&
                        EVP_DecryptFinal_ex(ctx, clear->data() + outl, &last);
        EVP_CIPHER_CTX_free(ctx);
        return ok;
    }

private:
    bool takeAd(EVP_CIPHER_CTX* ctx, bool seal) const {
        static const uint8_t nothing = 0;
        for (const auto& a : ad_) {
            int outl = 0;
            const uint8_t* p = a.empty() ? &nothing : a.data();
            const int n = static_cast<int>(a.size());
            if (!(seal ? EVP_EncryptUpdate(ctx, nullptr, &outl, p, n) : EVP_DecryptUpdate(ctx, nullptr, &outl, p, n)))
                return false;
        }
        return true;
    }

    std::vector<uint8_t> key_;
    SivComponents ad_;
    EVP_CIPHER* cipher_ = nullptr;
};
