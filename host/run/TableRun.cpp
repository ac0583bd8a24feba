/*
 * Runs an action's snapshot over a table on a thread of its own and reports the end through
 * finished(). check() looks at the files and the key on the caller's thread and stores its verdict
 * and warnings; start() launches work(), which calls runTable() and adds what the monitor
 * gathered. The monitor is shared by both threads: the run reports to it while the caller reads
 * progress or cancels. The summary goes back by a queued call to the object's thread.
 */
#include "host/run/TableRun.h"

#include <QFileInfo>
#include <chrono>

#include "contract/RunMessages.h"
#include "host/base/OutputFile.h"
#include "host/platform/ActionItem.h"
#include "host/run/ActionSnapshot.h"
#include "host/run/RunJob.h"

class TableRun::Monitor : public RunMonitor {
public:
    void message(int level, const QString& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the limit is tested, so the count includes warnings whose text is dropped
        // at kMaxMessages.
        if (level == contract::kLevelWarning) ++m_warnings;
        if (m_messages.size() >= kMaxMessages) return;
        PreviewMessage m;
        m.level = level;
        m.text = text;
        m_messages.push_back(std::move(m));
        m_recorded = true;
    }
    void record(int, const MainUI::LogRecord& record) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A record joins the message stored just before it. Lowering the flag afterwards keeps the
        // record of a dropped message from replacing that of the last stored one.
        if (m_recorded && !m_messages.empty()) m_messages.back().record = record;
        m_recorded = false;
    }
    void hostLine(const contract::Record& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    // After the warnings given before the run (before).
    void takeInto(const std::vector<contract::Record>& before, TableRunSummary* summary) {
        std::lock_guard<std::mutex> lock(m_mutex);
        summary->messages = std::move(m_messages);
        // Lines given before the run count as warnings: 2 of them and 3 from the run make 5.
        summary->warnings = m_warnings + static_cast<int>(before.size());
        std::vector<contract::Record> hints = before;
        hints.insert(hints.end(), m_lines.begin(), m_lines.end());
        hints.insert(hints.end(), summary->hints.begin(), summary->hints.end());
        summary->hints = std::move(hints);
    }

private:
    std::mutex m_mutex;
    std::vector<PreviewMessage> m_messages;
    std::vector<contract::Record> m_lines;
    int m_warnings = 0;
    bool m_recorded = false;
};

TableRun::TableRun(std::shared_ptr<const ActionSnapshot> action, const RunFiles& files, const RunSettings& settings,
                   QObject* parent)
    : QObject(parent), m_action(std::move(action)), m_files(files), m_settings(settings), m_monitor(new Monitor) {
    qRegisterMetaType<TableRunSummary>();
    // The settings hold a plain pointer; the monitor stays owned here and must outlive the thread,
    // which the join in the destructor sees to.
    m_settings.monitor = m_monitor.get();
    m_settings.progress = RunSettings::ProgressLine::Off;
}

TableRun::~TableRun() {
    cancel();
    // A std::thread destroyed while joinable ends the program. The join waits for work() to
    // return, and Qt drops a queued call whose receiver is gone, so finished() does not come after
    // this.
    if (m_thread.joinable()) m_thread.join();
}

Outcome TableRun::check() {
    m_checked = true;
    m_warnings.clear();
    // A FIFO or a device could keep the run waiting past a cancel.
    if (!QFileInfo(m_files.input).isFile())
        return m_check = Outcome::failure(
                   QStringLiteral("%1: not a regular file: the window runs files only (pelorium run reads any)")
                       .arg(m_files.input));
    const QString refusal = outputRefusal(m_files, m_action->keyFile());
    if (!refusal.isEmpty()) return m_check = Outcome::failure(refusal);
    const QString keyRefusal = m_action->keyFileRefusal();
    if (!keyRefusal.isEmpty()) return m_check = Outcome::failure(keyRefusal);
    // Another key than the one the action was made with (read once, when the
    // copy was made): nothing is read.
    const KeyVerdict& key = m_action->keyVerdict();
    if (!key.refusal.isEmpty()) return m_check = Outcome::refused(key.refusal);
    // Warnings are gathered after the last refusal, so a refused run leaves none.
    m_check = Outcome::success();
    for (const QString& w : key.warnings) m_warnings.push_back(keyWarningLine(w));
    for (const contract::Record& w : runWarnings(m_action->values(), QStringList())) m_warnings.push_back(w);
    return m_check;
}

void TableRun::start() {
    // The thread stays joinable until the destructor joins it, so a second start() does nothing,
    // even after the run has finished.
    if (m_thread.joinable()) return;
    // A failed check does not keep the thread from starting: runTable() returns that failure, and
    // it arrives through finished() like the others.
    if (!m_checked) check();
    m_thread = std::thread(&TableRun::work, this);
}

void TableRun::cancel() {
    m_monitor->cancel();
}

QString TableRun::progressText() const {
    return QString::fromStdString(m_monitor->progressText());
}

double TableRun::fraction() const {
    return m_monitor->fraction();
}

void TableRun::work() {
    const auto start = std::chrono::steady_clock::now();
    TableRunSummary summary = runTable();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_monitor->takeInto(m_warnings, &summary);
    // The lambda holds its own copy of the summary, since work() may have returned by the time it
    // runs. m_done is set on the object's thread, just before the signal.
    QMetaObject::invokeMethod(
        this,
        [this, summary] {
            m_done = true;
            emit finished(summary);
        },
        Qt::QueuedConnection);
}

TableRunSummary TableRun::runTable() {
    TableRunSummary summary;
    auto failed = [&summary](const Outcome& outcome) {
        summary.end = TableRunSummary::Failed;
        summary.error = outcome.message();
        return summary;
    };
    // A refused key is told here as Failed with its text, although its Outcome ends as
    // ActionStopped.
    if (!m_check.ok()) return failed(m_check);
    // Comes before watchOf(), which reads the size and the reason of the key from the action.
    m_action->handKey();
    RunSettings settings = m_settings;
    settings.watch = watchOf(m_action->action(), m_action->values(), QStringList(), m_settings.watch.strict);
    RunJob job(m_files, settings);
    Outcome step = job.openTable();
    if (step.ok()) step = job.openOutput();
    if (!step.ok()) return failed(step);
    RunAction only;
    only.action = m_action->action();
    only.watch = settings.watch;
    RunResult result;
    // A cancel that came after the last row still leaves the old file.
    step = job.run({only}, &result, [this] { return !m_monitor->cancelled(); });
    // Copied before the end is examined, so a cancelled or stopped run still shows its rows and
    // hints.
    summary.rows = result.rows;
    summary.hints.insert(summary.hints.end(), result.hints.begin(), result.hints.end());
    switch (step.end()) {
    case Outcome::End::Success: break;
    case Outcome::End::Interrupted: summary.end = TableRunSummary::Cancelled; break;
    case Outcome::End::ActionStopped: summary.end = TableRunSummary::ActionStopped; break;
    case Outcome::End::UsageError:
    case Outcome::End::Failure: return failed(step);
    }
    return summary;
}
