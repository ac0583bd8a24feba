// The run engine with an action that has no batch path: with several threads
// asked for, the reader has already taken the header on its own, and the
// rows must still come out as they do on one thread, an error row included.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ActionItem.h"
#include "FileStreams.h"
#include "GlobalParameters.h"
#include "RunEngine.h"

namespace {

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string text) : m_text(std::move(text)) {}
    long read(char* buffer, size_t size) override {
        const size_t n = std::min(size, m_text.size() - m_at);
        std::copy(m_text.data() + m_at, m_text.data() + m_at + n, buffer);
        m_at += n;
        return static_cast<long>(n);
    }

private:
    std::string m_text;
    size_t m_at = 0;
};

// Passes every row on, and reverses the columns: only a row function.
class Reverse : public ActionItem {
public:
    explicit Reverse(GlobalParameters* p) : ActionItem(XMLNode::emptyNode(), p) {}
    const char* typeName() override { return "Reverse"; }
    void save(XMLOutputStream&, QString) override {}
    ActionItem* newFromXML(XMLNode, GlobalParameters* p) override { return new Reverse(p); }
    void installRowFunction() override { m_rowFunction = &Reverse::row; }

private:
    static bool row(ActionItem* self) {
        OneRow* in = self->getNextRowFromInPin(0);
        if (!in) return true;
        OneRow* out = self->getOutputRowForOutputPin(0);
        out->copyFrom(*in);
        const int n = in->numberOfColumns();
        for (int i = 0; i < n; ++i) {
            out->setColName(i, in->colName(n - 1 - i));
            out->setCell(i, in->cell(n - 1 - i));
        }
        self->setRowReadyForOutput(0);
        return false;
    }
};

struct Output {
    RunResult::End end;
    QString error;
    std::string bytes;
};

Output runWith(int threads, const std::string& table) {
    RunSettings settings;
    settings.threads = threads;
    settings.progress = RunSettings::ProgressLine::Off;
    RunEngine engine(settings);
    QString error;
    EXPECT_TRUE(engine.openInput(std::make_unique<StringSource>(table), QStringLiteral("t.csv"), &error))
        << error.toStdString();
    GlobalParameters parameters;
    Reverse action(&parameters);
    MemorySink sink;
    const RunResult r = engine.run(&action, &parameters, nullptr, &sink);
    return Output{r.end, r.error, sink.bytes()};
}

TEST(RunEngine, AnActionWithoutBatchPathRunsItsRowFunctionWhateverTheThreads) {
    // The header's CR LF straddles the reader's first 64 KiB.
    std::string table = std::string(65535, 'h') + "\r\n";
    for (int i = 0; i < 50000; ++i) table += std::to_string(i) + (i % 7 ? "\r\n" : "\n");
    const Output one = runWith(1, table);
    const Output four = runWith(4, table);
    EXPECT_EQ(one.end, RunResult::Done);
    EXPECT_EQ(four.end, one.end);
    EXPECT_EQ(four.bytes, one.bytes);
    EXPECT_NE(one.bytes.find("\n49999\n"), std::string::npos);

    const std::string bad = "a,b\n1,2\n3,4,5\n6,7\n";
    const Output badOne = runWith(1, bad);
    const Output badFour = runWith(4, bad);
    EXPECT_EQ(badOne.end, RunResult::InputError);
    EXPECT_EQ(badFour.end, badOne.end);
    EXPECT_EQ(badFour.error, QStringLiteral("t.csv: line 3: 3 fields where the header has 2"));
    EXPECT_EQ(badFour.error, badOne.error);
    EXPECT_EQ(badFour.bytes, "b,a\n2,1\n");
    EXPECT_EQ(badOne.bytes, badFour.bytes);
}

} // namespace
