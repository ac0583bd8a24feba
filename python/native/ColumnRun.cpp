#include "python/native/ColumnRun.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <tbb/concurrent_queue.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "contract/Parameters.h"
#include "contract/RunMessages.h"
#include "host/engine/ColumnsNamedTwice.h"
#include "host/engine/RunObserver.h"
#include "host/engine/ThreadBudget.h"
#include "host/platform/ActionItem.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/Cells.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/OneRow.h"
#include "host/platform/RowBuffer.h"
#include "python/native/ActionHandle.h"
#include "python/native/ArenaPool.h"
#include "python/native/LogCapture.h"
#include "python/native/StrCells.h"

namespace py = pybind11;

namespace {

// Rows of a chunk: enough for a pass of the cipher to be worth it, few
// enough that every thread has several chunks.
constexpr size_t kMinChunkRows = 1024;
constexpr size_t kMaxChunkRows = 4096;
constexpr int kTokensPerThread = 2;
// The rows a chunk tells the observer about (it watches the first of all).
constexpr size_t kValueRows = contract::kKeyHintRows;

MetaTypeColumn metaType(InputColumn::Kind kind) {
    switch (kind) {
    case InputColumn::Kind::Text: return MetaTypeString;
    case InputColumn::Kind::Int: return MetaTypeInt;
    case InputColumn::Kind::Float: return MetaTypeFloat;
    case InputColumn::Kind::Other: break;
    }
    return MetaTypeUnknown;
}

PyObject* item(const InputColumn& column, size_t row) {
    return *reinterpret_cast<PyObject* const*>(column.items + static_cast<ptrdiff_t>(row) * column.stride);
}

// Equal texts of a chunk's column find each other by their units.
uint64_t hashUnits(const uint8_t* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    h = (h ^ w) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// A value of a new text column, as its str is to be made.
struct TextOut {
    const uint8_t* cell;
    CellText text;
    int32_t same = -1;   // an earlier row of the chunk with the same text
    uint32_t refs = 1;   // the rows that take this one's str
    PyObject* object = nullptr;
    bool own = false;    // a new str no one else has (not Python's one empty str)
    CellKind kind;
};

// The chunk's rows of a new text column.
struct TextRows {
    std::vector<TextOut> values;
    std::vector<uint32_t> firsts; // the rows whose str is made
    size_t missing = 0;
};

struct Slot {
    size_t first = 0;
    size_t rows = 0;
    std::unique_ptr<BatchWorker> worker;
    std::vector<const unsigned char*> in, out;
    std::vector<RowEvent> events;
    std::vector<uint32_t> valueRows;
    size_t done = 0;
    size_t delivered = 0;           // rows whose objects were made
    std::vector<TextRows> text;     // one a text output column
    std::vector<int32_t> table;     // the equal texts' hash table
};

// An error Python raised in a serial step, raised again by the caller.
struct PythonError {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    bool set() const { return type != nullptr; }
};

class ColumnRun {
public:
    // threads: those that could be started (startableThreads).
    ColumnRun(ActionItem* action, GlobalParameters* globals, const ColumnRunRequest& request, int threads,
              ColumnRunResult& result)
        : m_action(action), m_globals(globals), m_request(request), m_result(result), m_threads(threads),
          m_arena(m_threads) {
        m_chunkRows = std::clamp<size_t>(request.rows / (static_cast<size_t>(m_threads) * 4) + 1, kMinChunkRows,
                                         kMaxChunkRows);
        m_chunks = (request.rows + m_chunkRows - 1) / m_chunkRows;
    }

    // The GIL released; each step takes it where it needs it.
    void run(OneRow& first);

private:
    bool stopWith(contract::Message kind, const QString& column);
    PyObject* extraMissing() const;
    bool checkReadColumns();
    void allocateOutput();
    bool makeCells();
    void pipeline();
    void transform(Slot& slot);
    // The bytes the chunk's new strs of the column take.
    size_t describeText(Slot& slot, size_t t, int column);
    void writeNumbers(Slot& slot, size_t k, int column);
    void deliver(Slot& slot);
    bool makeObjects(Slot& slot);
    void dropObjects(Slot& slot);
    void storeObjects(Slot& slot);
    void keepPythonError();
    bool stopped() const { return m_stop.load(std::memory_order_acquire); }

    ActionItem* m_action;
    GlobalParameters* m_globals;
    const ColumnRunRequest& m_request;
    ColumnRunResult& m_result;
    int m_threads;
    // The limits are the process's: every transform sets the same, so that
    // transforms at once with other thread counts do not cut each other's
    // (TBB then warns). Each has its own arena of its threads.
    tbb::global_control m_parallelism{tbb::global_control::max_allowed_parallelism, kMaxThreads};
    tbb::global_control m_stack{tbb::global_control::thread_stack_size, kThreadStackBytes};
    tbb::task_arena m_arena;
    size_t m_chunkRows = 0;
    size_t m_chunks = 0;
    std::unique_ptr<BatchTransform> m_batch;
    int m_inWidth = 0;
    int m_outWidth = 0;
    std::vector<int> m_read;
    // Columns of the output made anew: str objects, or numbers.
    std::vector<int> m_textColumns;
    std::vector<PyObject*> m_textMissing;
    std::vector<PyObject**> m_textItems;
    std::vector<int> m_numberColumns;
    std::vector<char*> m_numberValues;
    std::vector<bool*> m_numberMasks;
    // The cells of the columns read: m_cells[k][row] for m_read[k], from
    // the chunk's arena.
    std::vector<std::vector<const unsigned char*>> m_cells;
    std::vector<std::unique_ptr<RowBuffer>> m_arenas;
    RunObserver* m_observer = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_foreignCell{false};
    PythonError m_error;

public:
    void observeWith(RunObserver* observer) { m_observer = observer; }
    const PythonError& error() const { return m_error; }
    bool foreignCell() const { return m_foreignCell.load(); }
};

// A new column's missing value: that of the columns read when they all
// have the same (pandas' NA for string columns), else the request's.
PyObject* ColumnRun::extraMissing() const {
    PyObject* common = nullptr;
    for (int index : m_read) {
        PyObject* missing = m_request.columns[static_cast<size_t>(index)].missing;
        if (common && missing != common) return m_request.extraMissing;
        common = missing;
    }
    return common ? common : m_request.extraMissing;
}

bool ColumnRun::stopWith(contract::Message kind, const QString& column) {
    const contract::RunMessage message(kind, -1, column);
    m_result.messages.push_back({contract::kLevelError, static_cast<int>(kind), -1, contract::text(message), column});
    m_result.stopped = true;
    return false;
}

// The action refuses int and float columns itself; a column of anything
// else is refused in the same words.
bool ColumnRun::checkReadColumns() {
    for (int index : m_read)
        if (m_request.columns[static_cast<size_t>(index)].kind != InputColumn::Kind::Text)
            return stopWith(contract::Message::UnsupportedType, m_request.names.value(index));
    return true;
}

void ColumnRun::run(OneRow& first) {
    m_batch = m_action->newBatchTransform();
    // A row function works row by row on one thread; the columns are for
    // the batch path of an action that has one.
    if (!m_batch || m_batch->rowByRow()) throw std::runtime_error("the action has no batch path");
    m_inWidth = first.numberOfColumns();
    OneRow out;
    if (m_batch->setUp(&first, &out)) {
        m_result.stopped = true;
        return;
    }
    m_outWidth = out.numberOfColumns();
    m_read = m_batch->readColumns();
    if (!checkReadColumns()) return;
    for (int j = 0; j < m_outWidth; ++j) m_result.names << out.colName(j);
    const contract::Parameters parameters = contract::Parameters::fromValues(m_action->parameterValues());
    {
        py::gil_scoped_acquire gil;
        m_result.columns.resize(static_cast<size_t>(m_outWidth));
        std::vector<bool> read(static_cast<size_t>(m_inWidth), false);
        for (int index : m_read) read[static_cast<size_t>(index)] = true;
        for (int j = 0; j < m_outWidth; ++j) {
            OutputColumn& column = m_result.columns[static_cast<size_t>(j)];
            const bool made = j >= m_inWidth || read[static_cast<size_t>(j)];
            if (!made) {
                column.input = j;
                continue;
            }
            const MetaTypeColumn type = out.getMetaType(j).type;
            const bool ints = type == MetaTypeInt || contract::isLengthColumn(parameters, m_inWidth, m_outWidth, j);
            if (ints || type == MetaTypeFloat) {
                column.kind = ints ? OutputColumn::Kind::Int : OutputColumn::Kind::Float;
                column.values = ints ? py::object(py::array_t<int64_t>(m_request.rows))
                                     : py::object(py::array_t<double>(m_request.rows));
                column.mask = py::array_t<bool>(m_request.rows);
                m_numberColumns.push_back(j);
                m_numberValues.push_back(static_cast<char*>(py::array(column.values).mutable_data()));
                m_numberMasks.push_back(static_cast<bool*>(py::array(column.mask).mutable_data()));
            } else {
                column.kind = OutputColumn::Kind::Text;
                // Made empty (null pointers); every item is set before Python sees it.
                column.values = py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(m_request.rows)});
                m_textColumns.push_back(j);
                m_textMissing.push_back(j < m_inWidth ? m_request.columns[static_cast<size_t>(j)].missing
                                                      : extraMissing());
                m_textItems.push_back(static_cast<PyObject**>(py::array(column.values).mutable_data()));
            }
        }
        if (!makeCells()) return;
    }
    pipeline();
    if (m_result.stopped || m_error.set()) return;
    m_batch->inputEnded();
}

