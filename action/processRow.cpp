// The row function: the set-up on the first row of a run, then the
// transformation of every row.
#include <QByteArray>
#include <QFile>
#include <cstring>

#include "Cells.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "RowBufferArena.h"
#include "actionEncrypt.h"
#include "codec/base64.h"
#include "codec/cell.h"
#include "codec/des.h"
#include "codec/utf.h"

namespace {

constexpr int kMaxWarnings = 50;
constexpr int kKeyBytes = 8;

bool refusedType(const MetaInfo& type) {
    return type.type == MetaTypeInt || type.type == MetaTypeFloat;
}

QString unsupportedType(const QString& name) {
    return QStringLiteral("Unsupported meta-type for column named '%1' (please convert to string type first).")
        .arg(name);
}

QString columnNotFound(const QString& name) {
    return QStringLiteral("ERROR: column '%1' not found.\n").arg(name);
}

// Overwrites key material before its memory is given back.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        volatile char* p = bytes.data();
        for (int i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
    bytes.clear();
}

} // namespace

void actionEncrypt::installRowFunction() {
    m_rowFunction = &actionEncrypt::processRow;
}

bool actionEncrypt::fail(const QString& message, bool setErrorFlag) {
    MainUI::addLog(MainUI::LogError, message);
    if (m_parameters) m_parameters->setRunStatus(5);
    if (setErrorFlag) m_errorFlag = 1;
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
        if (index < 0) return fail(columnNotFound(name));
        selectedColumns.push_back(index);
        if (refusedType(in->getMetaType(index))) return fail(unsupportedType(name), false);
        out->setMetaType(index, MetaInfo(MetaTypeString, -1));
    }

    // Column 0 of every row of pin 1, without repeating a column.
    while (OneRow* extra = getNextRowFromInPin(1)) {
        const QString name = extra->numberOfColumns() > 0 ? extra->col(0) : QString();
        const int index = in->getIndexOfColumn(name);
        if (index < 0) return fail(columnNotFound(name));
        bool known = false;
        for (int s : selectedColumns) known = known || s == index;
        if (known) continue;
        selectedColumns.push_back(index);
        if (refusedType(in->getMetaType(index))) return fail(unsupportedType(name), false);
        out->setMetaType(index, MetaInfo(MetaTypeString, -1));
    }

    const QString job = jobIsToEncrypt ? QStringLiteral("Encryption") : QStringLiteral("Decryption");
    QByteArray key;
    if (keyStorage == 0) {
        const QString path = expandFile(fileNameKey);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("ERROR %2: cannot open key file '%1'").arg(path, job));
        // Only the first 8 bytes key the cipher; reading no further keeps a
        // device or a huge file named by mistake from being read whole.
        key = file.read(kKeyBytes);
        file.close();
        if (key.size() < kKeyBytes) {
            wipe(key);
            return fail(QStringLiteral("ERROR %2: cannot read key file '%1'").arg(path, job));
        }
    } else {
        key = QByteArray::fromBase64(expandString(stringKey).toLatin1());
        if (key.size() < kKeyBytes) {
            wipe(key);
            return fail(QStringLiteral("ERROR %1: key string decodes to fewer than 8 bytes").arg(job));
        }
    }
    desSetKey(keySchedule, reinterpret_cast<const uint8_t*>(key.constData()), jobIsToEncrypt ? 0 : 1);
    wipe(key);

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

QString actionEncrypt::rowErrorMessage(const RowOutcome& outcome, const QString& column, qint64 row) {
    switch (outcome.kind) {
    case RowOutcome::NotBase64: return QStringLiteral("ERROR: error decoding base64.\n");
    case RowOutcome::ValuesTooLong: return QStringLiteral("ERROR: values too long to encrypt on row %1.\n").arg(row);
    case RowOutcome::EncryptTooLong:
        return QStringLiteral("ERROR: value too long to encrypt in column '%1' on row %2.\n").arg(column).arg(row);
    case RowOutcome::DecryptTooLong:
        return QStringLiteral("ERROR: value too long to decrypt in column '%1' on row %2.\n").arg(column).arg(row);
    case RowOutcome::Done:
    case RowOutcome::InvalidCharacters: break;
    }
    return QString();
}

void actionEncrypt::warnInvalidCharacters(qint64 row) {
    if (warningCount >= kMaxWarnings) return;
    MainUI::addLog(MainUI::LogWarning, QStringLiteral("Warning: invalid character after decryption on row %1.\n").arg(row));
    ++warningCount;
    m_warningFlag = 1;
    if (warningCount == kMaxWarnings)
        MainUI::addLog(MainUI::LogWarning, QStringLiteral("Warning: additional decryption error won't be reported.\n"));
}

// ---- the per-value steps, shared by the row function and the batch path

int64_t actionEncrypt::encryptRoom(const unsigned char* const* in) const {
    int64_t room = 0;
    for (int index : selectedColumns) {
        const unsigned char* units = nullptr;
        room += 4 * static_cast<int64_t>(cellUnits(in[index], &units)) + 9;
    }
    return room;
}

