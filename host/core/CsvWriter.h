// An output pin that writes CSV (CsvFormat): the header on the first row,
// then one line per row.
//
// putRow formats the row at once into a buffer (the row's cells live only
// during the call); a thread of the writer writes each buffer once 256 KiB
// are in it, at the same row boundaries as a writer without a thread would.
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
#include "CsvFormat.h"
#include "RowPins.h"

struct CsvWriterOptions {
    char delimiter = ',';
    // Without the header line: a part of a table, joined to others later.
    bool header = true;
    bool crlf = false; // lines end with CR LF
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

    // Waits until every full buffer is written; what is left stays buffered.
    void drain();
    // drain(), then writes what is buffered; false (with error()) when the
    // sink refused.
    bool flush();
    // Set once a write failed; may lag behind putRow until drain().
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    QString error() const;
    quint64 rows() const { return m_rows; }

private:
    void run(); // the thread
    bool write(const ByteBuffer& bytes);
    bool take(); // a free buffer to fill
    void ship();

    ByteSink* m_sink;
    CsvWriterOptions m_options;
    CsvFormat m_format;
    quint64 m_rows = 0;

    // Main side: the buffer being filled.
    std::vector<std::unique_ptr<ByteBuffer>> m_pool;
    ByteBuffer* m_filling = nullptr;
    size_t m_shipped = 0;
    bool m_headerDone = false;

    BatchQueue<ByteBuffer*> m_ready;
    BatchQueue<ByteBuffer*> m_free;
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    size_t m_done = 0;
    std::thread m_thread;

    std::atomic<bool> m_failed{false};
    QString m_error; // written before m_failed is set
};
