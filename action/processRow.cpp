// The row function: the set-up on the first row of a run, then the
// transformation of every row.
#include <cstring>
#include <vector>

#include "Cells.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "RowBufferArena.h"
#include "actionEncrypt.h"
#include "codec/base64.h"
#include "codec/cell.h"
#include "codec/des.h"
#include "codec/utf.h"
#include "contract/KeyMaterial.h"

using contract::Message;
using contract::RunMessage;

namespace {

bool refusedType(const MetaInfo& type) {
    return type.type == MetaTypeInt || type.type == MetaTypeFloat;
}

} // namespace

void actionEncrypt::installRowFunction() {
    m_rowFunction = &actionEncrypt::processRow;
}

void actionEncrypt::report(const RunMessage& message) {
    MainUI::LogRecord record;
    record.kind = static_cast<int>(message.kind);
    record.row = message.row;
    record.subject = message.subject;
    MainUI::addLog(contract::level(message.kind), contract::text(message), record);
}

bool actionEncrypt::fail(const RunMessage& message) {
    report(message);
    if (m_parameters) m_parameters->setRunStatus(5);
    // A column of a type the action refuses sets the run status only.
    if (message.kind != Message::UnsupportedType) m_errorFlag = 1;
    return true;
}

// Returns true when the run must stop (the message is written).
bool actionEncrypt::setUpRun(OneRow* in, OneRow* out) {
    out->copyFrom(*in);
    const int c = in->numberOfColumns();
    selectedColumns.reserve(static_cast<size_t>(c));

    // The names of the parameters, last first.
    for (int k = columnNames.size() - 1; k >= 0; --k) {
        const QString& name = columnNames[k];
        const int index = in->getIndexOfColumn(name);
        if (index < 0) return fail({Message::ColumnNotFound, -1, name});
        selectedColumns.push_back(index);
        if (refusedType(in->getMetaType(index))) return fail({Message::UnsupportedType, -1, name});
        out->setMetaType(index, MetaInfo(MetaTypeString, -1));
    }

    // Column 0 of every row of pin 1, without repeating a column.
    std::vector<bool> chosen(static_cast<size_t>(c), false);
    for (int s : selectedColumns) chosen[static_cast<size_t>(s)] = true;
    while (OneRow* extra = getNextRowFromInPin(1)) {
        const QString name = extra->numberOfColumns() > 0 ? extra->col(0) : QString();
        const int index = in->getIndexOfColumn(name);
        if (index < 0) return fail({Message::ColumnNotFound, -1, name});
        if (chosen[static_cast<size_t>(index)]) continue;
        chosen[static_cast<size_t>(index)] = true;
        selectedColumns.push_back(index);
        if (refusedType(in->getMetaType(index))) return fail({Message::UnsupportedType, -1, name});
        out->setMetaType(index, MetaInfo(MetaTypeString, -1));
    }

    if (setUpKey(in)) return true;

    if (!jobIsToEncrypt) return false;
    const int n = static_cast<int>(selectedColumns.size());
    const int p = extractPrefix ? n : 0;
    const int l = extractLength ? n : 0;
    out->setNumberOfColumns(c + p + l);
    if (extractPrefix)
        for (int i = n - 1; i >= 0; --i)
            out->setColName(c + i, colNameForPrefix + in->colName(selectedColumns[static_cast<size_t>(i)]));
    if (extractLength)
        for (int i = n - 1; i >= 0; --i)
            out->setColName(c + p + i, colNameForLength + in->colName(selectedColumns[static_cast<size_t>(i)]));
    return false;
}