namespace {

// Per chunk: the first row and column of a value that is not text, and the
// strs to be readied with the GIL.
struct Trouble {
    size_t row = SIZE_MAX;
    size_t k = 0;
    ValueKind kind = ValueKind::Text;
    std::vector<std::pair<size_t, size_t>> notReady;
    void note(size_t r, size_t column, ValueKind what) {
        if (r >= row) return;
        row = r;
        k = column;
        kind = what;
    }
};

} // namespace

// Step 2, the GIL held (see the header): the cells of the columns read.
bool ColumnRun::makeCells() {
    m_cells.assign(m_read.size(), std::vector<const unsigned char*>(m_request.rows));
    m_arenas.resize(m_chunks);
    std::vector<Trouble> trouble(m_chunks);
    m_arena.execute([&] {
        tbb::parallel_for(size_t(0), m_chunks, [&](size_t c) {
            // The default pieces come from the heap and go back to it; larger
            // ones would be mapped and unmapped chunk after chunk.
            m_arenas[c] = std::make_unique<RowBuffer>(0);
            const size_t begin = c * m_chunkRows, end = std::min(m_request.rows, begin + m_chunkRows);
            Trouble& t = trouble[c];
            for (size_t k = 0; k < m_read.size(); ++k) {
                const InputColumn& column = m_request.columns[static_cast<size_t>(m_read[k])];
                std::vector<const unsigned char*>& cells = m_cells[k];
                for (size_t r = begin; r < end; ++r) {
                    const ValueKind kind = cellOf(item(column, r), m_request.na, *m_arenas[c], &cells[r]);
                    if (kind == ValueKind::Text || kind == ValueKind::Missing) continue;
                    if (kind == ValueKind::NotReady)
                        t.notReady.emplace_back(k, r);
                    else
                        t.note(r, k, kind);
                }
            }
        });
    });
    for (size_t c = 0; c < m_chunks; ++c) {
        for (const auto& [k, r] : trouble[c].notReady) {
            PyObject* v = item(m_request.columns[static_cast<size_t>(m_read[k])], r);
            if (PyUnicode_READY(v) < 0) throw py::error_already_set();
            const ValueKind kind = cellOf(v, m_request.na, *m_arenas[c], &m_cells[k][r]);
            if (kind != ValueKind::Text) trouble[c].note(r, k, kind);
        }
    }
    for (const Trouble& t : trouble) {
        if (t.row == SIZE_MAX) continue;
        const QString name = m_request.names.value(m_read[t.k]);
        if (t.kind == ValueKind::TooLong)
            throw py::value_error(QStringLiteral("column '%1', row %2: a text longer than a cell holds")
                                      .arg(name)
                                      .arg(t.row)
                                      .toStdString());
        stopWith(contract::Message::UnsupportedType, name);
        m_result.messages.back().row = static_cast<int64_t>(t.row);
        return false;
    }
    return true;
}

