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

// Encrypts the selected values of a row. Their padded UTF-8 bytes lie side
// by side in one scratch block, so that one ECB pass takes all the blocks of
// the row (independent blocks go through the cipher interleaved). Returns
// true when the run must stop.
bool actionEncrypt::encryptRow(const OneRow* in, const unsigned char** cells, int c, int p, int prefixLength) {
    struct Piece {
        int index;
        int offset;
        int length;
    };
    const int n = static_cast<int>(selectedColumns.size());
    int64_t room = static_cast<int64_t>(sizeof(Piece)) * (n + 1);
    for (int i = 0; i < n; ++i) {
        const unsigned char* units = nullptr;
        room += 4 * static_cast<int64_t>(in->col(selectedColumns[static_cast<size_t>(i)], &units)) + 9;
    }
    if (room > INT32_MAX)
        return fail(QStringLiteral("ERROR: values too long to encrypt on row %1.\n").arg(rowNumber()));
    scratchBuffer.reset();
    uint8_t* block = scratchBuffer.alloc(static_cast<int>(room));
    // The list of pieces first, aligned for its ints; the bytes after it.
    auto* pieces = reinterpret_cast<Piece*>(block + (alignof(Piece) - reinterpret_cast<uintptr_t>(block) % alignof(Piece)) % alignof(Piece));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pieces + n);
    RowBufferArena outArena{outputBuffer};
    int pieceCount = 0;
    int offset = 0;
    for (int i = n - 1; i >= 0; --i) {
        const int index = selectedColumns[static_cast<size_t>(i)];
        const unsigned char* units = nullptr;
        const int count = in->col(index, &units);
        if (count == 0 || !units) {
            if (extractPrefix) cells[c + i] = missingCell;
            if (extractLength) cells[c + p + i] = missingCell;
            continue;
        }
        if (extractLength) {
            unsigned char* cell = outputBuffer.alloc(kIntCellSize);
            writeIntCell(cell, count);
            cells[c + p + i] = cell;
        }
        if (extractPrefix) {
            const int k = count < prefixLength ? count : prefixLength;
            if (k < 126) {
                // A one-byte prefix, the usual case, without the general writer.
                uint8_t* cell = outputBuffer.alloc(1 + 2 * k);
                cell[0] = static_cast<uint8_t>(k + 1 + 0x80);
                std::memcpy(cell + 1, units, 2 * static_cast<size_t>(k));
                cells[c + i] = cell;
            } else {
                cells[c + i] = utf16ToCell(outArena, units, k);
            }
        }
        uint8_t* b = bytes + offset;
        uint8_t* e = utf16ToUtf8(units, count, b);
        std::memset(e, 0, kKeyBytes);
        const int length = static_cast<int>((e - b + 7) & ~7);
        pieces[pieceCount++] = Piece{index, offset, length};
        offset += length;
    }
    desEcb(bytes, static_cast<size_t>(offset / 8), keySchedule);
    for (int k = 0; k < pieceCount; ++k) {
        const Piece& piece = pieces[k];
        const uint8_t* cell = base64ToCell(bytes + piece.offset, static_cast<uint32_t>(piece.length), outArena);
        if (!cell)
            return fail(QStringLiteral("ERROR: value too long to encrypt in column '%1' on row %2.\n")
                            .arg(in->colName(piece.index))
                            .arg(rowNumber()));
        cells[piece.index] = cell;
    }
    return false;
}

bool actionEncrypt::processRow(ActionItem* item) {
    auto* self = static_cast<actionEncrypt*>(item);
    OneRow* in = self->getNextRowFromInPin(0);
    if (!in) return true;
    OneRow* out = self->getOutputRowForOutputPin(0);
    if (self->rowCounter == 0 && self->setUpRun(in, out)) return true;

    const int c = in->numberOfColumns();
    const unsigned char** cells = out->getAllColForWrite();
    if (c > 0) std::memcpy(cells, in->cells(), sizeof(*cells) * static_cast<size_t>(c));
    self->outputBuffer.reset();
    self->scratchBuffer.deepReset(-1);
    bool invalidInRow = false;

    const bool encrypt = self->jobIsToEncrypt;
    const int n = static_cast<int>(self->selectedColumns.size());
    const int p = self->extractPrefix ? n : 0;
    const int prefixLength = self->prefixLength > 0 ? self->prefixLength : 0;

    if (encrypt) {
        if (self->encryptRow(in, cells, c, p, prefixLength)) return true;
    } else {
        for (int i = n - 1; i >= 0; --i) {
            const int index = self->selectedColumns[static_cast<size_t>(i)];
            const unsigned char* units = nullptr;
            const int count = in->col(index, &units);
            if (count == 0 || !units) continue;
            self->scratchBuffer.reset();
            // Decoded bytes never exceed 3/4 of the units; the extra 8 bytes
            // hold the whole last block when the length is not a multiple of 8.
            const int room = 3 * count / 4;
            uint8_t* b = self->scratchBuffer.alloc(room + 8);
            const int m = base64FromUtf16(units, count, b);
            if (m < 0) return self->fail(QStringLiteral("ERROR: error decoding base64.\n"));
            const int blocksEnd = (m + 7) & ~7;
            std::memset(b + m, 0, static_cast<size_t>((blocksEnd > m ? blocksEnd : m + 1) - m));
            desEcb(b, static_cast<size_t>(blocksEnd / 8), self->keySchedule);
            uint8_t* o = self->outputBuffer.alloc(4 * m + 4);
            uint8_t invalid = 0;
            const uint8_t* cell = utf8ToCell(b, m, o + 4, &invalid);
            if (!cell)
                return self->fail(QStringLiteral("ERROR: value too long to decrypt in column '%1' on row %2.\n")
                                      .arg(in->colName(index))
                                      .arg(self->rowNumber()));
            cells[index] = cell;
            if (invalid) invalidInRow = true;
        }
    }

    if (invalidInRow && self->warningCount < kMaxWarnings) {
        MainUI::addLog(MainUI::LogWarning,
                       QStringLiteral("Warning: invalid character after decryption on row %1.\n").arg(self->rowNumber()));
        ++self->warningCount;
        self->m_warningFlag = 1;
        if (self->warningCount == kMaxWarnings)
            MainUI::addLog(MainUI::LogWarning, QStringLiteral("Warning: additional decryption error won't be reported.\n"));
    }

    self->setRowReadyForOutput(0);
    ++self->rowCounter;
    return false;
}