bool actionEncrypt::setUpKey(OneRow* in) {
    QString unknown;
    if (!contract::readCipherChoice(cipher, sivContext, &runCipher, &unknown))
        return fail({Message::CipherNotKnown, -1, unknown});
    // Only the expansion the key's storage needs: each may warn of an unset
    // variable.
    const bool inFile = keyStorage == 0;
    const QString path = inFile ? expandFile(fileNameKey) : QString();
    contract::SecretBytes key;
    const Message problem = contract::readRunKey(contract::keyKind(runCipher.cipher).sizes, inFile, path,
                                                 inFile ? QString() : expandString(stringKey), &key);
    if (problem != Message::None) return fail({problem, -1, path, jobIsToEncrypt, key.size()});
    if (!usesSiv()) {
        desSetKey(keySchedule, key.data(), jobIsToEncrypt ? 0 : 1);
        return false;
    }
    // One key for the run, or one an entry with its column's name as the
    // associated data: equal values in two columns then differ.
    sivKeys.clear();
    const size_t count = runCipher.columnContext ? selectedColumns.size() : 1;
    sivKeys.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        const QString name = runCipher.columnContext ? in->colName(selectedColumns[k]) : QString();
        const QByteArray bytes = name.toUtf8();
        const SivBytes context{reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
        sivKeys.emplace_back();
        if (!sivKeys.back().setKey(key.data(), static_cast<size_t>(key.size()), runCipher.columnContext ? &context : nullptr,
                                   runCipher.columnContext ? 1 : 0))
            return fail({Message::CipherFailed, rowNumber(), name});
    }
    return false;
}

RunMessage actionEncrypt::rowError(const RowOutcome& outcome, const QString& column, qint64 row) const {
    return {outcome.kind, row, column};
}

void actionEncrypt::warnInvalidCharacters(qint64 row) {
    if (warningCount >= contract::kMaxWarnings) return;
    report({Message::InvalidCharacters, row});
    ++warningCount;
    m_warningFlag = 1;
    if (warningCount == contract::kMaxWarnings) report({Message::WarningsCapped});
}

// ---- the per-value steps, shared by the row function and the batch path

int64_t actionEncrypt::encryptRoom(const unsigned char* const* in) const {
    int64_t room = 0;
    for (int index : selectedColumns) {
        const unsigned char* units = nullptr;
        const int count = cellUnits(in[index], &units);
        room += usesSiv() ? sivPlainRoom(count) : 4 * static_cast<int64_t>(count) + 9;
    }
    return room;
}

bool actionEncrypt::prepareExtras(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                  RowBuffer& outputBuffer, const unsigned char** unitsOut, int* countOut) const {
    const int n = static_cast<int>(selectedColumns.size());
    const int p = extractPrefix ? n : 0;
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
    *unitsOut = units;
    *countOut = count;
    if (count == 0 || !units) {
        if (extractPrefix) cells[c + i] = missingCell;
        if (extractLength) cells[c + p + i] = missingCell;
        return false;
    }
    if (extractLength) {
        unsigned char* cell = outputBuffer.alloc(kIntCellSize);
        writeIntCell(cell, count);
        cells[c + p + i] = cell;
    }
    if (extractPrefix) {
        const int prefix = prefixLength > 0 ? prefixLength : 0;
        const int k = count < prefix ? count : prefix;
        if (k < 126) {
            // A one-byte prefix, the usual case, without the general writer.
            uint8_t* cell = outputBuffer.alloc(1 + 2 * k);
            cell[0] = static_cast<uint8_t>(k + 1 + 0x80);
            std::memcpy(cell + 1, units, 2 * static_cast<size_t>(k));
            cells[c + i] = cell;
        } else {
            RowBufferArena outArena{outputBuffer};
            cells[c + i] = utf16ToCell(outArena, units, k);
        }
    }
    return true;
}

bool actionEncrypt::preparePlain(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                 RowBuffer& outputBuffer, uint8_t* at, CipherPiece* piece) const {
    const unsigned char* units = nullptr;
    int count = 0;
    if (!prepareExtras(i, in, cells, c, outputBuffer, &units, &count)) return false;
    uint8_t* e = utf16ToUtf8(units, count, at);
    piece->index = selectedColumns[static_cast<size_t>(i)];
    piece->entry = i;
    if (usesSiv()) {
        sivPlainPiece(static_cast<int>(e - at), piece);
        return true;
    }
    // Zeros up to the end of the last block.
    std::memset(e, 0, 8);
    piece->length = static_cast<int>((e - at + 7) & ~7);
    piece->blocks = static_cast<size_t>(piece->length / 8);
    piece->span = 8 * piece->blocks;
    return true;
}

int actionEncrypt::cipherRoom(int i, const unsigned char* const* in) const {
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[selectedColumns[static_cast<size_t>(i)]], &units);
    // Decoded bytes never exceed 3/4 of the units; the extra 8 bytes hold the
    // whole last block when the length is not a multiple of 8.
    if (count == 0 || !units) return 0;
    return usesSiv() ? sivCipherRoom(count) : 3 * count / 4 + 8;
}