void ColumnRun::pipeline() {
    const size_t tokens = std::max<size_t>(1, std::min(m_chunks, static_cast<size_t>(kTokensPerThread * m_threads)));
    std::vector<Slot> pool(tokens);
    tbb::concurrent_queue<Slot*> idle;
    for (Slot& slot : pool) {
        slot.worker = m_batch->newWorker();
        slot.text.resize(m_textColumns.size());
        idle.push(&slot);
    }
    size_t next = 0;
    m_arena.execute([&] {
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& fc) -> Slot* {
                                              Slot* slot = nullptr;
                                              if (stopped() || next >= m_chunks || !idle.try_pop(slot)) {
                                                  fc.stop();
                                                  return nullptr;
                                              }
                                              slot->first = next * m_chunkRows;
                                              slot->rows = std::min(m_chunkRows, m_request.rows - slot->first);
                                              ++next;
                                              return slot;
                                          }) &
                tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::parallel,
                                               [&](Slot* slot) {
                                                   if (!stopped()) transform(*slot);
                                                   return slot;
                                               }) &
                tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::serial_in_order,
                                               [&](Slot* slot) {
                                                   slot->delivered = 0;
                                                   if (!stopped()) deliver(*slot);
                                                   return slot;
                                               }) &
                tbb::make_filter<Slot*, void>(tbb::filter_mode::parallel, [&](Slot* slot) {
                    storeObjects(*slot);
                    // The chunk's cells, in and out, are no longer needed.
                    m_arenas[slot->first / m_chunkRows].reset();
                    slot->worker->reset();
                    idle.push(slot);
                }));
    });
    m_cells.clear();
    m_arenas.clear();
}

