// The transformation of rows under AES-SIV: each value's exact UTF-8 bytes
// (no padding) become V || C, and decryption checks every value, so that a
// wrong key or a changed value stops the run instead of giving garbage. The
// row function takes a row's values one by one; the batch path puts the
// values of many rows through AesSiv's batch calls, eight at a time. Both
// give the same cells and the same outcomes.
#include <cstring>

#include "Cells.h"
#include "RowBufferArena.h"
#include "actionEncrypt.h"
#include "codec/base64.h"
#include "codec/cell.h"
#include "codec/utf.h"

using contract::Message;

namespace {

// Room for a value of count code units: its UTF-8 bytes (3 a unit and the
// NUL utf16ToUtf8 writes), then V || C, 16 bytes longer.
size_t sivPlainRoom(int count) {
    return 6 * static_cast<size_t>(count) + 24;
}

// Room for a Base64 text of count units: the decoded bytes (never above 3/4
// of the units), then the clear bytes, 16 fewer.
size_t sivCipherRoom(int count) {
    return 2 * (3 * static_cast<size_t>(count) / 4 + 8);
}

// The bytes AES-SIV writes for an input of `length` bytes.
size_t outputBytes(bool encrypting, int length) {
    return encrypting ? static_cast<size_t>(length) + kSivIvBytes : static_cast<size_t>(length) - kSivIvBytes;
}

} // namespace

// ---- the per-value steps

bool actionEncrypt::prepareSivPlain(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                    RowBuffer& outputBuffer, uint8_t* at, CipherPiece* piece) const {
    const unsigned char* units = nullptr;
    int count = 0;
    if (!prepareExtras(i, in, cells, c, outputBuffer, &units, &count)) return false;
    const uint8_t* e = utf16ToUtf8(units, count, at);
    piece->index = selectedColumns[static_cast<size_t>(i)];
    piece->entry = i;
    piece->length = static_cast<int>(e - at);
    piece->span = 2 * static_cast<size_t>(piece->length) + kSivIvBytes;
    return true;
}

bool actionEncrypt::prepareSivCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece,
                                     RowOutcome* outcome) const {
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
    if (count == 0 || !units) return false;
    // Text that is not Base64, or too short to hold V, was not made by the
    // cipher: the same error as a value that does not authenticate.
    const int m = base64FromUtf16(units, count, at);
    if (m < static_cast<int>(kSivIvBytes)) {
        *outcome = {Message::NotAuthentic, index};
        return false;
    }
    piece->index = index;
    piece->entry = i;
    piece->length = m;
    piece->span = 2 * static_cast<size_t>(m) - kSivIvBytes;
    return true;
}

const uint8_t* actionEncrypt::finishSivPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                             uint8_t* invalid) const {
    const size_t n = outputBytes(jobIsToEncrypt, piece.length);
    if (jobIsToEncrypt) {
        RowBufferArena outArena{outputBuffer};
        return base64ToCell(bytes, static_cast<uint32_t>(n), outArena);
    }
    // The clear bytes as they were encrypted: trailing U+0000 included.
    uint8_t* o = outputBuffer.alloc(4 * static_cast<int>(n) + 4);
    return utf8ToCellExact(bytes, static_cast<int>(n), o + 4, invalid);
}

// ---- one row (the row function)

RowOutcome actionEncrypt::encryptRowSiv(const unsigned char* const* in, const unsigned char** cells, int c,
                                        RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    const int n = static_cast<int>(selectedColumns.size());
    for (int i = n - 1; i >= 0; --i) {
        const unsigned char* units = nullptr;
        const int count = cellUnits(in[selectedColumns[static_cast<size_t>(i)]], &units);
        scratchBuffer.reset();
        // A cell holds fewer than kMaxCellValue units: the room fits an int.
        uint8_t* b = count > 0 && units ? scratchBuffer.alloc(static_cast<int>(sivPlainRoom(count))) : nullptr;
        CipherPiece piece;
        if (!prepareSivPlain(i, in, cells, c, outputBuffer, b, &piece)) continue;
        uint8_t* out = b + piece.length;
        if (!sivKey(i).encrypt(b, static_cast<size_t>(piece.length), out)) return {Message::CipherFailed, piece.index};
        const uint8_t* cell = finishSivPiece(piece, out, outputBuffer, nullptr);
        if (!cell) return {Message::EncryptTooLong, piece.index};
        cells[piece.index] = cell;
    }
    return {Message::None, -1};
}

