#include "host/engine/RunEngine.h"

#include "contract/RunMessages.h"
#include "host/csv/CsvReader.h"
#include "host/engine/ActionLog.h"
#include "host/engine/ColumnsNamedTwice.h"
#include "host/engine/ParallelRun.h"
#include "host/engine/Progress.h"
#include "host/engine/RowFunctionTransform.h"
#include "host/engine/RunMonitor.h"
#include "host/engine/RunObserver.h"
#include "host/platform/ActionItem.h"
#include "host/platform/BatchTransform.h"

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

QString flowLine(const QString& label, const QString& line) {
    if (label.isEmpty()) return line;
    const QLatin1String program(contract::kRunPrefix);
    if (line.startsWith(program)) return program + label + QLatin1String(": ") + line.mid(program.size());
    return label + QLatin1String(": ") + line;
}

contract::Record flowLine(const QString& label, const contract::Record& line) {
    contract::Record labelled = line;
    labelled.stage = label;
    labelled.text = flowLine(label, line.text);
    return labelled;
}

QStringList flowLabels(const QStringList& names) {
    QStringList labels;
    for (int k = 0; k < names.size(); ++k)
        labels << (names.size() < 2            ? QString()
                   : names.count(names[k]) > 1 ? QString::fromLatin1(contract::kFlowLabelTwice).arg(names[k], QString::number(k + 1))
                                               : names[k]);
    return labels;
}

RunResult RunEngine::run(ActionItem* action, RowSource* names, ByteSink* sink) {
    RunAction only;
    only.action = action;
    only.names = names;
    only.watch = m_settings.watch;
    return run(std::vector<RunAction>{only}, sink);
}

// One action of the run: its transform and the observer that hears it, whose
// lines go to standard error, or to the monitor (of these only the host's:
// it hears the action's own texts from the log).
struct RunEngine::Stage {
    Stage(const RunSettings& settings, const RunAction& a, Progress& progress)
        : action(a.action), names(a.names), observer(settings.firstRow, a.watch) {
        // On one thread the row function runs as the host calls it; on
        // several, the action's batch path where it has one.
        if (settings.threads > 1) batch = action->newBatchTransform();
        if (!batch) batch = std::make_unique<RowFunctionTransform>(action);
        RunMonitor* monitor = settings.monitor;
        const QString label = a.label;
        observer.setPrint([&progress, monitor, label](const contract::Record& said) {
            const contract::Record line = flowLine(label, said);
            if (monitor) {
                if (!line.fromAction) monitor->hostLine(line);
                return;
            }
            progress.clear();
            MainUI::say(line);
        });
        action->setFirstRowNumber(settings.firstRow);
        if (names) action->connectInputPin(1, names);
    }
    ~Stage() {
        batch.reset();
        if (names) action->connectInputPin(1, nullptr);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    ActionItem* action;
    RowSource* names;
    std::unique_ptr<BatchTransform> batch;
    RunObserver observer;
};

RunResult RunEngine::run(const std::vector<RunAction>& flow, ByteSink* sink) {
    // A column to encrypt that the table holds twice: nothing is run.
    RunResult result;
    const NamedTwiceLines twice = namedTwiceLines(m_input->columnNames(), flow.front().watch);
    for (const QString& line : twice.refusals)
        result.hints.push_back(
            contract::hostLine("named-twice", contract::kLevelError, QLatin1String(contract::kRunPrefix) + line));
    if (!twice.refusals.isEmpty()) {
        result.end = RunResult::ActionError;
        return result;
    }
    const std::unique_ptr<Progress> counted = newProgress();
    Progress& progress = *counted;
    const ShownTo shown(m_settings.monitor, progress);
    std::vector<std::unique_ptr<Stage>> stages;
    for (const RunAction& a : flow) {
        stages.push_back(std::make_unique<Stage>(m_settings, a, progress));
        if (stages.size() > 1) stages.back()->observer.follow(&stages[stages.size() - 2]->observer);
    }
    for (const QString& line : twice.warnings)
        stages.front()->observer.say(contract::hostLine("named-twice-decrypt", contract::kLevelWarning, line));
    std::vector<RunStage> run(stages.size());
    {
        // Messages come from the writing end of the pipeline, in row order,
        // each action's through its observer, which holds them while the
        // key's hint is not decided.
        std::vector<std::unique_ptr<ActionLog>> logs;
        for (size_t k = 0; k < stages.size(); ++k) {
            logs.push_back(std::make_unique<ActionLog>(stages[k]->action, stages[k]->observer, m_settings.monitor));
            run[k] = RunStage{stages[k]->batch.get(), logs.back().get(), &stages[k]->observer, QStringList()};
            stages[k]->action->init();
        }
        ParallelRun::Output output;
        output.delimiter = m_settings.outputDelimiter;
        output.crlf = m_settings.crlf;
        output.header = m_settings.headerOutput;
        result = ParallelRun(m_settings.threads).run(*m_input, run, sink, output, progress);
    }
    // The first action's lines name the table's columns, a later one's those
    // it got. A flow's hints go out action by action, each after the lines
    // of its action; a run of one action hands them to its caller.
    run.front().columns = m_input->columnNames();
    const bool hinted = result.end == RunResult::Done || result.end == RunResult::ActionError;
    for (size_t k = 0; k < stages.size(); ++k) {
        RunObserver& observer = stages[k]->observer;
        observer.finish();
        const std::vector<contract::Record> hints =
            hinted ? observer.hints(run[k].columns) : std::vector<contract::Record>();
        for (const contract::Record& hint : hints) {
            if (stages.size() > 1)
                observer.say(hint);
            else
                result.hints.push_back(hint);
        }
        observer.done();
    }
    for (const std::unique_ptr<Stage>& stage : stages) stage->action->close();
    progress.finish();
    return result;
}
