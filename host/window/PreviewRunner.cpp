/*
 * Runs previews on one worker thread so that the window stays responsive. setTable and run leave
 * the newest request in shared fields under m_mutex and wake the worker; nextJob takes it, work
 * reads the table and runs the action, and answer posts the result back to the runner's own
 * thread. Requests are not queued: a newer one replaces what still waits, and the serial number
 * tells which request a result answers.
 */
#include "host/window/PreviewRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <chrono>

#include "host/platform/ActionItem.h"
#include "host/run/ActionSnapshot.h"
#include "host/run/RunFiles.h"

// Started in the body, when the members that work uses are built.
PreviewRunner::PreviewRunner(int threads, QObject* parent) : QObject(parent), m_threads(threads) {
    m_thread = std::thread(&PreviewRunner::work, this);
}

PreviewRunner::~PreviewRunner() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a worker about to wait cannot miss it. The join then lasts
        // until the job in hand is done.
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PreviewRunner::setTable(const TableChoice& table) {
    m_table = table;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextTable = table;
        m_tableChanged = true;
        // A new table is a request of its own, with its own serial, and runs the last action
        // given.
        m_nextSerial = ++m_requested;
        m_actionPending = true;
    }
    m_wake.notify_all();
}

quint64 PreviewRunner::run(std::shared_ptr<const ActionSnapshot> action) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextAction = std::move(action);
        // If 5, 6 and 7 arrive while 4 is running, the next job is 7; 5 and 6 are not run.
        m_nextSerial = ++m_requested;
        m_actionPending = true;
    }
    m_wake.notify_all();
    return m_requested;
}

bool PreviewRunner::nextJob(std::unique_lock<std::mutex>& lock, TableChoice* table, bool* readTable,
                            std::shared_ptr<const ActionSnapshot>* action, quint64* serial) {
    m_wake.wait(lock, [this] { return m_quit || m_tableChanged || m_actionPending; });
    if (m_quit) return false;
    *readTable = m_tableChanged;
    // An unchanged table leaves the caller's copy as it was. m_nextAction is kept too, for a later
    // change of table.
    if (m_tableChanged) *table = m_nextTable;
    m_tableChanged = false;
    m_actionPending = false;
    *action = m_nextAction;
    *serial = m_nextSerial;
    return true;
}

void PreviewRunner::work() {
    // These outlive a job, so a change of parameters runs on the rows already read, and a table
    // error is repeated until another table is set.
    TableHead head;
    QString tableError;
    TableChoice table;
    for (;;) {
        bool readTable = false;
        std::shared_ptr<const ActionSnapshot> action;
        quint64 serial = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!nextJob(lock, &table, &readTable, &action, &serial)) return;
        }
        if (readTable) {
            tableError.clear();
            head = TableHead();
            // A FIFO or a device could keep the reader waiting for ever.
            if (!QFileInfo(table.path).isFile())
                tableError = notRegularTable(table.path);
            else if (!readTableHead(encodedPath(table.path), table.delimiter, table.rows, &head))
                tableError = QStringLiteral("%1: %2").arg(table.path, reasonText(head.error));
        }
        auto result = std::make_shared<PreviewResult>();
        result->serial = serial;
        result->tableError = tableError;
        result->complete = head.complete;
        result->action = action;
        // Otherwise the output stays null, and tableError tells which of the two reasons it was.
        if (action && tableError.isEmpty()) {
            RunSettings settings;
            settings.delimiter = settings.outputDelimiter = table.delimiter;
            settings.types = table.types;
            settings.threads = m_threads;
            action->handKey();
            settings.watch = watchOf(action->action(), action->values(), QStringList(), false);
            const auto start = std::chrono::steady_clock::now();
            auto output = std::make_shared<PreviewOutput>();
            // What would stop `pelorium run` before it reads the table.
            QString refusal = action->keyFileRefusal();
            // The first refusal counts; the key's verdict is asked for only when the key file
            // raised none.
            if (refusal.isEmpty()) refusal = action->keyVerdict().refusal;
            if (refusal.isEmpty()) {
                *output = runPreview(action->action(), head.bytes, QFileInfo(table.path).fileName(), settings);
                for (const QString& w : action->keyVerdict().warnings)
                    output->hostLines.insert(output->hostLines.begin(), keyWarningLine(w));
            } else {
                // A refusal is reported as a run that ended before its first row.
                output->result.end = RunResult::InputError;
                output->result.error = refusal;
            }
            result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result->output = std::move(output);
        }
        answer(std::move(result));
    }
}

void PreviewRunner::answer(std::shared_ptr<PreviewResult> result) {
    // Queued to the window's thread; dropped if the runner is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            // Runs on the runner's thread, and before the signal, so slots find m_answered up to
            // date.
            m_answered = std::max(m_answered, result->serial);
            emit finished(result);
        },
        Qt::QueuedConnection);
}
