// How the action's row transformation meets its cipher: one implementation
// a cipher of the contract's table (ciphers/), keyed at a run's set-up and
// cleared when the run ends. The row function and the batch path lay each
// value's bytes out as the cipher asks (its room, then its piece), put the
// pieces of a row or of a pass of many rows through it, and have it make the
// cells of what came out.
#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "contract/Cipher.h"
#include "contract/KeyMaterial.h"
#include "contract/RunMessages.h"

class RowBuffer;

// What the transformation of one row found; the row function and the
// batch path turn it into the log in the same words.
struct RowOutcome {
    contract::Message kind; // None, or a message on a row (a warning, or an error that stops the run)
    int column;             // the input column of an error, or -1
    bool stops() const { return contract::stopsRun(kind); }
};

// One value on its way through the cipher: its bytes at offset in a pass.
// DES works on them in place, in whole blocks; AES-SIV reads `length` bytes
// and writes its output right after them.
struct CipherPiece {
    int index = -1;    // the input column, whose output cell it becomes
    int length = 0;    // the cipher's input bytes (DES encrypting: padded)
    size_t blocks = 0; // DES
    size_t offset = 0;
    size_t span = 0;  // the bytes the piece takes in the pass
    uint32_t row = 0; // in a pass of several rows
    int entry = 0;    // of selectedColumns: a cipher that binds values to their columns keys each entry apart
    bool utf8 = false; // the value came as a UTF-8 cell, and its new cell is one too
};

// The arguments of a cipher's batch calls, kept from pass to pass.
struct PassLanes {
    std::vector<const uint8_t*> in;
    std::vector<size_t> length;
    std::vector<uint8_t*> out;
    std::vector<uint8_t> ok;      // a call's answers
    std::vector<uint8_t> pieceOk; // by piece
    std::vector<uint32_t> piece;  // of a call's lane
};

// The bytes of many rows' values side by side, for one pass of the cipher;
// memory kept from pass to pass.
struct CipherPass {
    std::vector<uint8_t> bytes;
    size_t used = 0;
    std::vector<CipherPiece> pieces;
    PassLanes lanes;

    // room more bytes at the end.
    void reserve(size_t room) {
        if (bytes.size() < used + room) bytes.resize(std::max(used + room, 2 * bytes.size()));
    }
    uint8_t* end() { return bytes.data() + used; }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    void add(CipherPiece piece) {
        piece.offset = used;
        used += piece.span;
        pieces.push_back(piece);
    }
    // The same with the piece made in place (no copy of it to wait for):
    // open() a new last piece, then close() it to add it, or drop() it.
    CipherPiece& open() { return pieces.emplace_back(); }
    void close() {
        pieces.back().offset = used;
        used += pieces.back().span;
    }
    void drop() { pieces.pop_back(); }
};

class RowCipher {
public:
    virtual ~RowCipher() = default;

    // Keys the cipher for a run in one direction; contexts: one a value's
    // entry of selectedColumns (its column's name, UTF-8) when the values are
    // bound to their columns, else none; portable: the cipher's portable
    // engine (CipherTraits::portableEngine) rather than its fastest. -1, or the
    // entry whose key failed (0 without contexts): the run stops.
    virtual int setKey(const contract::SecretBytes& key, bool encrypting, const std::vector<QByteArray>& contexts,
                       bool portable) = 0;
    // The engine keyed: "AES-NI", "OpenSSL", "tables".
    virtual const char* engine() const = 0;
    // Overwrites the expanded key; the cipher is unkeyed until setKey.
    virtual void clear() = 0;

    // Encrypting a value of count code units: the room its UTF-8 bytes (and
    // the NUL after them) and the cipher's output take.
    virtual int64_t plainRoom(int count) const = 0;
    // The same for a value of `bytes` UTF-8 bytes, as a UTF-8 cell holds it.
    virtual int64_t plainBytesRoom(int64_t bytes) const = 0;
    // The piece of the value's `length` UTF-8 bytes at `at`.
    virtual void plainPiece(uint8_t* at, int length, CipherPiece* piece) const = 0;
    // Decrypting a value of count code units (or UTF-8 bytes, never fewer):
    // the room of its decoded text and the cipher's output.
    virtual int cipherRoom(int count) const = 0;
    // Its text decoded at `at` into the piece: count code units, or with
    // utf8 count bytes of UTF-8 (a UTF-8 cell's); false, with *outcome, for
    // text that is not a value of the cipher.
    virtual bool cipherPiece(const uint8_t* text, int count, bool utf8, uint8_t* at, CipherPiece* piece,
                             RowOutcome* outcome) const = 0;

    // The count pieces of one row, laid out from bytes (used bytes): -1, or
    // the first piece that failed (a value that does not decrypt).
    virtual int row(uint8_t* bytes, size_t used, const CipherPiece* pieces, int count) const = 0;
    // Every piece of a pass; false when some failed, which
    // pass.lanes.pieceOk then tells.
    virtual bool pass(CipherPass& pass) const = 0;
    // Encrypting, after the cipher: the bytes the piece's Base64 text is made of.
    virtual void sealed(const CipherPiece& piece, const uint8_t* bytes, const uint8_t** out, uint32_t* n) const = 0;
    // The piece's new cell after the cipher (null when too long for one);
    // *invalid set when decrypted bytes are not UTF-8.
    virtual const uint8_t* finish(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                  uint8_t* invalid) const = 0;
};

// In pages of key memory (KeyMaterial.h), wiped as it goes.
using RowCipherPointer = std::unique_ptr<RowCipher, contract::SecretDelete>;
// The row cipher of a cipher of the contract's table.
RowCipherPointer newRowCipher(contract::Cipher cipher);
