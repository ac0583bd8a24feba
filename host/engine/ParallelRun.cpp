#include "host/engine/ParallelRun.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <tbb/concurrent_queue.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <vector>

#include "host/base/Interrupt.h"
#include "host/csv/CsvFormat.h"
#include "host/csv/CsvReader.h"
#include "host/csv/RecordScanner.h"
#include "host/engine/ActionLog.h"
#include "host/engine/Chunk.h"
#include "host/engine/ChunkSource.h"
#include "host/engine/ChunkWorker.h"
#include "host/engine/Progress.h"
#include "host/engine/RunObserver.h"
#include "host/engine/ThreadBudget.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/MainUI.h"
#include "host/platform/OneRow.h"

namespace {

// The physical line the row-th row (from 0) of the chunk starts on: cold
// code, for the message of a run that stopped there.
qint64 lineOfRow(const Chunk& chunk, size_t row, bool blankLinesAreRows) {
    RecordScanner scanner(blankLinesAreRows);
    const char* data = chunk.input.data();
    const size_t size = chunk.input.size();
    size_t at = 0;
    uint64_t linesBefore = 0;
    while (at < size) {
        const RecordScanner::Cut cut = scanner.scan(data + at, size - at, 0, chunk.last);
        if (!cut.found || cut.consumed == 0) break;
        at += cut.consumed;
        if (cut.rows > row) break;
        linesBefore = cut.lines; // blank lines before the row count too
    }
    return chunk.firstLine + static_cast<qint64>(linesBefore);
}

// What the chunks in flight may hold, input and output (and a row function's
// parsed cells) together; a chunk's input is sized from it and from how much
// the rest has grown so far.
constexpr double kInFlightBytes = 8.0 * 1024 * 1024;
// A row function takes one chunk at a time: a few small ones ahead of it
// keep it busy.
constexpr double kRowFunctionInFlightBytes = 4.0 * 1024 * 1024;
constexpr size_t kMinChunk = 32 * 1024;
constexpr size_t kMaxChunk = 1024 * 1024;
// Two chunks a thread keep every thread busy while the writer waits for the
// next chunk in order; more than so many only take memory.
constexpr int kTokensPerThread = 2;
constexpr int kMaxTokens = 96;
// A row function works on one thread at a time; one more thread reads,
// parses and formats around it. A third made it slower (measured): the
// serial stage then moves between more cores and their caches.
constexpr int kRowFunctionTeam = 2;

// The threads of a run: as many as asked for (even beyond the CPUs), or as
// the system lets it start.
struct Team {
    explicit Team(int n)
        : threads(startableThreads(n)),
          control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads)),
          stack(tbb::global_control::thread_stack_size, kThreadStackBytes), arena(threads) {}

    int threads;
    tbb::global_control control;
    tbb::global_control stack;
    tbb::task_arena arena;
};

// The chunks of a run, a result for each action in each; as many as tokens
// (one is always free for the reader), more only if that ever failed. The
// reader takes them and the writer gives them back (serial filters both).
class ChunkPool {
public:
    ChunkPool(size_t stages, size_t chunks) : m_stages(stages) {
        for (size_t i = 0; i < chunks; ++i) m_free.push(add());
    }
    Chunk* take() {
        Chunk* chunk = nullptr;
        return m_free.try_pop(chunk) ? chunk : add();
    }
    void give(Chunk* chunk) { m_free.push(chunk); }

private:
    Chunk* add() {
        m_all.push_back(std::make_unique<Chunk>());
        m_all.back()->stages.resize(m_stages);
        return m_all.back().get();
    }

    size_t m_stages;
    std::vector<std::unique_ptr<Chunk>> m_all; // the reader's
    tbb::concurrent_queue<Chunk*> m_free;
};

bool anyRowByRow(const std::vector<RunStage>& stages) {
    for (const RunStage& stage : stages)
        if (stage.batch->rowByRow()) return true;
    return false;
}