// On a worker: the chunk through the action, then what its new columns need.
void ColumnRun::transform(Slot& slot) {
    const size_t iw = static_cast<size_t>(m_inWidth), ow = static_cast<size_t>(m_outWidth);
    slot.in.assign(slot.rows * iw, missingCell);
    for (size_t k = 0; k < m_read.size(); ++k) {
        const unsigned char* const* cells = m_cells[k].data() + slot.first;
        const size_t index = static_cast<size_t>(m_read[k]);
        for (size_t r = 0; r < slot.rows; ++r) slot.in[r * iw + index] = cells[r];
    }
    slot.out.resize(slot.rows * ow);
    slot.events.clear();
    slot.done = slot.worker->transform(slot.in.data(), slot.rows, slot.out.data(), 0, slot.events);
    // A value: the action made a cell of its own for the row.
    slot.valueRows.clear();
    for (size_t r = 0; r < slot.done && slot.valueRows.size() < kValueRows; ++r) {
        bool changed = false;
        for (int index : m_read) changed = changed || slot.out[r * ow + index] != slot.in[r * iw + index];
        if (changed) slot.valueRows.push_back(static_cast<uint32_t>(r));
    }
    size_t bytes = 0;
    for (size_t t = 0; t < m_textColumns.size(); ++t) bytes += describeText(slot, t, m_textColumns[t]);
    for (size_t k = 0; k < m_numberColumns.size(); ++k) writeNumbers(slot, k, m_numberColumns[k]);
    // The memory of the chunk's new strs, touched here rather than under the
    // GIL; an eighth more for the allocator's partly filled pools.
    arenaPool::prepare(bytes + bytes / 8);
}

