// The row function: the set-up on the first row of a run, then the
// transformation of every row.
#include <algorithm>
#include <cstring>
#include <vector>

#include "action/RowBufferArena.h"
#include "action/actionEncrypt.h"
#include "codec/text/base64.h"
#include "codec/text/cell.h"
#include "codec/text/utf.h"
#include "contract/KeyMaterial.h"
#include "contract/Parameters.h"
#include "host/platform/Cells.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"

using contract::Message;
using contract::RunMessage;

namespace {

bool refusedType(const MetaInfo& type) {
    return type.type == MetaTypeInt || type.type == MetaTypeFloat;
}

// UTF-16 units of well-formed UTF-8 (a UTF-8 cell's): one a character, two
// for one beyond U+FFFF.
int utf16Units(const uint8_t* s, uint32_t n) {
    int units = 0;
    for (uint32_t i = 0; i < n; ++i) units += ((s[i] & 0xC0) != 0x80) + (s[i] >= 0xF0);
    return units;
}

// The UTF-8 cell of the first k units of the text, as the writer puts their
// string cell out: a character beyond U+FFFF cut after its high surrogate
// becomes U+FFFD.
const uint8_t* utf8PrefixCell(const uint8_t* s, uint32_t n, int k, RowBuffer& buffer) {
    static const uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};
    uint32_t i = 0;
    bool cut = false;
    for (int units = 0; units < k && i < n;) {
        const uint8_t b = s[i];
        const uint32_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        cut = len == 4 && units + 2 > k;
        if (cut) break;
        i += len;
        units += len == 4 ? 2 : 1;
    }
    const uint32_t bytes = i + (cut ? 3 : 0);
    uint8_t* cell = buffer.alloc(kUtf8CellHeader + static_cast<int>(bytes));
    writeUtf8CellHeader(cell, bytes);
    std::memcpy(cell + kUtf8CellHeader, s, i);
    if (cut) std::memcpy(cell + kUtf8CellHeader + i, kReplacement, 3);
    return cell;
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
    log(contract::level(message.kind), contract::text(message), record);
}

bool actionEncrypt::fail(const RunMessage& message) {
    report(message);
    if (m_parameters) m_parameters->setRunStatus(GlobalParameters::kRunStatusFailed);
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

std::shared_ptr<const contract::RunKey> actionEncrypt::readKey() const {
    const bool inFile = contract::keyInFile(keyStorage);
    if (const auto& given = runKey()) {
        // Its names' warnings as the expansion below gives them.
        warnUnsetVariables(inFile ? fileNameKey : stringKey);
        return given;
    }
    // Only the expansion the key's storage needs: each may warn of an unset
    // variable.
    auto key = std::make_shared<contract::RunKey>();
    QString text = inFile ? QString() : expandString(stringKey);
    contract::readRunKey(runCipher.traits(), inFile, inFile ? expandFile(fileNameKey) : QString(), text, key.get());
    contract::wipe(text);
    return key;
}

bool actionEncrypt::setUpKey(OneRow* in) {
    QString unknown;
    if (!contract::readCipherChoice(cipher, sivContext, &runCipher, &unknown))
        return fail({Message::CipherNotKnown, -1, unknown});
    bool portable = false;
    if (runCipher.traits().portableEngine && !contract::readPortableEngine(&portable, &unknown))
        return fail({Message::CipherNotKnown, -1, unknown});
    const std::shared_ptr<const contract::RunKey> key = readKey();
    if (key->problem != Message::None)
        return fail({key->problem, -1, key->path, jobIsToEncrypt, key->bytes.size(), runCipher.cipher});
    // With the column's context each entry its own key: equal values in two
    // columns then differ.
    std::vector<QByteArray> contexts;
    if (runCipher.columnContext)
        for (int index : selectedColumns) contexts.push_back(in->colName(index).toUtf8());
    keySchedule = newRowCipher(runCipher.cipher);
    const int failed = keySchedule->setKey(key->bytes, jobIsToEncrypt, contexts, portable);
    if (failed < 0) return false;
    return fail({Message::CipherFailed, rowNumber(),
                 runCipher.columnContext ? in->colName(selectedColumns[static_cast<size_t>(failed)]) : QString()});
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
        if (isUtf8Cell(in[index])) {
            room += keySchedule->plainBytesRoom(utf8CellBytes(in[index], &units));
            continue;
        }
        const int count = cellUnits(in[index], &units);
        room += keySchedule->plainRoom(count);
    }
    return room;
}

void actionEncrypt::missingExtras(int i, const unsigned char** cells, int c) const {
    const int p = extractPrefix ? static_cast<int>(selectedColumns.size()) : 0;
    if (extractPrefix) cells[c + i] = missingCell;
    if (extractLength) cells[c + p + i] = missingCell;
}