bool actionEncrypt::prepareCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece,
                                  RowOutcome* outcome) const {
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
    if (count == 0 || !units) return false;
    const int m = base64FromUtf16(units, count, at);
    piece->index = index;
    piece->entry = i;
    if (usesSiv()) return sivCipherPiece(m, piece, outcome);
    if (m < 0) {
        *outcome = {Message::NotBase64, index};
        return false;
    }
    const int blocksEnd = (m + 7) & ~7;
    std::memset(at + m, 0, static_cast<size_t>((blocksEnd > m ? blocksEnd : m + 1) - m));
    piece->length = m;
    piece->blocks = static_cast<size_t>(blocksEnd / 8);
    piece->span = 8 * piece->blocks;
    return true;
}

const uint8_t* actionEncrypt::finishPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                          uint8_t* invalid) const {
    if (usesSiv()) return finishSivPiece(piece, bytes, outputBuffer, invalid);
    if (jobIsToEncrypt) {
        RowBufferArena outArena{outputBuffer};
        return base64ToCell(bytes, static_cast<uint32_t>(piece.length), outArena);
    }
    uint8_t* o = outputBuffer.alloc(4 * piece.length + 4);
    return utf8ToCell(bytes, piece.length, o + 4, invalid);
}

// ---- one row (the row function)

RowOutcome actionEncrypt::cipherRow(uint8_t* bytes, size_t used, const CipherPiece* pieces, int count) const {
    if (!usesSiv()) {
        desEcb(bytes, used / 8, keySchedule);
        return {Message::None, -1};
    }
    for (int k = 0; k < count; ++k)
        if (!sivPiece(pieces[k], bytes + pieces[k].offset))
            return {jobIsToEncrypt ? Message::CipherFailed : Message::NotAuthentic, pieces[k].index};
    return {Message::None, -1};
}

// The UTF-8 bytes of a row's values lie side by side in one scratch block,
// so that one ECB pass takes all the blocks of the row.
RowOutcome actionEncrypt::encryptRow(const unsigned char* const* in, const unsigned char** cells, int c,
                                     RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    const int n = static_cast<int>(selectedColumns.size());
    const int64_t room = static_cast<int64_t>(sizeof(CipherPiece)) * (n + 1) + encryptRoom(in);
    if (room > INT32_MAX) return {Message::ValuesTooLong, -1};
    scratchBuffer.reset();
    uint8_t* block = scratchBuffer.alloc(static_cast<int>(room));
    // The list of pieces first, aligned for its members; the bytes after it.
    auto* pieces = reinterpret_cast<CipherPiece*>(
        block + (alignof(CipherPiece) - reinterpret_cast<uintptr_t>(block) % alignof(CipherPiece)) % alignof(CipherPiece));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pieces + n);
    int pieceCount = 0;
    size_t offset = 0;
    for (int i = n - 1; i >= 0; --i) {
        CipherPiece& piece = pieces[pieceCount];
        if (!preparePlain(i, in, cells, c, outputBuffer, bytes + offset, &piece)) continue;
        piece.offset = offset;
        offset += piece.span;
        ++pieceCount;
    }
    const RowOutcome ciphered = cipherRow(bytes, offset, pieces, pieceCount);
    if (ciphered.stops()) return ciphered;
    for (int k = 0; k < pieceCount; ++k) {
        const CipherPiece& piece = pieces[k];
        const uint8_t* cell = finishPiece(piece, bytes + piece.offset, outputBuffer, nullptr);
        if (!cell) return {Message::EncryptTooLong, piece.index};
        cells[piece.index] = cell;
    }
    return {Message::None, -1};
}

RowOutcome actionEncrypt::decryptRow(const unsigned char* const* in, const unsigned char** cells,
                                     RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    bool invalidInRow = false;
    const int n = static_cast<int>(selectedColumns.size());
    for (int i = n - 1; i >= 0; --i) {
        const int room = cipherRoom(i, in);
        if (room == 0) continue;
        scratchBuffer.reset();
        uint8_t* b = scratchBuffer.alloc(room);
        CipherPiece piece;
        RowOutcome outcome{Message::None, -1};
        if (!prepareCipher(i, in, b, &piece, &outcome)) return outcome;
        piece.offset = 0;
        const RowOutcome ciphered = cipherRow(b, piece.span, &piece, 1);
        if (ciphered.stops()) return ciphered;
        uint8_t invalid = 0;
        const uint8_t* cell = finishPiece(piece, b, outputBuffer, &invalid);
        if (!cell) return {Message::DecryptTooLong, piece.index};
        cells[piece.index] = cell;
        if (invalid) invalidInRow = true;
    }
    return {invalidInRow ? Message::InvalidCharacters : Message::None, -1};
}

