// AES-SIV's part of the row transformation (processRow.cpp): each value's
// exact UTF-8 bytes, no padding, become V || C, written right after them;
// decryption checks every value, so that a wrong key or a changed value stops
// the run instead of giving garbage. The row function takes a row's values
// one by one; the batch path puts a pass's values through AesSiv's batch
// calls, eight at a time, with the same cells and outcomes.
#include "RowBufferArena.h"
#include "actionEncrypt.h"
#include "codec/text/base64.h"
#include "codec/text/utf.h"

using contract::Message;

int64_t actionEncrypt::sivPlainRoom(int count) {
    // 3 bytes a unit and the NUL utf16ToUtf8 writes, then 16 bytes more.
    return 6 * static_cast<int64_t>(count) + 24;
}

int actionEncrypt::sivCipherRoom(int count) {
    // Decoded bytes never exceed 3/4 of the units; the clear bytes are fewer.
    return 2 * (3 * count / 4 + 8);
}

void actionEncrypt::sivPlainPiece(int length, CipherPiece* piece) {
    piece->length = length;
    piece->span = 2 * static_cast<size_t>(length) + kSivIvBytes;
}

bool actionEncrypt::sivCipherPiece(int m, CipherPiece* piece, RowOutcome* outcome) {
    // Text that is not Base64, or too short to hold V, was not made by the
    // cipher: the same error as a value that does not authenticate.
    if (m < static_cast<int>(kSivIvBytes)) {
        *outcome = {Message::NotAuthentic, piece->index};
        return false;
    }
    piece->length = m;
    piece->span = 2 * static_cast<size_t>(m) - kSivIvBytes;
    return true;
}

bool actionEncrypt::sivPiece(const CipherPiece& piece, uint8_t* bytes) const {
    const AesSiv& key = sivKey(piece.entry);
    const size_t n = static_cast<size_t>(piece.length);
    return jobIsToEncrypt ? key.encrypt(bytes, n, bytes + n) : key.decrypt(bytes, n, bytes + n);
}

void actionEncrypt::sivPass(CipherPass& pass) const {
    SivLanes& lanes = pass.lanes;
    const size_t pieces = pass.pieces.size();
    lanes.in.resize(pieces);
    lanes.length.resize(pieces);
    lanes.out.resize(pieces);
    lanes.ok.resize(pieces);
    lanes.piece.resize(pieces);
    lanes.pieceOk.assign(pieces, 0);
    // One call a key: all the pieces, or each entry's under its column's key.
    const size_t keys = runCipher.columnContext ? sivKeys.size() : 1;
    for (size_t k = 0; k < keys; ++k) {
        size_t lane = 0;
        for (size_t j = 0; j < pieces; ++j) {
            const CipherPiece& piece = pass.pieces[j];
            if (runCipher.columnContext && static_cast<size_t>(piece.entry) != k) continue;
            uint8_t* at = pass.data() + piece.offset;
            lanes.in[lane] = at;
            lanes.length[lane] = static_cast<size_t>(piece.length);
            lanes.out[lane] = at + piece.length;
            lanes.piece[lane] = static_cast<uint32_t>(j);
            ++lane;
        }
        if (lane == 0) continue;
        const AesSiv& key = sivKeys[k];
        if (jobIsToEncrypt)
            key.encryptBatch(lane, lanes.in.data(), lanes.length.data(), lanes.out.data(), lanes.ok.data());
        else
            key.decryptBatch(lane, lanes.in.data(), lanes.length.data(), lanes.out.data(), lanes.ok.data());
        for (size_t l = 0; l < lane; ++l) lanes.pieceOk[lanes.piece[l]] = lanes.ok[l];
    }
}

const uint8_t* actionEncrypt::finishSivPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                             uint8_t* invalid) const {
    const uint8_t* output = bytes + piece.length;
    if (jobIsToEncrypt) {
        RowBufferArena outArena{outputBuffer};
        return base64ToCell(output, static_cast<uint32_t>(piece.length + kSivIvBytes), outArena);
    }
    // The clear bytes as they were encrypted: trailing U+0000 included.
    const int n = piece.length - static_cast<int>(kSivIvBytes);
    uint8_t* o = outputBuffer.alloc(4 * n + 4);
    return utf8ToCellExact(output, n, o + 4, invalid);
}
