#include "RunEngine.h"

#include "ActionItem.h"
#include "BatchTransform.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "ParallelRun.h"

RunEngine::RunEngine(const RunSettings& settings) : m_settings(settings) {
    if (m_settings.threads > 1) m_parallel = std::make_unique<ParallelRun>(m_settings.threads);
}

RunEngine::~RunEngine() = default;

bool RunEngine::openInput(std::unique_ptr<ByteSource> source, const QString& displayName, QString* error) {
    m_input = std::make_unique<CsvReader>();
    // Several threads cut the rest of the table themselves.
    const bool opened = m_settings.threads > 1 ? m_input->openHeader(std::move(source), displayName, m_settings.types)
                                               : m_input->open(std::move(source), displayName, m_settings.types);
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
    std::unique_ptr<BatchTransform> batch = m_settings.threads > 1 ? action->newBatchTransform() : nullptr;
    if (!batch) {
        if (m_settings.threads > 1) m_input->resume();
        return runRows(action, parameters, names, sink);
    }
    if (names) action->connectInputPin(1, names);
    action->init();
    RunResult result = m_parallel->run(*m_input, *batch, sink);
    action->close();
    action->connectInputPin(1, nullptr);
    return result;
}

RunResult RunEngine::runRows(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
    RunResult result;
    CsvWriter writer(sink);
    action->connectInputPin(0, m_input.get());
    if (names) action->connectInputPin(1, names);
    action->connectOutputPin(0, &writer);
    // The writer writes behind the action. A run without the thread would
    // have stopped at the row whose write failed: what the action says after
    // that row is not heard, and the failure comes first.
    MainUI::setLogSink([&writer](int, const QString& text) {
        writer.drain();
        if (!writer.failed()) MainUI::printLog(text);
    });
    action->init();
    action->installRowFunction();
    while (!action->processNextRow() && !writer.failed()) {
    }
    MainUI::setLogSink(nullptr);
    action->close();
    writer.drain();
    action->connectOutputPin(0, nullptr);

    if (writer.failed()) {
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
    return result;
}
