// The Encrypt action: replaces chosen text columns with the Base64 text of
// their DES-ECB encryption (or, when chosen, their AES-SIV encryption), or
// decrypts them back.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ActionItem.h"
#include "RowBuffer.h"
#include "XMLNode.h"
#include "codec/aes_siv/aes_siv.h"
#include "codec/des/des.h"
#include "contract/Cipher.h"
#include "contract/RunMessages.h"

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
    int index = -1;  // the input column, whose output cell it becomes
    int length = 0;  // DES encrypting: the bytes padded; otherwise the cipher's input bytes
    size_t blocks = 0; // DES
    size_t offset = 0;
    size_t span = 0;  // the bytes the piece takes in the pass
    uint32_t row = 0; // in a pass of several rows
    int entry = 0;    // of selectedColumns: AES-SIV with the column's context keys each entry apart
};

// The arguments of AES-SIV's batch calls, kept from pass to pass.
struct SivLanes {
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
    SivLanes lanes;

    // room more bytes at the end.
    void reserve(size_t room) {
        if (bytes.size() < used + room) bytes.resize(std::max(used + room, 2 * bytes.size()));
    }
    uint8_t* end() { return bytes.data() + used; }
    uint8_t* data() { return bytes.data(); }
    void add(CipherPiece piece) {
        piece.offset = used;
        used += piece.span;
        pieces.push_back(piece);
    }
};

class actionEncrypt : public ActionItem {
public:
    actionEncrypt(XMLNode node, GlobalParameters* parameters);

    const char* typeName() override;
    UpdateClassWidget* createEditor(QWidget* parent) override;
    QPixmap* icon(double size) override;
    QString description() override;
    void showHelp() override;
    QStringList categories() override;
    QStringList keywords() override;
    QStringList classIds() override;
    void save(XMLOutputStream& stream, QString text) override;
    char init() override;
    char close() override;
    void installRowFunction() override;
    ~actionEncrypt() override;
    ActionItem* newFromXML(XMLNode node, GlobalParameters* parameters) override;
    std::unique_ptr<BatchTransform> newBatchTransform() override;
    QVariantMap parameterValues() override;
    bool setParameterValues(const QVariantMap& values) override;

    // The row function: one input row per call (see processRow.cpp).
    static bool processRow(ActionItem* action);

    // Parameters, edited in place by the panel and the key dialog.
    int keyStorage;                // 0: key file fileNameKey; otherwise: stringKey
    QStringList columnNames;       // columns to process, in the user's order
    std::vector<int> selectedColumns; // run state: resolved column indices
    RowBuffer outputBuffer;        // cells of the current output row
    RowBuffer scratchBuffer;       // bytes of the value being transformed
    bool jobIsToEncrypt;
    bool toFromBase64;             // shown by the panel; runs always use Base64
    bool extractPrefix;
    bool extractLength;
    QString fileNameKey;
    QString colNameForPrefix;
    QString colNameForLength;
    QString stringKey;
    uint64_t rowCounter = 0;       // run state: rows produced so far
    // The row number messages show: rowCounter counted from the host's
    // first row number.
    qint64 rowNumber() const { return firstRowNumber() + static_cast<qint64>(rowCounter); }
    int warningCount = 0;          // run state: invalid-character warnings written
    int prefixLength;
    DesKeySchedule keySchedule;    // run state: built on the first row
    // Beyond the fields above, which keep their order: the check value of
    // the key the action was made with, compared by the host before a run.
    QString keyCheck;
    // And the cipher's attributes (contract/Cipher.h), with its run state:
    // the cipher chosen, and for AES-SIV one keyed AesSiv, or one an entry of
    // selectedColumns when each value is bound to its column. Keyed on the
    // first row, wiped by close.
    QString cipher;
    QString sivContext;
    contract::CipherChoice runCipher;
    std::vector<AesSiv> sivKeys;

    // The escaping tool that every save shares (defined with the library's
    // statics, so that it outlives every other one).
    static ToXMLStringTool xmlTool;