size_t ColumnRun::describeText(Slot& slot, size_t t, int column) {
    TextRows& rows = slot.text[t];
    rows.values.resize(slot.done);
    rows.firsts.clear();
    rows.missing = 0;
    size_t size = 16;
    while (size < 2 * slot.done) size *= 2;
    slot.table.assign(size, -1);
    const size_t ow = static_cast<size_t>(m_outWidth);
    size_t newBytes = 0;
    for (size_t r = 0; r < slot.done; ++r) {
        TextOut& v = rows.values[r];
        v.cell = slot.out[r * ow + static_cast<size_t>(column)];
        v.kind = cellKind(v.cell);
        v.same = -1;
        v.refs = 1;
        v.object = nullptr;
        v.own = false;
        if (v.kind == CellKind::Missing) {
            ++rows.missing;
            continue;
        }
        if (v.kind != CellKind::String) {
            rows.firsts.push_back(static_cast<uint32_t>(r));
            continue;
        }
        const unsigned char* units = nullptr;
        const int count = cellUnits(v.cell, &units);
        v.text = ::describeText(units ? units : v.cell, count);
        const size_t bytes = 2 * static_cast<size_t>(count);
        for (size_t h = hashUnits(v.text.units, bytes) & (size - 1);; h = (h + 1) & (size - 1)) {
            const int32_t other = slot.table[h];
            if (other < 0) {
                slot.table[h] = static_cast<int32_t>(r);
                rows.firsts.push_back(static_cast<uint32_t>(r));
                newBytes += arenaPool::strBytes(v.text.length, v.text.maxChar);
                break;
            }
            TextOut& o = rows.values[static_cast<size_t>(other)];
            if (o.text.count == v.text.count && std::memcmp(o.text.units, v.text.units, bytes) == 0) {
                v.same = other;
                ++o.refs;
                break;
            }
        }
    }
    return newBytes;
}

void ColumnRun::writeNumbers(Slot& slot, size_t k, int column) {
    const bool ints = m_result.columns[static_cast<size_t>(column)].kind == OutputColumn::Kind::Int;
    const size_t ow = static_cast<size_t>(m_outWidth);
    bool* mask = m_numberMasks[k] + slot.first;
    for (size_t r = 0; r < slot.done; ++r) {
        const unsigned char* cell = slot.out[r * ow + static_cast<size_t>(column)];
        const CellKind kind = cellKind(cell);
        mask[r] = kind == CellKind::Missing;
        if (ints) {
            auto* values = reinterpret_cast<int64_t*>(m_numberValues[k]) + slot.first;
            values[r] = kind == CellKind::Int64 ? intFromCell(cell) : 0;
        } else {
            auto* values = reinterpret_cast<double*>(m_numberValues[k]) + slot.first;
            values[r] = kind == CellKind::Double ? doubleFromCell(cell) : 0.0;
        }
        if (kind != CellKind::Missing && kind != (ints ? CellKind::Int64 : CellKind::Double))
            m_foreignCell.store(true, std::memory_order_relaxed);
    }
}

// In row order: the commit (the log, the row count), then the chunk's new
// objects, each with the references its rows take; their texts and places
// are filled in afterwards, on any thread (storeObjects).
void ColumnRun::deliver(Slot& slot) {
    bool stop = false;
    if (m_observer) m_observer->rowsAhead(slot.valueRows);
    size_t out = m_batch->commit(slot.events.data(), slot.events.size(), slot.done, &stop);
    // A strict run ends before the row whose warning was just heard.
    if (m_observer && m_observer->stopRequested()) {
        out = std::min<size_t>(out, m_observer->rowsBeforeStop());
        stop = true;
    }
    if (m_observer) m_observer->rowsDone(out, slot.valueRows);
    if (stop) {
        m_result.stopped = true;
        m_stop.store(true, std::memory_order_release);
        return;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() < 0 || !makeObjects(slot)) {
        dropObjects(slot);
        keepPythonError();
        return;
    }
    for (size_t t = 0; t < m_textColumns.size(); ++t)
        for (size_t n = 0; n < slot.text[t].missing; ++n) Py_INCREF(m_textMissing[t]);
    slot.delivered = out;
}

bool ColumnRun::makeObjects(Slot& slot) {
    for (TextRows& rows : slot.text) {
        for (uint32_t r : rows.firsts) {
            TextOut& v = rows.values[r];
            switch (v.kind) {
            case CellKind::String:
                v.object = PyUnicode_New(static_cast<Py_ssize_t>(v.text.length), static_cast<Py_UCS4>(v.text.maxChar));
                break;
            case CellKind::Int64: v.object = PyLong_FromLongLong(intFromCell(v.cell)); break;
            case CellKind::Double: v.object = PyFloat_FromDouble(doubleFromCell(v.cell)); break;
            default: {
                const unsigned char* bytes = nullptr;
                const uint32_t n = utf8CellBytes(v.cell, &bytes);
                v.object = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes), n, "replace");
            }
            }
            if (!v.object) return false;
            // The references of a new str are set where it is filled in; an
            // object Python shares (the empty str, a small int) gets them now.
            v.own = v.kind == CellKind::String && v.text.length > 0;
            if (!v.own)
                for (uint32_t n = 1; n < v.refs; ++n) Py_INCREF(v.object);
        }
    }
    return true;
}