class Run {
public:
    Run(CsvReader& input, std::vector<RunStage>& stages, ByteSink* sink, const ParallelRun::Output& output,
        Progress& progress, Team& team)
        : m_input(input), m_stages(stages), m_sink(sink), m_output(output),
          m_progress(progress), m_team(team), m_threads(team.threads), m_rowByRow(anyRowByRow(stages)),
          m_outputFormat(output.delimiter, output.crlf),
          m_source(input.restBytes(), input.restSource(), input.restLine(), input.displayName(),
                   input.options().delimiter) {
        m_format.delimiter = input.options().delimiter;
        m_format.lineOffset = input.lineOffset();
        m_format.outputDelimiter = output.delimiter;
        m_format.crlf = output.crlf;
    }

    RunResult run();

private:
    void runChunks();
    bool firstRow(ChunkWorker& head, Chunk& chunk);
    // The first action set up on the table's first row, the others as the
    // row reaches them (setUpLater).
    bool setUpFirst(const Chunk& chunk, const unsigned char* const* cells);
    bool setUpLater(size_t k, const unsigned char* const* firstRow, ChunkWorker::Stage* made);
    void setUpDone(size_t k, const OneRow& in, const OneRow& out);
    ChunkWorker::Stage newStage(size_t k) const;
    std::unique_ptr<ChunkWorker> newWorker() const;
    std::vector<CsvRecordParser::Column> columnsRead(const std::vector<CsvRecordParser::Column>& columns) const;
    void pipeline();
    Chunk* readChunk(tbb::flow_control& fc);
    Chunk* work(Chunk* chunk);
    Chunk* parse(Chunk* chunk);
    Chunk* rowFunction(Chunk* chunk);
    Chunk* format(Chunk* chunk);
    void writeOut(Chunk* chunk);
    void commit(Chunk& chunk);
    // Action k's part of the chunk, of the rows the actions before it let
    // through (limit); returns the rows it lets through.
    size_t commitStage(size_t k, const Chunk& chunk, size_t limit, bool* stop);
    // The run stops at that row of the chunk: where it stands in the input.
    void stoppedAt(size_t k, const Chunk& chunk, size_t row) {
        m_stages[k].observer->stoppedAt(lineOfRow(chunk, row, m_input.columnNames().size() == 1) + m_format.lineOffset,
                                        m_input.displayName());
    }
    bool write(const char* data, size_t size);
    void end(RunResult::End end, const QString& error);
    bool ended() const { return m_ended.load(std::memory_order_acquire); }
    size_t chunkTarget() const;
    int tokens() const { return std::min(kTokensPerThread * m_threads, kMaxTokens); }
    uint64_t m_chunksRead = 0; // by the reader

    CsvReader& m_input;
    std::vector<RunStage>& m_stages;
    ByteSink* m_sink;
    ParallelRun::Output m_output;
    Progress& m_progress;
    Team& m_team;
    int m_threads;
    bool m_rowByRow;                // an action is a row function (serial, row by row)
    ChunkWorker* m_rows = nullptr;  // its worker
    // While the pipeline runs: its chunks, and each thread's worker.
    typedef tbb::enumerable_thread_specific<std::unique_ptr<ChunkWorker>> Workers;
    ChunkPool* m_pool = nullptr;
    Workers* m_workers = nullptr;
    bool m_rowsEnded = false;       // it has had its last row
    ChunkWorker::Format m_format;
    CsvFormat m_outputFormat;
    ChunkSource m_source;
    std::vector<CsvRecordParser::Column> m_columns;
    // Of each action set up: its rows' shape, the columns it reads and the
    // layout of its output (the next one's input).
    std::vector<ChunkWorker::Stage> m_shapes;
    std::vector<std::vector<int>> m_read;
    std::vector<OneRow> m_layouts;
    QStringList m_header;
    bool m_headerWritten = false;
    std::vector<size_t> m_committed; // by the writer: each action's rows of a chunk

    // Set by the writer (the serial end of the pipeline), read everywhere.
    std::atomic<bool> m_ended{false};
    std::atomic<uint64_t> m_bytesIn{0};
    std::atomic<uint64_t> m_bytesOut{0};
    RunResult m_result;
};

