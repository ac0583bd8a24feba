// DES-ECB, the action's cipher as it always was: each value's UTF-8 bytes,
// zero-padded to whole 8-byte blocks, in place; Base64 read leniently, as
// stored tables rely on.
#include <cstring>

#include "action/RowBufferArena.h"
#include "action/RowCipher.h"
#include "codec/des/des.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"
#include "host/platform/RowBuffer.h"

namespace {

class DesRowCipher : public RowCipher {
public:
    ~DesRowCipher() override { clear(); }

    int setKey(const contract::SecretBytes& key, bool encrypting, const std::vector<QByteArray>&, bool) override {
        // Of a longer key only the first 8 bytes key the cipher.
        if (key.size() < 8) return 0;
        desSetKey(m_schedule, key.data(), encrypting ? kDesEncrypt : kDesDecrypt);
        m_encrypting = encrypting;
        return -1;
    }
    void clear() override { desWipe(m_schedule); }
    const char* engine() const override { return "tables"; }

    int64_t plainRoom(int count) const override { return 4 * static_cast<int64_t>(count) + 9; }
    int64_t plainBytesRoom(int64_t bytes) const override { return bytes + 9; }
    void plainPiece(uint8_t* at, int length, CipherPiece* piece) const override {
        // Zeros up to the end of the last block.
        std::memset(at + length, 0, 8);
        piece->length = (length + 7) & ~7;
        piece->blocks = static_cast<size_t>(piece->length / 8);
        piece->span = 8 * piece->blocks;
    }
    // Decoded bytes never exceed 3/4 of the units; the extra 8 bytes hold the
    // whole last block when the length is not a multiple of 8.
    int cipherRoom(int count) const override { return 3 * count / 4 + 8; }
    bool cipherPiece(const uint8_t* text, int count, bool utf8, uint8_t* at, CipherPiece* piece,
                     RowOutcome* outcome) const override {
        const int m = utf8 ? base64FromText(text, count, at) : base64FromUtf16(text, count, at);
        if (m < 0) {
            *outcome = {contract::Message::NotBase64, piece->index};
            return false;
        }
        const int blocksEnd = (m + 7) & ~7;
        std::memset(at + m, 0, static_cast<size_t>((blocksEnd > m ? blocksEnd : m + 1) - m));
        piece->length = m;
        piece->blocks = static_cast<size_t>(blocksEnd / 8);
        piece->span = 8 * piece->blocks;
        return true;
    }

    // A row's blocks in one ECB pass; many rows' bitsliced.
    int row(uint8_t* bytes, size_t used, const CipherPiece*, int) const override {
        desEcb(bytes, used / 8, m_schedule);
        return -1;
    }
    bool pass(CipherPass& pass) const override {
        desEcb(pass.data(), pass.used / 8, m_schedule);
        return true;
    }
    void sealed(const CipherPiece& piece, const uint8_t* bytes, const uint8_t** out, uint32_t* n) const override {
        *out = bytes;
        *n = static_cast<uint32_t>(piece.length);
    }
    const uint8_t* finish(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                          uint8_t* invalid) const override {
        if (m_encrypting) {
            RowBufferArena outArena{outputBuffer};
            return base64ToCell(bytes, static_cast<uint32_t>(piece.length), outArena);
        }
        uint8_t* o = outputBuffer.alloc(4 * piece.length + 4);
        return utf8ToCell(bytes, piece.length, o + 4, invalid);
    }

private:
    DesKeySchedule m_schedule{};
    bool m_encrypting = true;
};

} // namespace

RowCipherPointer newDesRowCipher() {
    return contract::makeSecret<DesRowCipher>();
}
