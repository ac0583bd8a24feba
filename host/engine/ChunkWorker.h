// What one thread does to a chunk: parses its records into cells (the
// reader's own record parser), has the action transform them (its worker)
// and formats the output rows into the chunk's buffer, a few rows at a time
// so that the cells in memory stay few.
//
// A row function works row by row on one thread: its chunks are parsed
// ahead on other threads into cells of their own (parse()), then transformed
// and formatted in row order (transformParsed()).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "BatchTransform.h"
#include "Chunk.h"
#include "CsvRecordParser.h"
#include "RowBuffer.h"

class ChunkWorker {
public:
    struct Format {
        char delimiter = ',';       // of the input
        qint64 lineOffset = 0;      // of the input's rows in messages
        char outputDelimiter = ',';
        bool crlf = false; // output lines end with CR LF
    };
    ChunkWorker(const QString& displayName, const QStringList& names,
                const std::vector<CsvRecordParser::Column>& columns, const Format& format);
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    // The action's worker; without one, rows are parsed and kept. rowsAtOnce:
    // rows handed to one transform (1 for a row function).
    void attach(std::unique_ptr<BatchWorker> worker, int outputWidth, size_t rowsAtOnce = static_cast<size_t>(-1));

    // Parses, transforms and formats the chunk (its results are replaced).
    void run(Chunk& chunk);
    // Parses the chunk into its own cells (chunk.cells and chunk.fields).
    void parse(Chunk& chunk);
    // Transforms what parse() left in the chunk; the rows' cells are kept
    // in it (the action's copied), for formatKept on any thread: formatting
    // stays off the row function's thread.
    void transformParsed(Chunk& chunk);
    void formatKept(Chunk& chunk) const;

    // Without a worker attached: the rows parsed so far and their cells.
    size_t parsedRows() const { return m_fields.size() / static_cast<size_t>(m_width); }
    const unsigned char* const* parsedRow(size_t row) const { return m_fields.data() + row * static_cast<size_t>(m_width); }
    // Transforms and formats what was parsed.
    void flush();

private:
    static void rowDone(void* self);
    // Parses the chunk's bytes into the parser's output.
    void parseBytes(Chunk& chunk);
    // Transforms and formats rows of in, of the chunk being worked on.
    void transformRows(const unsigned char* const* in, size_t rows, bool keep = false);
    void keepRow(Chunk& chunk, const unsigned char* const* in, const unsigned char* const* out, size_t compared);

    CsvRecordParser m_parser;
    CsvFormat m_format;
    int m_width;
    size_t m_batchRows; // rows parsed before they are transformed
    RowBuffer m_cells;
    std::vector<const unsigned char*> m_fields;
    std::unique_ptr<BatchWorker> m_worker;
    int m_outputWidth = 0;
    size_t m_rowsAtOnce = static_cast<size_t>(-1);
    std::vector<const unsigned char*> m_out;
    Chunk* m_chunk = nullptr;
};
