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

#include "action/RowCipher.h"
#include "contract/Cipher.h"
#include "contract/RunMessages.h"
#include "host/platform/ActionItem.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/XMLNode.h"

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
    // Run state: the run's cipher, keyed on the first row with the key
    // (DES's schedule, or AES-SIV's), wiped by close.
    RowCipherPointer keySchedule;
    // Beyond the fields above, which keep their order: the check value of
    // the key the action was made with, compared by the host before a run.
    QString keyCheck;
    // And the cipher's attributes (contract/Cipher.h), with the run's
    // choice of them.
    QString cipher;
    QString sivContext;
    contract::CipherChoice runCipher;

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
    // The run's key: the one the host read for it, or read now.
    std::shared_ptr<const contract::RunKey> readKey() const;
    // Logs the message that stops the run; returns true.
    bool fail(const contract::RunMessage& message);
    RowOutcome encryptRow(const unsigned char* const* in, const unsigned char** cells, int c, RowBuffer& outputBuffer,
                          RowBuffer& scratchBuffer) const;
    RowOutcome decryptRow(const unsigned char* const* in, const unsigned char** cells, RowBuffer& outputBuffer,
                          RowBuffer& scratchBuffer) const;
    // The per-value steps of both, around the run's cipher (keySchedule).
    // Encrypting entry i of selectedColumns: its length and prefix cells, its
    // UTF-8 bytes at `at` laid out as the cipher takes them (room:
    // encryptRoom for all of a row's values); false for an empty or missing
    // value.
    int64_t encryptRoom(const unsigned char* const* in) const;
    bool preparePlain(int i, const unsigned char* const* in, const unsigned char** cells, int c, RowBuffer& outputBuffer,
                      uint8_t* at, CipherPiece* piece) const;
    // The same for a value that came as a UTF-8 cell (the engine's, for
    // text read from a file): its cells go out as UTF-8 too.
    bool prepareUtf8Plain(int i, const unsigned char* cell, const unsigned char** cells, int c, RowBuffer& outputBuffer,
                          uint8_t* at, CipherPiece* piece) const;
    // The piece's new cell after the cipher, of the kind its value came as.
    const uint8_t* finishPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                               uint8_t* invalid) const;
    // Entry i's extra cells: both missing, or its length cell.
    void missingExtras(int i, const unsigned char** cells, int c) const;
    void lengthCell(int i, int count, const unsigned char** cells, int c, RowBuffer& outputBuffer) const;
    // Its length and prefix cells, and its code units; false for an empty or
    // missing value (whose extra cells are then missing).
    bool prepareExtras(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                       RowBuffer& outputBuffer, const unsigned char** units, int* count) const;
    // Decrypting entry i: its text decoded at `at` by the cipher (room:
    // cipherRoom, 0 for an empty or missing value); false for an empty
    // value, or with *outcome set for text that is not the cipher's.
    int cipherRoom(int i, const unsigned char* const* in) const;
    bool prepareCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece, RowOutcome* outcome) const;
    // The batch path's steps: a row's values into the pass (false, with
    // *outcome, for a row that stops the run), and the pass's blocks into
    // their cells (the rows that go out).
    bool passPlainRow(const unsigned char* const* in, const unsigned char** cells, int c, uint32_t row,
                      RowBuffer& outputBuffer, CipherPass& pass, RowOutcome* outcome) const;
    bool passCipherRow(const unsigned char* const* in, uint32_t row, CipherPass& pass, RowOutcome* outcome) const;
    size_t finishPass(const CipherPass& pass, bool allOk, size_t prepared, const unsigned char** out, int outWidth,
                      RowBuffer& outputBuffer, RowOutcome* outcomes) const;
    // The message of a row's outcome that stops the run, the row numbered
    // as messages number rows (rowNumber()).
    contract::RunMessage rowError(const RowOutcome& outcome, const QString& column, qint64 row) const;
    void warnInvalidCharacters(qint64 row);
    void report(const contract::RunMessage& message);

    // The outcome of a piece that failed in the cipher.
    RowOutcome cipherFailure(const CipherPiece& piece) const {
        return {jobIsToEncrypt ? contract::Message::CipherFailed : contract::Message::NotAuthentic, piece.index};
    }
};
