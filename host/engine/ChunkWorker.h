// What one thread does to a chunk: parses its records into cells (the
// reader's own record parser), has the action transform them (its worker)
// and formats the output rows into the chunk's buffer, a few rows at a time
// so that the cells in memory stay few.
//
// A row function works row by row on one thread: its chunks are parsed
// ahead on other threads into cells of their own (parse()), then transformed
// and formatted in row order (transformParsed()).
//
// A flow of actions is a chain: each batch of rows goes through the first
// action's worker, its output rows through the next one's, and so on; the
// last one's rows are formatted. The cells one action hands the next live
// until the batch is formatted.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "host/csv/CsvRecordParser.h"
#include "host/engine/Chunk.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/RowBuffer.h"

class ChunkWorker {
public:
    struct Format {
        char delimiter = ',';       // of the input
        qint64 lineOffset = 0;      // of the input's rows in messages
        char outputDelimiter = ',';
        bool crlf = false; // output lines end with CR LF
    };
    // One action's part of the work on this thread: its worker, the widths
    // of its rows, and the columns it reads that an earlier action of the
    // flow may have written: it gets their cells as a reader of that one's
    // table would (cellAsReadBack), so that a flow gives what a pipe gives.
    struct Stage {
        std::unique_ptr<BatchWorker> worker;
        int inputWidth = 0;
        int outputWidth = 0;
        std::vector<int> readBack;
        std::vector<const unsigned char*> out; // its output cells of a batch
    };
    // Sets up action `stage` of the flow on the first row that reaches it
    // (its cells, as the action before it handed them on, read back); false
    // when that stopped the run (the action has logged why).
    typedef std::function<bool(size_t stage, const unsigned char* const* firstRow, Stage* made)> SetUp;

    ChunkWorker(const QString& displayName, const QStringList& names,
                const std::vector<CsvRecordParser::Column>& columns, const Format& format);
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    // The actions' workers, in the flow's order; without any, rows are parsed
    // and kept. rowsAtOnce: rows handed to one transform (1 when one is a
    // row function).
    void attach(std::vector<Stage> stages, size_t rowsAtOnce = static_cast<size_t>(-1));
    // The flow has `count` actions; those not attached are set up by setUp
    // when the first row reaches them.
    void setUpLater(size_t count, SetUp setUp);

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
    // The chunk's results start over, one for each action.
    void startResults(Chunk& chunk) const;
    // Transforms and formats rows of in, of the chunk being worked on.
    void transformRows(const unsigned char* const* in, size_t rows, bool keep = false);
    // Action k over rows rows of cells (its input); returns the rows it
    // handed on, *cells then its output. *stopped when it stopped the run.
    size_t transformStage(size_t k, const unsigned char*** cells, size_t rows, bool* stopped);
    bool setUpStage(const unsigned char** firstRow);
    void readBack(const Stage& stage, const unsigned char** cells, size_t rows);
    void keepRow(Chunk& chunk, const unsigned char* const* in, const unsigned char* const* out, size_t compared);

    CsvRecordParser m_parser;
    CsvFormat m_format;
    int m_width;
    size_t m_batchRows; // rows parsed before they are transformed
    RowBuffer m_cells;
    std::vector<const unsigned char*> m_fields;
    std::vector<Stage> m_stages;
    size_t m_stageCount = 0; // the flow's; the stages beyond those attached come from m_setUp
    SetUp m_setUp;
    size_t m_rowsAtOnce = static_cast<size_t>(-1);
    RowBuffer m_readBack{0};                // the cells read back, for a batch
    bool m_readBackUsed = false;
    Chunk* m_chunk = nullptr;
};