// The GIL held: the objects made for a chunk that does not go out.
void ColumnRun::dropObjects(Slot& slot) {
    for (TextRows& rows : slot.text)
        for (uint32_t r : rows.firsts) {
            TextOut& v = rows.values[r];
            if (!v.object) continue;
            // A str not yet filled in is freed without a look at its text.
            if (!v.own)
                for (uint32_t n = 1; n < v.refs; ++n) Py_DECREF(v.object);
            Py_DECREF(v.object);
            v.object = nullptr;
        }
}

// On any thread, without the GIL: the objects of a delivered chunk are its
// own until they are in the arrays, which no Python code sees before the run
// ends.
void ColumnRun::storeObjects(Slot& slot) {
    for (size_t t = 0; t < m_textColumns.size(); ++t) {
        TextRows& rows = slot.text[t];
        PyObject** items = m_textItems[t] + slot.first;
        PyObject* missing = m_textMissing[t];
        for (size_t r = 0; r < slot.delivered; ++r) {
            const TextOut& v = rows.values[r];
            if (v.kind == CellKind::Missing) {
                items[r] = missing;
            } else if (v.same >= 0) {
                items[r] = rows.values[static_cast<size_t>(v.same)].object;
            } else {
                if (v.own) {
                    fillStr(v.object, v.text);
                    Py_SET_REFCNT(v.object, static_cast<Py_ssize_t>(v.refs));
                }
                items[r] = v.object;
            }
        }
    }
}

// The GIL held: the error goes to the caller; the run stops.
void ColumnRun::keepPythonError() {
    if (!m_error.set()) PyErr_Fetch(&m_error.type, &m_error.value, &m_error.trace);
    PyErr_Clear();
    m_stop.store(true, std::memory_order_release);
}

// The set-up's row: the layout and the first row's cells.
OneRow firstRow(const ColumnRunRequest& request, RowBuffer& arena) {
    OneRow row;
    const int width = static_cast<int>(request.columns.size());
    row.setNumberOfColumns(width);
    for (int j = 0; j < width; ++j) {
        const InputColumn& column = request.columns[static_cast<size_t>(j)];
        row.setColName(j, request.names.value(j));
        row.setMetaType(j, MetaInfo(metaType(column.kind), -1));
        const unsigned char* cell = missingCell;
        if (column.kind == InputColumn::Kind::Text) {
            PyObject* v = item(column, 0);
            if (PyUnicode_Check(v) && PyUnicode_READY(v) < 0) throw py::error_already_set();
            if (cellOf(v, request.na, arena, &cell) != ValueKind::Text) cell = missingCell;
        }
        row.setCell(j, cell);
    }
    return row;
}

// init and close around the run, whatever ends it.
class RunBracket {
public:
    RunBracket(ActionItem* action, GlobalParameters* globals) : m_action(action) {
        if (globals) globals->setRunStatus(GlobalParameters::kRunStatusGood);
        action->setFirstRowNumber(0);
        action->init();
    }
    ~RunBracket() { m_action->close(); }
    RunBracket(const RunBracket&) = delete;
    RunBracket& operator=(const RunBracket&) = delete;

private:
    ActionItem* m_action;
};

QString withoutNewline(QString text) {
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text;
}