void actionEncrypt::lengthCell(int i, int count, const unsigned char** cells, int c, RowBuffer& outputBuffer) const {
    const int p = extractPrefix ? static_cast<int>(selectedColumns.size()) : 0;
    unsigned char* cell = outputBuffer.alloc(kIntCellSize);
    writeIntCell(cell, count);
    cells[c + p + i] = cell;
}

bool actionEncrypt::prepareExtras(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                  RowBuffer& outputBuffer, const unsigned char** unitsOut, int* countOut) const {
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* units = nullptr;
    const int count = cellUnits(in[index], &units);
    *unitsOut = units;
    *countOut = count;
    if (count == 0 || !units) {
        missingExtras(i, cells, c);
        return false;
    }
    if (extractLength) lengthCell(i, count, cells, c, outputBuffer);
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

// A UTF-8 cell's bytes are the cipher's input as they stand; its extra
// cells count and cut UTF-16 units as those of a string cell do.
bool actionEncrypt::prepareUtf8Plain(int i, const unsigned char* cell, const unsigned char** cells, int c,
                                     RowBuffer& outputBuffer, uint8_t* at, CipherPiece* piece) const {
    const unsigned char* bytes = nullptr;
    const uint32_t length = utf8CellBytes(cell, &bytes);
    if (length == 0) {
        missingExtras(i, cells, c);
        return false;
    }
    if (extractLength || extractPrefix) {
        const int count = utf16Units(bytes, length);
        if (extractLength) lengthCell(i, count, cells, c, outputBuffer);
        if (extractPrefix) cells[c + i] = utf8PrefixCell(bytes, length, std::min(count, std::max(prefixLength, 0)), outputBuffer);
    }
    std::memcpy(at, bytes, length);
    at[length] = 0;
    piece->index = selectedColumns[static_cast<size_t>(i)];
    piece->entry = i;
    piece->utf8 = true;
    keySchedule->plainPiece(at, static_cast<int>(length), piece);
    return true;
}

const uint8_t* actionEncrypt::finishPiece(const CipherPiece& piece, const uint8_t* bytes, RowBuffer& outputBuffer,
                                          uint8_t* invalid) const {
    if (!piece.utf8) return keySchedule->finish(piece, bytes, outputBuffer, invalid);
    const uint8_t* sealed = nullptr;
    uint32_t n = 0;
    keySchedule->sealed(piece, bytes, &sealed, &n);
    // The limit of the string cell it stands for.
    const uint32_t text = base64Units(n);
    if (text >= static_cast<uint32_t>(kMaxCellValue)) return nullptr;
    uint8_t* cell = outputBuffer.alloc(kUtf8CellHeader + static_cast<int>(text));
    writeUtf8CellHeader(cell, text);
    base64ToAscii(sealed, n, cell + kUtf8CellHeader);
    return cell;
}

bool actionEncrypt::preparePlain(int i, const unsigned char* const* in, const unsigned char** cells, int c,
                                 RowBuffer& outputBuffer, uint8_t* at, CipherPiece* piece) const {
    const unsigned char* cell = in[selectedColumns[static_cast<size_t>(i)]];
    if (isUtf8Cell(cell)) return prepareUtf8Plain(i, cell, cells, c, outputBuffer, at, piece);
    const unsigned char* units = nullptr;
    int count = 0;
    if (!prepareExtras(i, in, cells, c, outputBuffer, &units, &count)) return false;
    uint8_t* e = utf16ToUtf8(units, count, at);
    piece->index = selectedColumns[static_cast<size_t>(i)];
    piece->entry = i;
    // The row function's pieces lie in scratch memory: every member is set.
    piece->utf8 = false;
    keySchedule->plainPiece(at, static_cast<int>(e - at), piece);
    return true;
}

namespace {

// The text of a value to decrypt as it came: a UTF-8 cell's bytes (*utf8),
// or a string cell's code units; 0 for an empty or missing value.
int valueText(const unsigned char* cell, const unsigned char** text, bool* utf8) {
    *utf8 = isUtf8Cell(cell);
    if (*utf8) return static_cast<int>(utf8CellBytes(cell, text));
    const int count = cellUnits(cell, text);
    return *text ? count : 0;
}

} // namespace

int actionEncrypt::cipherRoom(int i, const unsigned char* const* in) const {
    const unsigned char* text = nullptr;
    bool utf8 = false;
    const int count = valueText(in[selectedColumns[static_cast<size_t>(i)]], &text, &utf8);
    return count == 0 ? 0 : keySchedule->cipherRoom(count);
}

bool actionEncrypt::prepareCipher(int i, const unsigned char* const* in, uint8_t* at, CipherPiece* piece,
                                  RowOutcome* outcome) const {
    const int index = selectedColumns[static_cast<size_t>(i)];
    const unsigned char* text = nullptr;
    bool utf8 = false;
    const int count = valueText(in[index], &text, &utf8);
    if (count == 0) return false;
    piece->index = index;
    piece->entry = i;
    return keySchedule->cipherPiece(text, count, utf8, at, piece, outcome);
}

// ---- one row (the row function)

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
    const int failed = keySchedule->row(bytes, offset, pieces, pieceCount);
    if (failed >= 0) return cipherFailure(pieces[failed]);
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
        if (keySchedule->row(b, piece.span, &piece, 1) >= 0) return cipherFailure(piece);
        uint8_t invalid = 0;
        const uint8_t* cell = keySchedule->finish(piece, b, outputBuffer, &invalid);
        if (!cell) return {Message::DecryptTooLong, piece.index};
        cells[piece.index] = cell;
        if (invalid) invalidInRow = true;
    }
    return {invalidInRow ? Message::InvalidCharacters : Message::None, -1};
}