void Run::end(RunResult::End end, const QString& error) {
    if (ended()) return;
    m_result.end = end;
    m_result.error = error;
    m_ended.store(true, std::memory_order_release);
}

bool Run::write(const char* data, size_t size) {
    if (size == 0 || m_sink->write(data, size)) return true;
    end(RunResult::OutputError, QString::fromLocal8Bit(m_sink->error().c_str()));
    return false;
}

size_t Run::commitStage(size_t k, const Chunk& chunk, size_t limit, bool* stop) {
    const RunStage& stage = m_stages[k];
    const StageRows& rows = chunk.stages[k];
    // The rows before a stop count for the hints of what stopped it.
    stage.observer->rowsAhead(rows.valueRows);
    for (const LogMessage& message : rows.messages)
        if (message.row < limit) stage.log->tell(message);
    *stop = rows.setUpFailed && limit > 0;
    if (k >= m_shapes.size()) return 0; // no row reached it
    size_t events = 0;
    while (events < rows.events.size() && rows.events[events].row < limit) ++events;
    size_t out = stage.batch->commit(rows.events.data(), events, std::min(rows.rows, limit), stop);
    // A strict run ends before the row whose warning was just heard.
    if (stage.observer->stopRequested()) {
        out = std::min<size_t>(out, stage.observer->rowsBeforeStop());
        *stop = true;
    }
    return out;
}

// In row order: each action's log and count, then the rows that went
// through all of them.
void Run::commit(Chunk& chunk) {
    // A signal stops the run between chunks, as a failed write does.
    if (m_progress.stopAsked()) end(RunResult::Interrupted, QString());
    if (ended()) return;
    const size_t n = m_stages.size();
    m_committed.assign(n, 0);
    std::vector<bool> stopped(n, false);
    size_t out = static_cast<size_t>(-1);
    for (size_t k = 0; k < n; ++k) {
        bool stop = false;
        out = m_committed[k] = commitStage(k, chunk, out, &stop);
        stopped[k] = stop;
    }
    if (out > 0) {
        if (!m_headerWritten) {
            m_headerWritten = true;
            ByteBuffer header;
            if (m_output.header) m_outputFormat.header(header, m_header);
            if (!write(header.data(), header.size())) return;
        }
        if (!write(chunk.output.data(), chunk.rowEnds[out - 1])) return;
        m_result.rows += out;
        m_progress.addRows(out);
    }
    for (size_t k = 0; k < n; ++k) m_stages[k].observer->rowsDone(m_committed[k], chunk.stages[k].valueRows);
    bool stop = false;
    for (size_t k = 0; k < n; ++k) {
        if (!stopped[k]) continue;
        stoppedAt(k, chunk, m_committed[k]);
        stop = true;
    }
    if (stop)
        end(RunResult::ActionError, QString());
    else if (!chunk.parseError.isEmpty())
        end(RunResult::InputError, chunk.parseError);
    else if (!chunk.readError.isEmpty())
        end(RunResult::InputError, chunk.readError);
    m_bytesIn.fetch_add(chunk.input.size(), std::memory_order_relaxed);
    // A row function's chunks hold their cells too, from parsing to commit.
    m_bytesOut.fetch_add(chunk.output.size() + (m_rowByRow ? chunk.cells.capacity() : 0), std::memory_order_relaxed);
}

size_t Run::chunkTarget() const {
    const double in = static_cast<double>(m_bytesIn.load(std::memory_order_relaxed));
    const double growth = in > 0 ? static_cast<double>(m_bytesOut.load(std::memory_order_relaxed)) / in : 1.0;
    double target = (m_rowByRow ? kRowFunctionInFlightBytes : kInFlightBytes) / tokens() / (1.0 + growth);
    // Near the end of a file of known size, smaller chunks keep every thread
    // busy to the last one.
    const ByteSource& source = m_input.restSource();
    if (source.storedSize() > 0 && source.storedPosition() >= 0) {
        const double left = static_cast<double>(source.storedSize() - source.storedPosition());
        target = std::min(target, left / tokens());
    }
    // The first chunks small, so that every thread has one soon.
    target = std::min(target, static_cast<double>(kMinChunk * (m_chunksRead + 1)));
    return std::clamp(static_cast<size_t>(target), kMinChunk, kMaxChunk);
}