// ---- many rows (the batch path)

size_t actionEncrypt::transformRows(const unsigned char* const* in, int c, size_t rows, const unsigned char** out,
                                    int outWidth, RowBuffer& outputBuffer, CipherPass& pass, RowOutcome* outcomes) const {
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
        if (jobIsToEncrypt) {
            // The limit the row function has for the row's block.
            const int64_t room = static_cast<int64_t>(sizeof(CipherPiece)) * (n + 1) + encryptRoom(rowIn);
            if (room > INT32_MAX) {
                outcome = {Message::ValuesTooLong, -1};
                break;
            }
            pass.reserve(static_cast<size_t>(room));
            for (int i = n - 1; i >= 0; --i) {
                CipherPiece piece;
                if (!preparePlain(i, rowIn, cells, c, outputBuffer, pass.end(), &piece)) continue;
                piece.row = static_cast<uint32_t>(prepared);
                pass.add(piece);
            }
        } else {
            bool bad = false;
            for (int i = n - 1; i >= 0 && !bad; --i) {
                const int room = cipherRoom(i, rowIn);
                if (room == 0) continue;
                pass.reserve(static_cast<size_t>(room));
                CipherPiece piece;
                if (!prepareCipher(i, rowIn, pass.end(), &piece, &outcome)) {
                    bad = outcome.stops();
                    continue;
                }
                piece.row = static_cast<uint32_t>(prepared);
                pass.add(piece);
            }
            if (bad) break;
        }
    }
    // Every block of the rows in one pass; AES-SIV's values eight at a time.
    if (usesSiv())
        sivPass(pass);
    else
        desEcb(pass.data(), pass.used / 8, keySchedule);
    // In row order, and within a row in the row function's order: the first
    // value that fails ends the rows that go out, whether it failed before
    // the cipher (on the row `prepared`, whose values before it are in the
    // pass) or in it.
    size_t done = prepared;
    for (size_t k = 0; k < pass.pieces.size(); ++k) {
        const CipherPiece& piece = pass.pieces[k];
        if (piece.row > done) break;
        RowOutcome& outcome = outcomes[piece.row];
        if (usesSiv() && !pass.lanes.pieceOk[k]) {
            outcome = {jobIsToEncrypt ? Message::CipherFailed : Message::NotAuthentic, piece.index};
            done = piece.row;
            break;
        }
        if (piece.row == done) continue;
        uint8_t invalid = 0;
        const uint8_t* cell = finishPiece(piece, pass.data() + piece.offset, outputBuffer, &invalid);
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

RowOutcome actionEncrypt::transformRow(const unsigned char* const* in, int c, const unsigned char** out,
                                       RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    if (c > 0) std::memcpy(out, in, sizeof(*out) * static_cast<size_t>(c));
    return jobIsToEncrypt ? encryptRow(in, out, c, outputBuffer, scratchBuffer)
                          : decryptRow(in, out, outputBuffer, scratchBuffer);
}

bool actionEncrypt::processRow(ActionItem* item) {
    auto* self = static_cast<actionEncrypt*>(item);
    OneRow* in = self->getNextRowFromInPin(0);
    if (!in) return true;
    OneRow* out = self->getOutputRowForOutputPin(0);
    if (self->rowCounter == 0 && self->setUpRun(in, out)) return true;

    self->outputBuffer.reset();
    self->scratchBuffer.deepReset(-1);
    const RowOutcome outcome =
        self->transformRow(in->cells(), in->numberOfColumns(), out->getAllColForWrite(), self->outputBuffer, self->scratchBuffer);
    if (outcome.stops())
        return self->fail(self->rowError(outcome, outcome.column >= 0 ? in->colName(outcome.column) : QString(),
                                         self->rowNumber()));
    if (outcome.kind == Message::InvalidCharacters) self->warnInvalidCharacters(self->rowNumber());

    self->setRowReadyForOutput(0);
    ++self->rowCounter;
    return false;
}
