// An output pin that writes CSV: the header on the first row, then one line
// per row. RFC 4180 quoting, UTF-8; a missing value is written as nothing and
// an empty text as "". Integer cells in decimal, double cells in the shortest
// form that reads back to the same value.
//
// putRow copies the row's cells into a batch; a thread of the writer formats
// the batches in order and writes whenever 256 KiB are buffered, at the same
// row boundaries as a writer without a thread would.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BatchQueue.h"
#include "ByteStream.h"
#include "RowBuffer.h"
#include "RowPins.h"

struct CsvWriterOptions {
    char delimiter = ',';
    // Without the header line: a part of a table, joined to others later.
    bool header = true;
};

class CsvWriter : public RowSink {
public:
    // Writes to sink, which stays the caller's until the writer is gone.
    explicit CsvWriter(ByteSink* sink, const CsvWriterOptions& options = {});
    // What is still buffered is dropped.
    ~CsvWriter() override;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void putRow(const OneRow& row) override;
    // The header line alone, for a table without rows; once per table.
    void putHeader(const QStringList& names);

    // Waits until every row put so far is formatted and written as far as
    // the buffer filled; what is left stays buffered.
    void drain();
    // drain(), then writes what is buffered; false (with error()) when the
    // sink refused.
    bool flush();
    // Set once a write failed; may lag behind putRow until drain().
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    QString error() const;
    quint64 rows() const { return m_rows; }

private:
    struct Batch {
        RowBuffer cells{0};
        std::vector<const unsigned char*> fields;
        std::vector<int> widths; // fields per row
        size_t bytes = 0;
    };

    void run(); // the thread
    void format(const Batch& batch);
    void formatRow(const unsigned char* const* cells, int n);
    void field(const unsigned char* cell);
    void text(const unsigned char* units, int count);
    char* room(size_t bytes) {
        if (m_buffer.size() - m_used < bytes) grow(bytes);
        return m_buffer.data() + m_used;
    }
    void grow(size_t bytes);
    bool write();
    void ship();

    ByteSink* m_sink;
    CsvWriterOptions m_options;
    bool m_quote[128] = {}; // ASCII that a reader would take for a separator or a quote
    quint64 m_rows = 0;

    // Main side: the batch being filled.
    std::vector<std::unique_ptr<Batch>> m_pool;
    Batch* m_filling = nullptr;
    size_t m_shipped = 0;
    QStringList m_header;
    bool m_headerTaken = false;

    BatchQueue<Batch*> m_ready;
    BatchQueue<Batch*> m_free;
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    size_t m_done = 0;
    std::thread m_thread;

    // Thread side (and the main one once drained).
    std::vector<char> m_buffer;
    size_t m_used = 0;
    bool m_headerDone = false;
    std::atomic<bool> m_failed{false};
    QString m_error;
};