RowOutcome actionEncrypt::decryptRowSiv(const unsigned char* const* in, const unsigned char** cells,
                                        RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    bool invalidInRow = false;
    const int n = static_cast<int>(selectedColumns.size());
    for (int i = n - 1; i >= 0; --i) {
        const unsigned char* units = nullptr;
        const int count = cellUnits(in[selectedColumns[static_cast<size_t>(i)]], &units);
        if (count == 0 || !units) continue;
        scratchBuffer.reset();
        uint8_t* b = scratchBuffer.alloc(static_cast<int>(sivCipherRoom(count)));
        CipherPiece piece;
        RowOutcome outcome{Message::None, -1};
        if (!prepareSivCipher(i, in, b, &piece, &outcome)) return outcome;
        uint8_t* clear = b + piece.length;
        if (!sivKey(i).decrypt(b, static_cast<size_t>(piece.length), clear)) return {Message::NotAuthentic, piece.index};
        uint8_t invalid = 0;
        const uint8_t* cell = finishSivPiece(piece, clear, outputBuffer, &invalid);
        if (!cell) return {Message::DecryptTooLong, piece.index};
        cells[piece.index] = cell;
        if (invalid) invalidInRow = true;
    }
    return {invalidInRow ? Message::InvalidCharacters : Message::None, -1};
}

// ---- many rows (the batch path)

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

size_t actionEncrypt::transformRowsSiv(const unsigned char* const* in, int c, size_t rows, const unsigned char** out,
                                       int outWidth, RowBuffer& outputBuffer, CipherPass& pass,
                                       RowOutcome* outcomes) const {
    const int n = static_cast<int>(selectedColumns.size());
    pass.pieces.clear();
    pass.used = 0;
    size_t prepared = 0;
    for (; prepared < rows; ++prepared) {
        const unsigned char* const* rowIn = in + prepared * static_cast<size_t>(c);
        const unsigned char** cells = out + prepared * static_cast<size_t>(outWidth);
        if (c > 0) std::memcpy(cells, rowIn, sizeof(*cells) * static_cast<size_t>(c));
        RowOutcome& outcome = outcomes[prepared];
        outcome = {Message::None, -1};
        bool bad = false;
        for (int i = n - 1; i >= 0 && !bad; --i) {
            const unsigned char* units = nullptr;
            const int count = cellUnits(rowIn[selectedColumns[static_cast<size_t>(i)]], &units);
            const bool value = count > 0 && units;
            if (value) pass.reserve(jobIsToEncrypt ? sivPlainRoom(count) : sivCipherRoom(count));
            CipherPiece piece;
            const bool made = jobIsToEncrypt ? prepareSivPlain(i, rowIn, cells, c, outputBuffer, pass.end(), &piece)
                                             : value && prepareSivCipher(i, rowIn, pass.end(), &piece, &outcome);
            bad = outcome.stops();
            if (!made) continue;
            piece.row = static_cast<uint32_t>(prepared);
            pass.add(piece);
        }
        if (bad) break;
    }
    sivPass(pass);
    // In row order, and within a row in the row function's order: the first
    // value that fails ends the rows that go out, whether it failed before
    // the cipher (the row `prepared`) or in it.
    size_t done = prepared;
    for (size_t k = 0; k < pass.pieces.size(); ++k) {
        const CipherPiece& piece = pass.pieces[k];
        if (piece.row > done) break;
        RowOutcome& outcome = outcomes[piece.row];
        if (!pass.lanes.pieceOk[k]) {
            outcome = {jobIsToEncrypt ? Message::CipherFailed : Message::NotAuthentic, piece.index};
            done = piece.row;
            break;
        }
        if (piece.row == done) continue;
        uint8_t invalid = 0;
        const uint8_t* cell = finishSivPiece(piece, pass.data() + piece.offset + piece.length, outputBuffer, &invalid);
        if (!cell) {
            outcome = {jobIsToEncrypt ? Message::EncryptTooLong : Message::DecryptTooLong, piece.index};
            done = piece.row;
            break;
        }
        out[piece.row * static_cast<size_t>(outWidth) + static_cast<size_t>(piece.index)] = cell;
        if (invalid) outcome.kind = Message::InvalidCharacters;
    }
    return done;
}
