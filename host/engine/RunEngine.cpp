#include "RunEngine.h"

#include "ActionItem.h"
#include "CsvReader.h"
#include "CsvWriter.h"
#include "GlobalParameters.h"
#include "Interrupt.h"
#include "MainUI.h"

RunEngine::RunEngine(const RunSettings& settings) : m_settings(settings) {}

RunEngine::~RunEngine() = default;

bool RunEngine::openInput(std::unique_ptr<ByteSource> source, const QString& displayName, QString* error) {
    m_input = std::make_unique<CsvReader>();
    if (!m_input->open(std::move(source), displayName, m_settings.types)) {
        *error = m_input->error();
        return false;
    }
    return true;
}

QStringList RunEngine::columnNames() const {
    return m_input ? m_input->columnNames() : QStringList();
}

RunResult RunEngine::run(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink) {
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
    // A signal stops the run as a failed write does.
    while (!action->processNextRow() && !writer.failed() && !interruptRequested()) {
    }
    MainUI::setLogSink(nullptr);
    action->close();
    writer.drain();
    action->connectOutputPin(0, nullptr);

    if (interruptRequested()) {
        result.end = RunResult::Interrupted;
    } else if (writer.failed()) {
        result.end = RunResult::OutputError;
        result.error = writer.error();
    } else if (m_input->failed()) {
        result.end = RunResult::InputError;
        result.error = m_input->error();
    } else if (parameters->runStatus() == 5) {
        result.end = RunResult::ActionError;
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
