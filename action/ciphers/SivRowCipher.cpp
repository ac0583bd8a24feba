// AES-SIV (RFC 5297): each value's exact UTF-8 bytes, no padding, become
// V || C, written right after them; decryption checks every value and its
// text, so that a wrong key or a changed value stops the run instead of
// giving garbage. A row
// goes value by value; a pass through AesSiv's batch calls, eight values at a
// time, with the same cells and outcomes.
#include "action/RowBufferArena.h"
#include "action/RowCipher.h"
#include "codec/aes_siv/aes_siv.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"
#include "host/platform/RowBuffer.h"

namespace {

class SivRowCipher : public RowCipher {
public:
    ~SivRowCipher() override { clear(); }

    int setKey(const contract::SecretBytes& key, bool encrypting, const std::vector<QByteArray>& contexts,
               bool portable) override;
    // Each AesSiv wipes its expanded key as it goes.
    void clear() override { m_keys.clear(); }
    const char* engine() const override {
        return m_keys.empty() ? "" : m_keys[0].engine() == SivEngine::AesNi ? "AES-NI" : "OpenSSL";
    }

    // 3 bytes a unit and the NUL utf16ToUtf8 writes, then 16 bytes more.
    int64_t plainRoom(int count) const override { return 6 * static_cast<int64_t>(count) + 24; }
    int64_t plainBytesRoom(int64_t bytes) const override { return 2 * bytes + 24; }
    void plainPiece(uint8_t*, int length, CipherPiece* piece) const override {
        piece->length = length;
        piece->span = 2 * static_cast<size_t>(length) + kSivIvBytes;
    }
    // Decoded bytes never exceed 3/4 of the units; the clear bytes are fewer.
    int cipherRoom(int count) const override { return 2 * (3 * count / 4 + 8); }
    bool cipherPiece(const uint8_t* text, int count, bool utf8, uint8_t* at, CipherPiece* piece,
                     RowOutcome* outcome) const override;

    int row(uint8_t* bytes, size_t used, const CipherPiece* pieces, int count) const override;
    bool pass(CipherPass& pass) const override;
    // V || C, written after the clear bytes.
    void sealed(const CipherPiece& piece, const uint8_t* bytes, const uint8_t** out, uint32_t* n) const override {
        *out = bytes + piece.length;
        *n = static_cast<uint32_t>(piece.length + kSivIvBytes);
    }
    const uint8_t* finish(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                          uint8_t* invalid) const override;

private:
    // One key, or one an entry with its column's name as associated data.
    const AesSiv& key(int entry) const { return m_keys[m_keys.size() == 1 ? 0 : static_cast<size_t>(entry)]; }

    std::vector<AesSiv, contract::SecretAllocator<AesSiv>> m_keys;
    bool m_encrypting = true;
};

int SivRowCipher::setKey(const contract::SecretBytes& key, bool encrypting, const std::vector<QByteArray>& contexts,
                         bool portable) {
    clear();
    m_encrypting = encrypting;
    const size_t count = contexts.empty() ? 1 : contexts.size();
    m_keys.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const QByteArray* name = contexts.empty() ? nullptr : &contexts[k];
        const SivBytes context{name ? reinterpret_cast<const uint8_t*>(name->constData()) : nullptr,
                               name ? static_cast<size_t>(name->size()) : 0};
        m_keys.emplace_back();
        if (!m_keys.back().setKey(key.data(), static_cast<size_t>(key.size()), name ? &context : nullptr, name ? 1 : 0,
                                  portable ? SivEngine::OpenSsl : SivEngine::Auto))
            return static_cast<int>(k);
    }
    return -1;
}

bool SivRowCipher::cipherPiece(const uint8_t* text, int count, bool utf8, uint8_t* at, CipherPiece* piece,
                               RowOutcome* outcome) const {
    // Only the canonical Base64 of V || C: a value is authenticated, its text
    // too. Text that is anything else, or too short to hold V, was not made
    // by the cipher: the same error as a value that does not authenticate.
    const int m = utf8 ? base64StrictFromText(text, count, at) : base64StrictFromUtf16(text, count, at);
    if (m < static_cast<int>(kSivIvBytes)) {
        *outcome = {contract::Message::NotAuthentic, piece->index};
        return false;
    }
    piece->length = m;
    piece->span = 2 * static_cast<size_t>(m) - kSivIvBytes;
    return true;
}

int SivRowCipher::row(uint8_t* bytes, size_t, const CipherPiece* pieces, int count) const {
    for (int k = 0; k < count; ++k) {
        uint8_t* at = bytes + pieces[k].offset;
        const size_t n = static_cast<size_t>(pieces[k].length);
        const AesSiv& siv = key(pieces[k].entry);
        if (!(m_encrypting ? siv.encrypt(at, n, at + n) : siv.decrypt(at, n, at + n))) return k;
    }
    return -1;
}

bool SivRowCipher::pass(CipherPass& pass) const {
    PassLanes& lanes = pass.lanes;
    const size_t pieces = pass.pieces.size();
    lanes.in.resize(pieces);
    lanes.length.resize(pieces);
    lanes.out.resize(pieces);
    lanes.ok.resize(pieces);
    lanes.piece.resize(pieces);
    lanes.pieceOk.assign(pieces, 0);
    // One call a key: all the pieces, or each entry's under its column's key.
    size_t good = 0;
    for (size_t k = 0; k < m_keys.size(); ++k) {
        size_t lane = 0;
        for (size_t j = 0; j < pieces; ++j) {
            const CipherPiece& piece = pass.pieces[j];
            if (m_keys.size() > 1 && static_cast<size_t>(piece.entry) != k) continue;
            uint8_t* at = pass.data() + piece.offset;
            lanes.in[lane] = at;
            lanes.length[lane] = static_cast<size_t>(piece.length);
            lanes.out[lane] = at + piece.length;
            lanes.piece[lane] = static_cast<uint32_t>(j);
            ++lane;
        }
        if (lane == 0) continue;
        good += m_encrypting
                    ? m_keys[k].encryptBatch(lane, lanes.in.data(), lanes.length.data(), lanes.out.data(), lanes.ok.data())
                    : m_keys[k].decryptBatch(lane, lanes.in.data(), lanes.length.data(), lanes.out.data(), lanes.ok.data());
        for (size_t l = 0; l < lane; ++l) lanes.pieceOk[lanes.piece[l]] = lanes.ok[l];
    }
    return good == pieces;
}

const uint8_t* SivRowCipher::finish(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                    uint8_t* invalid) const {
    const uint8_t* output = bytes + piece.length;
    if (m_encrypting) {
        RowBufferArena outArena{outputBuffer};
        return base64ToCell(output, static_cast<uint32_t>(piece.length + kSivIvBytes), outArena);
    }
    // The clear bytes as they were encrypted: trailing U+0000 included.
    const int n = piece.length - static_cast<int>(kSivIvBytes);
    uint8_t* o = outputBuffer.alloc(4 * n + 4);
    return utf8ToCellExact(output, n, o + 4, invalid);
}

} // namespace

RowCipherPointer newSivRowCipher() {
    return contract::makeSecret<SivRowCipher>();
}