// Record after record until the first row: the set-up needs it, and a table
// without one never has the action look at its columns or key.
bool Run::firstRow(ChunkWorker& head, Chunk& chunk) {
    while (!m_progress.stopAsked() && m_source.next(chunk, 0)) {
        head.run(chunk);
        // A row before a failure goes out; the commit then tells the failure.
        if (head.parsedRows() > 0) return true;
        if (!chunk.readError.isEmpty() || !chunk.parseError.isEmpty()) {
            end(RunResult::InputError, chunk.parseError.isEmpty() ? chunk.readError : chunk.parseError);
            return false;
        }
    }
    return false;
}

RunResult Run::run() {
    runChunks();
    // Whatever else went wrong then (a read cut short), the signal came first.
    if (m_progress.stopAsked()) {
        m_result.end = RunResult::Interrupted;
        m_result.error.clear();
    } else if (m_result.end == RunResult::Done || m_result.end == RunResult::InputError) {
        for (RunStage& stage : m_stages) {
            stage.batch->inputEnded();
        }
    }
    return m_result;
}

void Run::setUpDone(size_t k, const OneRow& in, const OneRow& out) {
    ChunkWorker::Stage shape;
    shape.inputWidth = in.numberOfColumns();
    shape.outputWidth = out.numberOfColumns();
    m_read.push_back(m_stages[k].batch->readColumns());
    // What an earlier action may have written: a column it reads, one it
    // added, any for a row function.
    const int tableWidth = m_input.layout().numberOfColumns();
    for (int c : m_read.back()) {
        bool written = k > 0 && c >= tableWidth;
        for (size_t j = 0; j < k && !written; ++j)
            written = m_stages[j].batch->rowByRow() || std::count(m_read[j].begin(), m_read[j].end(), c) > 0;
        if (written) shape.readBack.push_back(c);
    }
    m_shapes.push_back(std::move(shape));
    m_layouts.push_back(out);
    m_header = out.columnNames();
}

ChunkWorker::Stage Run::newStage(size_t k) const {
    ChunkWorker::Stage stage;
    stage.worker = m_stages[k].batch->newWorker();
    stage.inputWidth = m_shapes[k].inputWidth;
    stage.outputWidth = m_shapes[k].outputWidth;
    stage.readBack = m_shapes[k].readBack;
    return stage;
}

bool Run::setUpFirst(const Chunk& chunk, const unsigned char* const* cells) {
    const OneRow& layout = m_input.layout();
    RunStage& stage = m_stages.front();
    OneRow in, out;
    in.copyFrom(layout);
    std::copy(cells, cells + layout.numberOfColumns(), in.getAllColForWrite());
    stage.columns = m_input.columnNames();
    stage.observer->firstRow(in);
    // The set-up of a wide table takes a while: a signal during the first
    // row's reading or the observer's look is not kept waiting for it.
    if (m_progress.stopAsked()) {
        end(RunResult::Interrupted, QString());
        return false;
    }
    if (stage.batch->setUp(&in, &out)) {
        stoppedAt(0, chunk, 0);
        end(RunResult::ActionError, QString());
        return false;
    }
    setUpDone(0, in, out);
    return true;
}

