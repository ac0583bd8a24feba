#include "RunEngine.h"

#include "ActionItem.h"
#include "ActionLog.h"
#include "BatchTransform.h"
#include "ColumnsNamedTwice.h"
#include "CsvReader.h"
#include "ParallelRun.h"
#include "Progress.h"
#include "RowFunctionTransform.h"
#include "RunObserver.h"
#include "RunMonitor.h"
#include "contract/RunMessages.h"

namespace {

// A monitor sees the run's count while the run lives.
class ShownTo {
public:
    ShownTo(RunMonitor* monitor, Progress& progress) : m_monitor(monitor) {
        if (m_monitor) m_monitor->attach(&progress);
    }
    ~ShownTo() {
        if (m_monitor) m_monitor->attach(nullptr);
    }
    ShownTo(const ShownTo&) = delete;
    ShownTo& operator=(const ShownTo&) = delete;

private:
    RunMonitor* m_monitor;
};

bool progressWanted(RunSettings::ProgressLine setting) {
    switch (setting) {
    case RunSettings::ProgressLine::On: return true;
    case RunSettings::ProgressLine::Off: return false;
    case RunSettings::ProgressLine::Auto: break;
    }
    return Progress::standardErrorIsTerminal();
}

// The action's texts and the host's lines go out through the observer,
// which holds them while the key's hint is not decided. A monitor hears the
// action's own texts from the log, and of these lines only the host's.
void printThrough(RunObserver& observer, Progress& progress, RunMonitor* monitor) {
    observer.setPrint([&progress, monitor](const QString& text) {
        if (monitor) {
            if (text.startsWith(QLatin1String(contract::kRunPrefix))) monitor->hostLine(text);
            return;
        }
        progress.clear();
        MainUI::printLog(text);
    });
}

} // namespace

RunEngine::RunEngine(const RunSettings& settings) : m_settings(settings) {}

RunEngine::~RunEngine() = default;

bool RunEngine::openInput(std::unique_ptr<ByteSource> source, const QString& displayName, QString* error) {
    CsvReaderOptions options;
    options.types = m_settings.types;
    options.delimiter = m_settings.delimiter;
    options.hasHeaderLine = m_settings.hasHeaderLine;
    options.headerLine = m_settings.headerLine;
    const bool part = m_settings.hasHeaderLine || m_settings.firstRow != 0 || m_settings.firstLine != 0;
    if (part) options.firstLine = m_settings.firstLine > 0 ? m_settings.firstLine : m_settings.firstRow + 2;
    m_source = source.get();
    m_input = std::make_unique<CsvReader>();
    // The run cuts the rest of the table itself.
    if (!m_input->openHeader(std::move(source), displayName, options)) {
        *error = m_input->error();
        return false;
    }
    return true;
}

QStringList RunEngine::columnNames() const {
    return m_input ? m_input->columnNames() : QStringList();
}

std::unique_ptr<Progress> RunEngine::newProgress() const {
    const ByteSource* source = m_source;
    const bool drawn = !m_settings.monitor && progressWanted(m_settings.progress);
    return std::make_unique<Progress>(drawn, [source] { return source->storedPosition(); }, source->storedSize());
}

RunResult RunEngine::run(ActionItem* action, RowSource* names, ByteSink* sink) {
    // A column to encrypt that the table holds twice: nothing is run.
    RunResult result;
    const NamedTwiceLines twice = namedTwiceLines(m_input->columnNames(), m_settings.watch);
    for (const QString& line : twice.refusals) result.hints << QLatin1String(contract::kRunPrefix) + line;
    if (!twice.refusals.isEmpty()) {
        result.end = RunResult::ActionError;
        return result;
    }
    // On one thread the row function runs as the host calls it; on several,
    // the action's batch path where it has one.
    std::unique_ptr<BatchTransform> batch = m_settings.threads > 1 ? action->newBatchTransform() : nullptr;
    if (!batch) batch = std::make_unique<RowFunctionTransform>(action);
    RunObserver observer(m_settings.firstRow, m_settings.watch);
    const std::unique_ptr<Progress> counted = newProgress();
    Progress& progress = *counted;
    const ShownTo shown(m_settings.monitor, progress);
    action->setFirstRowNumber(m_settings.firstRow);
    if (names) action->connectInputPin(1, names);
    printThrough(observer, progress, m_settings.monitor);
    for (const QString& line : twice.warnings)
        observer.logged(contract::kLevelWarning, line);
    {
        // Messages come from the writing end of the pipeline, in row order.
        ActionLog log(observer, m_settings.monitor);
        const ActionLog::Speaking speaking(log);
        action->init();
        ParallelRun::Output output;
        output.delimiter = m_settings.outputDelimiter;
        output.crlf = m_settings.crlf;
        output.header = m_settings.headerOutput;
        result = ParallelRun(m_settings.threads).run(*m_input, *batch, sink, output, log, observer, progress);
    }
    observer.finish();
    action->close();
    progress.finish();
    batch.reset();
    action->connectInputPin(1, nullptr);
    if (result.end == RunResult::Done || result.end == RunResult::ActionError)
        result.hints = observer.hints(m_input->columnNames());
    return result;
}