    // One row after the set-up: the c input cells are copied to out, the
    // selected values replaced, the extra columns filled; new cells come
    // from outputBuffer, the bytes of the cipher from scratchBuffer. Reads
    // the parameters, selectedColumns and keySchedule only, so any number
    // of threads may run it with buffers of their own.
    RowOutcome transformRow(const unsigned char* const* in, int c, const unsigned char** out,
                            RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const;
    // The same for rows rows at once (in: c cells a row; out: outWidth), the
    // blocks of all of them in one pass of the cipher: many blocks go through
    // it bitsliced. Stops at the first row whose outcome stops the run and
    // returns the rows before it; outcomes[r] for every row up to that one.
    size_t transformRows(const unsigned char* const* in, int c, size_t rows, const unsigned char** out, int outWidth,
                         RowBuffer& outputBuffer, CipherPass& pass, RowOutcome* outcomes) const;

private:
    friend class EncryptBatch;
    bool setUpRun(OneRow* in, OneRow* out);
    // The set-up's key step: reads the key and keys the run's cipher.
    bool setUpKey(OneRow* in);
    bool usesSiv() const { return runCipher.cipher == contract::Cipher::AesSiv; }
    const AesSiv& sivKey(int entry) const { return sivKeys[runCipher.columnContext ? static_cast<size_t>(entry) : 0]; }
    // Logs the message that stops the run; returns true.
    bool fail(const contract::RunMessage& message);
    RowOutcome encryptRow(const unsigned char* const* in, const unsigned char** cells, int c, RowBuffer& outputBuffer,
                          RowBuffer& scratchBuffer) const;
    RowOutcome decryptRow(const unsigned char* const* in, const unsigned char** cells, RowBuffer& outputBuffer,
                          RowBuffer& scratchBuffer) const;
    // The per-value steps of both. Encrypting entry i of selectedColumns:
    // its length and prefix cells, its UTF-8 bytes zero-padded to whole
    // blocks at `at` (room: encryptRoom for all of a row's values); false
    // for an empty or missing value.
    int64_t encryptRoom(const unsigned char* const* in) const;
    bool preparePlain(int i, const unsigned char* const* in, const unsigned char** cells, int c, RowBuffer& outputBuffer,
                      uint8_t* at, CipherPiece* piece) const;
    // Its length and prefix cells, and its code units; false for an empty or
    // missing value (whose extra cells are then missing).
    bool prepareExtras(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                       RowBuffer& outputBuffer, const unsigned char** units, int* count) const;
    // Decrypting entry i: its Base64 text decoded at `at` (room: cipherRoom,
    // 0 for an empty or missing value) and zero-padded; false for an empty
    // value, or with *outcome set for text that is not Base64.
    int cipherRoom(int i, const unsigned char* const* in) const;
    bool prepareCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece, RowOutcome* outcome) const;
    // After the cipher: the piece's new cell (null when too long for one).
    const uint8_t* finishPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                               uint8_t* invalid) const;
    // The message of a row's outcome that stops the run, the row numbered
    // as messages number rows (rowNumber()).
    contract::RunMessage rowError(const RowOutcome& outcome, const QString& column, qint64 row) const;
    void warnInvalidCharacters(qint64 row);
    void report(const contract::RunMessage& message);

    // The cipher over a row's pieces laid out from bytes (used bytes): DES
    // in one ECB pass, AES-SIV value by value; the first failure's outcome.
    RowOutcome cipherRow(uint8_t* bytes, size_t used, const CipherPiece* pieces, int count) const;

    // AES-SIV's part of the steps above (sivRows.cpp). Room for a value of
    // count units: encrypting its UTF-8 bytes and V || C after them,
    // decrypting the decoded Base64 and the clear bytes after them.
    static int64_t sivPlainRoom(int count);
    static int sivCipherRoom(int count);
    // A piece of `length` UTF-8 bytes; of m decoded bytes (m < 16, or
    // negative for text that is not Base64: false with *outcome set).
    static void sivPlainPiece(int length, CipherPiece* piece);
    static bool sivCipherPiece(int m, CipherPiece* piece, RowOutcome* outcome);
    // One piece through its key, its output right after its input; false
    // when it fails (decrypting: it does not authenticate).
    bool sivPiece(const CipherPiece& piece, uint8_t* bytes) const;
    // Every piece of the pass through its key; lanes.pieceOk[k] for piece k.
    void sivPass(CipherPass& pass) const;
    // The piece's new cell after the cipher, from the output after its input
    // (null when too long for one).
    const uint8_t* finishSivPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                  uint8_t* invalid) const;
};
