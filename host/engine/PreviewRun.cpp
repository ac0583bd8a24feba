#include "host/engine/PreviewRun.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/base/ByteStream.h"
#include "host/base/FileStreams.h"
#include "host/csv/CsvReader.h"
#include "host/engine/RunMonitor.h"
#include "host/platform/ActionItem.h"
#include "host/platform/Cells.h"

namespace {

// The head, read as a file is.
class TextSource : public ByteSource {
public:
    explicit TextSource(const std::string& text) : m_text(text) {}
    long read(char* buffer, size_t size) override {
        const size_t n = std::min(size, m_text.size() - m_at);
        std::memcpy(buffer, m_text.data() + m_at, n);
        m_at += n;
        return static_cast<long>(n);
    }
    int64_t storedSize() const override { return static_cast<int64_t>(m_text.size()); }
    int64_t storedPosition() const override { return static_cast<int64_t>(m_at); }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

class Collector : public RunMonitor {
public:
    Collector(std::vector<PreviewMessage>& messages, std::vector<contract::Record>& lines)
        : m_messages(messages), m_lines(lines) {}
    void message(int level, const QString& text) override {
        PreviewMessage m;
        m.level = level;
        m.text = text;
        m_messages.push_back(std::move(m));
    }
    void record(int, const MainUI::LogRecord& record) override {
        if (!m_messages.empty()) m_messages.back().record = record;
    }
    void hostLine(const contract::Record& line) override { m_lines.push_back(line); }

private:
    std::vector<PreviewMessage>& m_messages;
    std::vector<contract::Record>& m_lines;
};

} // namespace

bool readPreviewTable(const std::string& text, char delimiter, const QString& displayName, PreviewTable* table,
                      QString* error) {
    CsvReaderOptions options;
    options.delimiter = delimiter;
    CsvReader reader;
    table->columns.clear();
    table->rows.clear();
    if (!reader.open(std::make_unique<TextSource>(text), displayName, options)) {
        *error = reader.error();
        return false;
    }
    table->columns = reader.columnNames();
    while (const OneRow* row = reader.nextRow()) {
        std::vector<PreviewCell> cells(static_cast<size_t>(row->numberOfColumns()));
        for (int c = 0; c < row->numberOfColumns(); ++c) {
            PreviewCell& cell = cells[static_cast<size_t>(c)];
            cell.missing = cellKind(row->cell(c)) == CellKind::Missing;
            if (!cell.missing) cell.text = row->col(c);
        }
        table->rows.push_back(std::move(cells));
    }
    if (!reader.failed()) return true;
    *error = reader.error();
    return false;
}

PreviewOutput runPreview(ActionItem* action, const std::string& table, const QString& displayName,
                         RunSettings settings) {
    PreviewOutput out;
    Collector collector(out.messages, out.hostLines);
    settings.monitor = &collector;
    settings.progress = RunSettings::ProgressLine::Off;
    settings.headerOutput = true;
    RunEngine engine(settings);
    QString error;
    // What the table holds is shown up to where it cannot be read; the run
    // says why.
    readPreviewTable(table, settings.delimiter, displayName, &out.input, &error);
    if (!engine.openInput(std::make_unique<TextSource>(table), displayName, &error)) {
        out.result.end = RunResult::InputError;
        out.result.error = error;
        return out;
    }
    MemorySink sink;
    out.result = engine.run(action, nullptr, &sink);
    out.output = sink.bytes();
    out.hostLines.insert(out.hostLines.end(), out.result.hints.begin(), out.result.hints.end());
    readPreviewTable(out.output, settings.outputDelimiter, displayName, &out.written, &error);
    return out;
}