// The table the action gets is the one the action before it wrote, read
// back: the table's columns keep their types, the added ones are text.
bool Run::setUpLater(size_t k, const unsigned char* const* firstRow, ChunkWorker::Stage* made) {
    RunStage& stage = m_stages[k];
    const int tableWidth = m_input.layout().numberOfColumns();
    OneRow in, out;
    in.copyFrom(m_layouts.back());
    for (int c = 0; c < in.numberOfColumns(); ++c) {
        in.setCell(c, firstRow[c]);
        if (c >= tableWidth) in.setMetaType(c, MetaInfo(MetaTypeString, -1));
    }
    stage.columns = in.columnNames();
    stage.observer->firstRow(in);
    if (stage.batch->setUp(&in, &out)) return false;
    setUpDone(k, in, out);
    *made = newStage(k);
    return true;
}

// The columns as the parser makes their cells: text that no action reads
// goes out as it came in, and so does text that every action reading it takes
// as UTF-8.
std::vector<CsvRecordParser::Column> Run::columnsRead(const std::vector<CsvRecordParser::Column>& columns) const {
    std::vector<CsvRecordParser::Column> made = columns;
    std::vector<bool> utf16(columns.size(), false);
    for (size_t k = 0; k < m_read.size(); ++k) {
        const std::vector<int> utf8 = m_stages[k].batch->utf8Columns();
        for (int c : m_read[k])
            if (c >= 0 && static_cast<size_t>(c) < utf16.size() && std::count(utf8.begin(), utf8.end(), c) == 0)
                utf16[static_cast<size_t>(c)] = true;
    }
    for (size_t c = 0; c < made.size(); ++c)
        if (!utf16[c] && made[c] == CsvRecordParser::Column::Text) made[c] = CsvRecordParser::Column::Utf8;
    return made;
}

void Run::runChunks() {
    const QStringList names = m_input.columnNames();
    const std::vector<MetaTypeColumn>& types = m_input.columnTypes();
    std::vector<CsvRecordParser::Column> textColumns;
    for (MetaTypeColumn t : types)
        textColumns.push_back(t == MetaTypeInt     ? CsvRecordParser::Column::Int
                              : t == MetaTypeFloat ? CsvRecordParser::Column::Float
                                                   : CsvRecordParser::Column::Text);

    ChunkWorker head(m_input.displayName(), names, textColumns, m_format);
    Chunk chunk;
    chunk.stages.resize(m_stages.size());
    if (!firstRow(head, chunk)) {
        if (!ended() && m_output.header) {
            // A table without rows: the input's columns alone.
            ByteBuffer header;
            m_outputFormat.header(header, names);
            write(header.data(), header.size());
        }
        return;
    }
    if (!setUpFirst(chunk, head.parsedRow(0))) return;
    std::vector<ChunkWorker::Stage> first;
    first.push_back(newStage(0));
    head.attach(std::move(first), m_rowByRow ? 1 : static_cast<size_t>(-1));
    head.setUpLater(m_stages.size(), [this](size_t k, const unsigned char* const* row, ChunkWorker::Stage* made) {
        return setUpLater(k, row, made);
    });
    {
        // What a row function says of these rows is told at their commit, as
        // for every later chunk.
        ActionLog::Hold hold(chunk.stages.front().messages);
        head.flush();
    }
    m_rowsEnded = chunk.actionStopped;
    commit(chunk);
    if (ended()) return;
    m_rows = &head;
    m_columns = columnsRead(textColumns);
    if (!m_source.done()) pipeline();
}

// A worker of the pipeline's threads: every action's, or, beside a row
// function (attached to the head), one that parses.
std::unique_ptr<ChunkWorker> Run::newWorker() const {
    auto worker = std::make_unique<ChunkWorker>(m_input.displayName(), m_input.columnNames(), m_columns, m_format);
    if (m_rowByRow) return worker;
    std::vector<ChunkWorker::Stage> stages;
    for (size_t k = 0; k < m_stages.size(); ++k) stages.push_back(newStage(k));
    worker->attach(std::move(stages));
    return worker;
}

// The pipeline's filters. The reader: the next chunk of the table, while
// the run goes on.
Chunk* Run::readChunk(tbb::flow_control& fc) {
    if (ended() || m_source.done() || m_progress.stopAsked()) {
        fc.stop();
        return nullptr;
    }
    Chunk* chunk = m_pool->take();
    const size_t target = chunkTarget();
    ++m_chunksRead;
    if (!m_source.next(*chunk, target)) {
        m_pool->give(chunk);
        fc.stop();
        return nullptr;
    }
    return chunk;
}