// ---- many rows (the batch path)

bool actionEncrypt::passPlainRow(const unsigned char* const* in, const unsigned char** cells, int c, uint32_t row,
                                 RowBuffer& outputBuffer, CipherPass& pass, RowOutcome* outcome) const {
    const int n = static_cast<int>(selectedColumns.size());
    // The limit the row function has for the row's block.
    const int64_t room = static_cast<int64_t>(sizeof(CipherPiece)) * (n + 1) + encryptRoom(in);
    if (room > INT32_MAX) {
        *outcome = {Message::ValuesTooLong, -1};
        return false;
    }
    pass.reserve(static_cast<size_t>(room));
    for (int i = n - 1; i >= 0; --i) {
        CipherPiece& piece = pass.open();
        if (!preparePlain(i, in, cells, c, outputBuffer, pass.end(), &piece)) {
            pass.drop();
            continue;
        }
        piece.row = row;
        pass.close();
    }
    return true;
}

bool actionEncrypt::passCipherRow(const unsigned char* const* in, uint32_t row, CipherPass& pass,
                                  RowOutcome* outcome) const {
    for (int i = static_cast<int>(selectedColumns.size()) - 1; i >= 0; --i) {
        const int room = cipherRoom(i, in);
        if (room == 0) continue;
        pass.reserve(static_cast<size_t>(room));
        CipherPiece piece;
        if (!prepareCipher(i, in, pass.end(), &piece, outcome)) {
            if (outcome->stops()) return false;
            continue;
        }
        piece.row = row;
        pass.add(piece);
    }
    return true;
}

size_t actionEncrypt::transformRows(const unsigned char* const* in, int c, size_t rows, const unsigned char** out,
                                    int outWidth, RowBuffer& outputBuffer, CipherPass& pass, RowOutcome* outcomes) const {
    pass.pieces.clear();
    pass.used = 0;
    size_t prepared = 0;
    for (; prepared < rows; ++prepared) {
        const unsigned char* const* rowIn = in + prepared * static_cast<size_t>(c);
        const unsigned char** cells = out + prepared * static_cast<size_t>(outWidth);
        if (c > 0) std::memcpy(cells, rowIn, sizeof(*cells) * static_cast<size_t>(c));
        RowOutcome& outcome = outcomes[prepared];
        outcome = {Message::None, -1};
        const auto row = static_cast<uint32_t>(prepared);
        if (jobIsToEncrypt ? !passPlainRow(rowIn, cells, c, row, outputBuffer, pass, &outcome)
                           : !passCipherRow(rowIn, row, pass, &outcome))
            break;
    }
    // Every block of the rows in one pass; AES-SIV's values eight at a time.
    const bool allOk = keySchedule->pass(pass);
    return finishPass(pass, allOk, prepared, out, outWidth, outputBuffer, outcomes);
}

size_t actionEncrypt::finishPass(const CipherPass& pass, bool allOk, size_t prepared, const unsigned char** out,
                                 int outWidth, RowBuffer& outputBuffer, RowOutcome* outcomes) const {
    // In row order, and within a row in the row function's order: the first
    // value that fails ends the rows that go out, whether it failed before
    // the cipher (on the row `prepared`, whose values before it are in the
    // pass) or in it.
    size_t done = prepared;
    for (size_t k = 0; k < pass.pieces.size(); ++k) {
        const CipherPiece& piece = pass.pieces[k];
        if (piece.row > done) break;
        RowOutcome& outcome = outcomes[piece.row];
        if (!allOk && !pass.lanes.pieceOk[k]) {
            outcome = cipherFailure(piece);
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