bool actionEncrypt::preparePlain(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                 RowBuffer& outputBuffer, uint8_t* at, CipherPiece* piece) const {
    const int n = static_cast<int>(selectedColumns.size());
    const int p = extractPrefix ? n : 0;
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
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
    uint8_t* e = utf16ToUtf8(units, count, at);
    std::memset(e, 0, kKeyBytes);
    piece->index = index;
    piece->length = static_cast<int>((e - at + 7) & ~7);
    piece->blocks = static_cast<size_t>(piece->length / 8);
    return true;
}

int actionEncrypt::cipherRoom(int i, const unsigned char* const* in) const {
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[selectedColumns[static_cast<size_t>(i)]], &units);
    // Decoded bytes never exceed 3/4 of the units; the extra 8 bytes hold the
    // whole last block when the length is not a multiple of 8.
    return count == 0 || !units ? 0 : 3 * count / 4 + 8;
}

bool actionEncrypt::prepareCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece,
                                  RowOutcome* outcome) const {
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
    if (count == 0 || !units) return false;
    const int m = base64FromUtf16(units, count, at);
    if (m < 0) {
        *outcome = {RowOutcome::NotBase64, index};
        return false;
    }
    const int blocksEnd = (m + 7) & ~7;
    std::memset(at + m, 0, static_cast<size_t>((blocksEnd > m ? blocksEnd : m + 1) - m));
    piece->index = index;
    piece->length = m;
    piece->blocks = static_cast<size_t>(blocksEnd / 8);
    return true;
}

const uint8_t* actionEncrypt::finishPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                          uint8_t* invalid) const {
    if (jobIsToEncrypt) {
        RowBufferArena outArena{outputBuffer};
        return base64ToCell(bytes, static_cast<uint32_t>(piece.length), outArena);
    }
    uint8_t* o = outputBuffer.alloc(4 * piece.length + 4);
    return utf8ToCell(bytes, piece.length, o + 4, invalid);
}

// ---- one row (the row function)

// The padded UTF-8 bytes of a row's values lie side by side in one scratch
// block, so that one ECB pass takes all the blocks of the row.
RowOutcome actionEncrypt::encryptRow(const unsigned char* const* in, const unsigned char** cells, int c,
                                     RowBuffer& outputBuffer, RowBuffer& scratchBuffer) const {
    const int n = static_cast<int>(selectedColumns.size());
    const int64_t room = static_cast<int64_t>(sizeof(CipherPiece)) * (n + 1) + encryptRoom(in);
    if (room > INT32_MAX) return {RowOutcome::ValuesTooLong, -1};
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
        offset += static_cast<size_t>(piece.length);
        ++pieceCount;
    }
    desEcb(bytes, offset / 8, keySchedule);
    for (int k = 0; k < pieceCount; ++k) {
        const CipherPiece& piece = pieces[k];
        const uint8_t* cell = finishPiece(piece, bytes + piece.offset, outputBuffer, nullptr);
        if (!cell) return {RowOutcome::EncryptTooLong, piece.index};
        cells[piece.index] = cell;
    }
    return {RowOutcome::Done, -1};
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
        RowOutcome outcome{RowOutcome::Done, -1};
        if (!prepareCipher(i, in, b, &piece, &outcome)) return outcome;
        desEcb(b, piece.blocks, keySchedule);
        uint8_t invalid = 0;
        const uint8_t* cell = finishPiece(piece, b, outputBuffer, &invalid);
        if (!cell) return {RowOutcome::DecryptTooLong, piece.index};
        cells[piece.index] = cell;
        if (invalid) invalidInRow = true;
    }
    return {invalidInRow ? RowOutcome::InvalidCharacters : RowOutcome::Done, -1};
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
        outcome = {RowOutcome::Done, -1};
        if (jobIsToEncrypt) {
            // The limit the row function has for the row's block.
            const int64_t room = static_cast<int64_t>(sizeof(CipherPiece)) * (n + 1) + encryptRoom(rowIn);
            if (room > INT32_MAX) {
                outcome = {RowOutcome::ValuesTooLong, -1};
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
    // Every block of the rows in one pass.
    desEcb(pass.data(), pass.used / 8, keySchedule);
    size_t done = prepared;
    for (const CipherPiece& piece : pass.pieces) {
        if (piece.row >= done) break;
        uint8_t invalid = 0;
        const uint8_t* cell = finishPiece(piece, pass.data() + piece.offset, outputBuffer, &invalid);
        RowOutcome& outcome = outcomes[piece.row];
        if (!cell) {
            outcome = {jobIsToEncrypt ? RowOutcome::EncryptTooLong : RowOutcome::DecryptTooLong, piece.index};
            done = piece.row;
            break;
        }
        out[piece.row * static_cast<size_t>(outWidth) + static_cast<size_t>(piece.index)] = cell;
        if (invalid) outcome.kind = RowOutcome::InvalidCharacters;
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
        return self->fail(rowErrorMessage(outcome, outcome.column >= 0 ? in->colName(outcome.column) : QString(),
                                          self->rowNumber()));
    if (outcome.kind == RowOutcome::InvalidCharacters) self->warnInvalidCharacters(self->rowNumber());

    self->setRowReadyForOutput(0);
    ++self->rowCounter;
    return false;
}