// The action's messages with their records; the lines printed as a run
// prints them, but its errors: the action's warnings with the rows their
// records name, the host's without the program's name.
void keepMessages(const LogCapture& capture, const std::vector<contract::Record>& hints, ColumnRunResult& result) {
    std::vector<RunMessageOut> messages;
    for (const CapturedMessage& m : capture.messages())
        messages.push_back({m.level, m.record.kind, m.record.row, withoutNewline(m.text), m.record.subject});
    const QLatin1String warning("warning: ");
    std::vector<contract::Record> printed = capture.printed();
    printed.insert(printed.end(), hints.begin(), hints.end());
    for (const contract::Record& said : printed) {
        if (said.fromAction && said.level == contract::kLevelError) continue;
        QString line = contract::shownText(said);
        if (!said.fromAction && line.startsWith(warning)) line = line.mid(warning.size());
        result.warnings.emplace_back(line, said.fromAction ? said.row : -1);
    }
    // The run's own refusals (stopWith) came after what the action logged.
    messages.insert(messages.end(), result.messages.begin(), result.messages.end());
    result.messages = std::move(messages);
}

// A run that stopped: the host's lines after its error become notes of the
// error; a strict run's line is the error itself (what the action said of
// later rows of its chunk is not about the rows it stopped before).
void keepStop(const RunObserver& observer, const QStringList& names, ColumnRunResult& result) {
    const QString strict = observer.strictRow() >= 0 ? observer.strictLine().text : QString();
    for (const contract::Record& line : observer.hints(names))
        if (line.text != strict) result.notes << contract::shownText(line);
    if (!strict.isEmpty())
        result.messages.insert(result.messages.begin(), {contract::kLevelError, 0, observer.strictRow(),
                                                         contract::shownText(observer.strictLine()), QString()});
}

// A table without rows: the action never looks at it, the columns stay as
// they are.
void keepColumns(const ColumnRunRequest& request, ColumnRunResult& result) {
    result.columns.resize(request.columns.size());
    for (size_t j = 0; j < request.columns.size(); ++j) {
        result.names << request.names.value(static_cast<int>(j));
        result.columns[j].input = static_cast<int>(j);
    }
}

QString threadsStarted(int threads, int wanted) {
    return QStringLiteral("only %1 of %2 threads could be started; the transform goes on with %1").arg(threads).arg(wanted);
}

} // namespace

ColumnRunResult runColumns(ActionItem* action, GlobalParameters* globals, const ColumnRunRequest& request) {
    ColumnRunResult result;
    // As a run: a column to encrypt that the frame holds twice stops it.
    const NamedTwiceLines twice = namedTwiceLines(request.names, request.watch, true);
    for (const QString& line : twice.refusals) result.messages.push_back({contract::kLevelError, 0, -1, line, QString()});
    if (!twice.refusals.isEmpty()) {
        result.stopped = true;
        return result;
    }
    if (request.rows == 0) {
        keepColumns(request, result);
        return result;
    }
    RowBuffer firstCells(0);
    OneRow first = firstRow(request, firstCells);
    const int wanted = std::max(1, request.threads);
    int threads = 1;
    {
        // TBB ends the process when a thread it counts on cannot start: the
        // team is what the system gives, as for a run.
        py::gil_scoped_release release;
        shareMallocArenaUnderLimit();
        threads = startableThreads(wanted);
    }
    ColumnRun run(action, globals, request, threads, result);
    PythonError error;
    {
        py::gil_scoped_release release;
        const auto turn = platformTurn();
        LogCapture capture(action);
        RunObserver observer(0, request.watch);
        capture.observeWith(&observer);
        run.observeWith(&observer);
        for (const QString& line : twice.warnings)
            observer.say(contract::hostLine("named-twice-decrypt", contract::kLevelWarning, line));
        // Before the action sees the first row, as a run.
        observer.firstRow(first);
        {
            RunBracket bracket(action, globals);
            run.run(first);
        }
        observer.finish();
        keepMessages(capture, result.stopped ? std::vector<contract::Record>() : observer.hints(request.names), result);
        if (result.stopped) keepStop(observer, request.names, result);
        if (threads < wanted) result.warnings.insert(result.warnings.begin(), {threadsStarted(threads, wanted), -1});
        error = run.error();
    }
    arenaPool::release();
    if (error.set()) {
        PyErr_Restore(error.type, error.value, error.trace);
        throw py::error_already_set();
    }
    if (run.foreignCell()) throw std::runtime_error("the action wrote a cell of another type than its column's");
    if (result.stopped) result.columns.clear();
    return result;
}