// A worker: the chunk parsed, through every action, formatted.
Chunk* Run::work(Chunk* chunk) {
    if (!ended()) m_workers->local()->run(*chunk);
    return chunk;
}

// A row function: its chunks parsed on any thread, then through it one
// after the other; it sees no row after the one that ended the table.
Chunk* Run::parse(Chunk* chunk) {
    if (!ended()) m_workers->local()->parse(*chunk);
    return chunk;
}

Chunk* Run::rowFunction(Chunk* chunk) {
    if (ended() || m_rowsEnded || m_progress.stopAsked()) return chunk;
    ActionLog::Hold hold(chunk->stages.front().messages);
    m_rows->transformParsed(*chunk);
    m_rowsEnded = chunk->actionStopped || !chunk->parseError.isEmpty() || !chunk->readError.isEmpty();
    return chunk;
}

Chunk* Run::format(Chunk* chunk) {
    m_workers->local()->formatKept(*chunk);
    return chunk;
}

// The writer: the chunk committed in row order, and back to the pool.
void Run::writeOut(Chunk* chunk) {
    commit(*chunk);
    // A chunk grown by a long record gives its memory back.
    if (chunk->input.capacity() > 4 * kMaxChunk) chunk->input.release();
    if (chunk->output.capacity() > 16 * kMaxChunk) chunk->output.release();
    if (chunk->cells.capacity() > 16 * kMaxChunk) chunk->cells.deepReset(-1);
    if (chunk->made.capacity() > 16 * kMaxChunk) chunk->made.deepReset(-1);
    m_pool->give(chunk);
}

void Run::pipeline() {
    using tbb::filter_mode;
    using tbb::make_filter;
    const int tokens = this->tokens();
    ChunkPool pool(m_stages.size(), static_cast<size_t>(tokens));
    // A worker for each thread, for as long as the run lasts.
    Workers workers([this] { return newWorker(); });
    m_pool = &pool;
    m_workers = &workers;
    const auto reader = make_filter<void, Chunk*>(filter_mode::serial_in_order,
                                                  [this](tbb::flow_control& fc) { return readChunk(fc); });
    const auto writer = make_filter<Chunk*, void>(filter_mode::serial_in_order, [this](Chunk* c) { writeOut(c); });
    const tbb::filter<Chunk*, Chunk*> middle =
        m_rowByRow
            ? make_filter<Chunk*, Chunk*>(filter_mode::parallel, [this](Chunk* c) { return parse(c); }) &
                  make_filter<Chunk*, Chunk*>(filter_mode::serial_in_order, [this](Chunk* c) { return rowFunction(c); }) &
                  make_filter<Chunk*, Chunk*>(filter_mode::parallel, [this](Chunk* c) { return format(c); })
            : make_filter<Chunk*, Chunk*>(filter_mode::parallel, [this](Chunk* c) { return work(c); });
    m_team.arena.execute([&] { tbb::parallel_pipeline(static_cast<size_t>(tokens), reader & middle & writer); });
    m_pool = nullptr;
    m_workers = nullptr;
}

} // namespace

RunResult ParallelRun::run(CsvReader& input, std::vector<RunStage>& stages, ByteSink* sink, const Output& output,
                           Progress& progress) {
    shareMallocArenaUnderLimit();
    Team team(anyRowByRow(stages) ? std::max(m_threads, kRowFunctionTeam) : m_threads);
    // Said once; a row function's helpers are no threads of the action.
    if (team.threads < m_threads)
        MainUI::say(contract::hostLine(
            "threads-started", contract::kLevelNote,
            QStringLiteral("pelorium run: only %1 of %2 threads could be started; the run goes on with %1")
                .arg(team.threads)
                .arg(m_threads)));
    return Run(input, stages, sink, output, progress, team).run();
}
