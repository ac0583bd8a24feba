#include "RunEngine.h"

#include <algorithm>

#include "ActionItem.h"
#include "BatchTransform.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "Interrupt.h"
#include "MainUI.h"
#include "ParallelRun.h"
#include "Progress.h"
#include "RunObserver.h"
#include "RunWatch.h"

namespace {

// The rows between the reader and the action, and between the action and
// the writer: a row holds a value when the action made a cell of its own
// for it, which an input cell passed on by address never is.
class WatchedInput : public RowSource {
public:
    explicit WatchedInput(RowSource* source) : m_source(source) {}
    OneRow* nextRow() override { return m_last = m_source->nextRow(); }
    const OneRow* last() const { return m_last; }

private:
    RowSource* m_source;
    OneRow* m_last = nullptr;
};

class WatchedOutput : public RowSink {
public:
    WatchedOutput(RowSink* sink, const WatchedInput& input, RunObserver& observer, Progress& progress)
        : m_sink(sink), m_input(input), m_observer(observer), m_progress(progress) {}
    void putRow(const OneRow& row) override {
        const OneRow* in = m_input.last();
        bool changed = false;
        if (in) {
            const int n = std::min(in->numberOfColumns(), row.numberOfColumns());
            for (int i = 0; i < n && !changed; ++i) changed = row.cell(i) != in->cell(i);
        }
        m_observer.rowDone(changed);
        m_progress.addRows(1);
        m_sink->putRow(row);
    }

private:
    RowSink* m_sink;
    const WatchedInput& m_input;
    RunObserver& m_observer;
    Progress& m_progress;
};

// A watch sees the run's count while the run lives.
class ShownTo {
public:
    ShownTo(RunWatch* watch, Progress& progress) : m_watch(watch) {
        if (m_watch) m_watch->attach(&progress);
    }
    ~ShownTo() {
        if (m_watch) m_watch->attach(nullptr);
    }
    ShownTo(const ShownTo&) = delete;
    ShownTo& operator=(const ShownTo&) = delete;

private:
    RunWatch* m_watch;
};

bool progressWanted(RunSettings::ProgressLine setting) {
    switch (setting) {
    case RunSettings::ProgressLine::On: return true;
    case RunSettings::ProgressLine::Off: return false;
    case RunSettings::ProgressLine::Auto: break;
    }
    return Progress::standardErrorIsTerminal();
}

} // namespace

RunEngine::RunEngine(const RunSettings& settings) : m_settings(settings) {
    if (m_settings.threads > 1) m_parallel = std::make_unique<ParallelRun>(m_settings.threads);
}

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
    // Several threads cut the rest of the table themselves.
    const bool opened = m_parallel ? m_input->openHeader(std::move(source), displayName, options)
                                   : m_input->open(std::move(source), displayName, options);
    if (!opened) {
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
    const bool drawn = !m_settings.watch && progressWanted(m_settings.progress);
    return std::make_unique<Progress>(drawn, [source] { return source->storedPosition(); }, source->storedSize());
}

void RunEngine::listen(RunObserver& observer, Progress& progress, const std::function<bool()>& heard) const {
    RunWatch* watch = m_settings.watch;
    MainUI::setLogSink([watch, &progress, heard](int level, const QString& text) {
        if (heard && !heard()) return;
        if (watch) {
            watch->message(level, text);
            return;
        }
        progress.clear();
        MainUI::printLog(text);
    });
    if (watch)
        MainUI::setRecordSink([watch, &observer](int level, const MainUI::LogRecord& record) {
            observer.recorded(record);
            watch->record(level, record);
        });
}

RunResult RunEngine::run(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
    if (!m_settings.watch) return runOn(action, parameters, names, sink);
    const std::lock_guard<std::mutex> turn(RunWatch::turn());
    return runOn(action, parameters, names, sink);
}

RunResult RunEngine::runOn(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
    std::unique_ptr<BatchTransform> batch = m_parallel ? action->newBatchTransform() : nullptr;
    if (!batch) {
        if (m_parallel) m_input->resume();
        return runRows(action, parameters, names, sink);
    }
    RunObserver observer(m_settings.firstRow);
    const std::unique_ptr<Progress> counted = newProgress();
    Progress& progress = *counted;
    const ShownTo shown(m_settings.watch, progress);
    action->setFirstRowNumber(m_settings.firstRow);
    if (names) action->connectInputPin(1, names);
    // Messages come from the writing end of the pipeline, in row order.
    const RunObserver::Listening listening(observer);
    listen(observer, progress, nullptr);
    action->init();
    ParallelRun::Output output;
    output.delimiter = m_settings.outputDelimiter;
    output.header = m_settings.headerOutput;
    RunResult result = m_parallel->run(*m_input, *batch, sink, output, observer, progress);
    MainUI::setLogSink(nullptr);
    action->close();
    progress.finish();
    action->connectInputPin(1, nullptr);
    if (result.end == RunResult::Done || result.end == RunResult::ActionError)
        result.hints = observer.hints(m_input->columnNames());
    return result;
}

RunResult RunEngine::runRows(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
    RunResult result;
    CsvWriterOptions format;
    format.delimiter = m_settings.outputDelimiter;
    format.header = m_settings.headerOutput;
    CsvWriter writer(sink, format);
    RunObserver observer(m_settings.firstRow);
    const std::unique_ptr<Progress> counted = newProgress();
    Progress& progress = *counted;
    const ShownTo shown(m_settings.watch, progress);
    WatchedInput input(m_input.get());
    WatchedOutput output(&writer, input, observer, progress);
    action->setFirstRowNumber(m_settings.firstRow);
    action->connectInputPin(0, &input);
    if (names) action->connectInputPin(1, names);
    action->connectOutputPin(0, &output);
    // The writer writes behind the action. A run without the thread would
    // have stopped at the row whose write failed: what the action says after
    // that row is not heard, and the failure comes first.
    const RunObserver::Listening listening(observer);
    listen(observer, progress, [&writer] {
        writer.drain();
        return !writer.failed();
    });
    action->init();
    action->installRowFunction();
    // A signal stops the run as a failed write does.
    while (!action->processNextRow() && !writer.failed() && !progress.stopAsked()) {
    }
    MainUI::setLogSink(nullptr);
    action->close();
    writer.drain();
    progress.finish();
    action->connectInputPin(0, nullptr);
    action->connectInputPin(1, nullptr);
    action->connectOutputPin(0, nullptr);

    if (progress.stopAsked()) {
        result.end = RunResult::Interrupted;
    } else if (writer.failed()) {
        result.end = RunResult::OutputError;
        result.error = writer.error();
    } else if (m_input->failed()) {
        result.end = RunResult::InputError;
        result.error = m_input->error();
        writer.flush(); // the rows before the one that could not be read
    } else if (parameters->runStatus() == 5) {
        result.end = RunResult::ActionError;
        writer.flush(); // the rows before the one that stopped the run
    } else {
        // A table without rows stays a table: the action fixes its extra
        // columns on its first row, so without one the input's columns go out.
        if (writer.rows() == 0) writer.putHeader(m_input->columnNames());
        if (!writer.flush()) {
            result.end = RunResult::OutputError;
            result.error = writer.error();
        }
    }
    result.rows = writer.rows();
    if (result.end == RunResult::Done || result.end == RunResult::ActionError)
        result.hints = observer.hints(m_input->columnNames());
    return result;
}
