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

namespace {

// The rows between the reader and the action, and between the action and
// the writer: a row holds a value when the action made a cell of its own
// for it, which an input cell passed on by address never is.
class WatchedInput : public RowSource {
public:
    WatchedInput(RowSource* source, RunObserver& observer) : m_source(source), m_observer(observer) {}
    OneRow* nextRow() override {
        m_last = m_source->nextRow();
        if (m_last && m_rows++ == 0) m_observer.firstRow(m_last->columnNames(), m_last->cells());
        return m_last;
    }
    const OneRow* last() const { return m_last; }

private:
    RowSource* m_source;
    RunObserver& m_observer;
    OneRow* m_last = nullptr;
    uint64_t m_rows = 0;
};

class WatchedOutput : public RowSink {
public:
    WatchedOutput(RowSink* sink, const WatchedInput& input, RunObserver& observer, Progress& progress)
        : m_sink(sink), m_input(input), m_observer(observer), m_progress(progress) {}
    void putRow(const OneRow& row) override {
        // A row whose warning stopped a strict run does not go out.
        if (m_observer.stopRequested()) return;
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

RunResult RunEngine::run(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
    std::unique_ptr<BatchTransform> batch = m_parallel ? action->newBatchTransform() : nullptr;
    if (!batch) {
        if (m_parallel) m_input->resume();
        return runRows(action, parameters, names, sink);
    }
    RunObserver observer(m_settings.firstRow, m_settings.watch);
    const ByteSource* source = m_source;
    Progress progress(progressWanted(m_settings.progress), [source] { return source->storedPosition(); },
                      source->storedSize());
    action->setFirstRowNumber(m_settings.firstRow);
    if (names) action->connectInputPin(1, names);
    // Messages come from the writing end of the pipeline, in row order.
    const RunObserver::Listening listening(observer);
    observer.setPrint([&progress](const QString& text) {
        progress.clear();
        MainUI::printLog(text);
    });
    MainUI::setLogSink([&observer](int level, const QString& text) { observer.logged(level, text); });
    action->init();
    ParallelRun::Output output;
    output.delimiter = m_settings.outputDelimiter;
    output.crlf = m_settings.crlf;
    output.header = m_settings.headerOutput;
    RunResult result = m_parallel->run(*m_input, *batch, sink, output, observer, progress);
    MainUI::setLogSink(nullptr);
    observer.finish();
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
    format.crlf = m_settings.crlf;
    format.header = m_settings.headerOutput;
    CsvWriter writer(sink, format);
    RunObserver observer(m_settings.firstRow, m_settings.watch);
    const ByteSource* source = m_source;
    Progress progress(progressWanted(m_settings.progress), [source] { return source->storedPosition(); },
                      source->storedSize());
    WatchedInput input(m_input.get(), observer);
    WatchedOutput output(&writer, input, observer, progress);
    action->setFirstRowNumber(m_settings.firstRow);
    action->connectInputPin(0, &input);
    if (names) action->connectInputPin(1, names);
    action->connectOutputPin(0, &output);
    // The writer writes behind the action. A run without the thread would
    // have stopped at the row whose write failed: what the action says after
    // that row is not heard, and the failure comes first.
    const RunObserver::Listening listening(observer);
    observer.setPrint([&writer, &progress](const QString& text) {
        writer.drain();
        if (writer.failed()) return;
        progress.clear();
        MainUI::printLog(text);
    });
    MainUI::setLogSink([&observer](int level, const QString& text) { observer.logged(level, text); });
    action->init();
    action->installRowFunction();
    // A signal stops the run as a failed write does.
    while (!action->processNextRow() && !writer.failed() && !interruptRequested() && !observer.stopRequested()) {
    }
    MainUI::setLogSink(nullptr);
    observer.finish();
    action->close();
    writer.drain();
    progress.finish();
    action->connectInputPin(0, nullptr);
    action->connectInputPin(1, nullptr);
    action->connectOutputPin(0, nullptr);

    if (interruptRequested()) {
        result.end = RunResult::Interrupted;
    } else if (writer.failed()) {
        result.end = RunResult::OutputError;
        result.error = writer.error();
    } else if (m_input->failed()) {
        result.end = RunResult::InputError;
        result.error = m_input->error();
        writer.flush(); // the rows before the one that could not be read
    } else if (parameters->runStatus() == 5 || observer.stopRequested()) {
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
