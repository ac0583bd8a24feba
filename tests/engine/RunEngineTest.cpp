// The run engine with an action that has no batch path: with several threads
// asked for, the reader has already taken the header on its own, and the
// rows must still come out as they do on one thread, an error row included.
// A failed write stops the run at a row end; memory stays bounded whatever
// the length of the table.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "host/base/FileStreams.h"
#include "host/engine/PreviewRun.h"
#include "host/engine/RunEngine.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"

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

// Accepts `accepted` writes, then refuses.
class FailingSink : public ByteSink {
public:
    explicit FailingSink(int accepted) : m_left(accepted) {}
    std::string written;
    int writes = 0;

    bool write(const char* data, size_t len) override {
        if (m_left-- <= 0) {
            m_error = "device full";
            return false;
        }
        written.append(data, len);
        ++writes;
        return true;
    }
    bool finish() override { return !failed(); }

private:
    int m_left;
};

struct Output {
    RunResult::End end;
    QString error;
    std::string bytes;
};

RunResult runInto(int threads, std::unique_ptr<ByteSource> table, ByteSink* sink) {
    RunSettings settings;
    settings.threads = threads;
    settings.progress = RunSettings::ProgressLine::Off;
    RunEngine engine(settings);
    QString error;
    EXPECT_TRUE(engine.openInput(std::move(table), QStringLiteral("t.csv"), &error)) << error.toStdString();
    GlobalParameters parameters;
    Reverse action(&parameters);
    return engine.run(&action, nullptr, sink);
}

Output runWith(int threads, const std::string& table) {
    MemorySink sink;
    const RunResult r = runInto(threads, std::make_unique<StringSource>(table), &sink);
    return Output{r.end, r.error, sink.bytes()};
}

int64_t peakKilobytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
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

// A flow of actions without a batch path: each a serial stage, the second
// getting what the first wrote (its columns reversed back), whatever the
// thread count, an error row included.
TEST(RunEngine, AFlowOfRowFunctionsGivesWhatTheyGiveOneAfterTheOther) {
    std::string table = "a,b,c\n";
    for (int i = 0; i < 30000; ++i) table += std::to_string(i) + ",\"x\ny\"," + (i % 5 ? "z" : "") + "\n";
    for (const std::string& t : {table, table + "1,2\n"}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            RunSettings settings;
            settings.threads = threads;
            settings.progress = RunSettings::ProgressLine::Off;
            RunEngine engine(settings);
            QString error;
            ASSERT_TRUE(engine.openInput(std::make_unique<StringSource>(t), QStringLiteral("t.csv"), &error));
            GlobalParameters parameters;
            Reverse first(&parameters), second(&parameters);
            std::vector<RunAction> flow(2);
            flow[0].action = &first;
            flow[1].action = &second;
            MemorySink sink;
            const RunResult r = engine.run(flow, &sink);
            EXPECT_EQ(r.end, t == table ? RunResult::Done : RunResult::InputError);
            EXPECT_EQ(sink.bytes(), table);
        }
    }
}

TEST(RunEngine, AFailedWriteStopsTheRunAtARowEnd) {
    std::string table = "v\n";
    for (int i = 0; i < 100000; ++i) table += "value " + std::to_string(i) + "\n";
    const std::string whole = runWith(1, table).bytes;
    for (int threads : {1, 4})
        for (int accepted : {0, 1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(accepted) + " writes");
            FailingSink device(accepted);
            const RunResult r = runInto(threads, std::make_unique<StringSource>(table), &device);
            EXPECT_EQ(r.end, RunResult::OutputError);
            EXPECT_EQ(r.error, QStringLiteral("device full"));
            EXPECT_EQ(device.writes, accepted);
            EXPECT_EQ(whole.compare(0, device.written.size(), device.written), 0);
            if (accepted) {
                EXPECT_EQ(device.written.back(), '\n');
            }
        }
}

// A table many times the size of every chunk in flight goes through without
// the peak memory growing with it: a table four times as long takes no more
// than the shorter one did (whatever a thread count takes anyway).
TEST(RunEngine, MemoryStaysBoundedWhateverTheRowCount) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak is its allocator's";
#endif
    QTemporaryDir dir;
    auto writeTable = [&dir](const QString& name, int rows) {
        std::string table = "a,b,c\n";
        for (int i = 0; i < rows; ++i) table += "name " + std::to_string(i) + ",user" + std::to_string(i) + "@example.org,Lyon\n";
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(table.data(), static_cast<qint64>(table.size())), static_cast<qint64>(table.size()));
        return table.size();
    };
    writeTable(QStringLiteral("short.csv"), 150000);
    const size_t bytes = writeTable(QStringLiteral("long.csv"), 600000);
    auto run = [&dir](int threads, const QString& name, uint64_t rows) {
        const QString outPath = dir.filePath(QStringLiteral("out.csv"));
        FileSink out(::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), true);
        std::string reason;
        const RunResult r = runInto(threads, openInput(QFile::encodeName(dir.filePath(name)).toStdString(), &reason), &out);
        EXPECT_EQ(r.end, RunResult::Done);
        EXPECT_EQ(r.rows, rows);
        EXPECT_TRUE(out.close());
        return static_cast<size_t>(QFileInfo(outPath).size());
    };
    for (int threads : {1, 4}) {
        run(threads, QStringLiteral("short.csv"), 150000);
        const int64_t before = peakKilobytes();
        EXPECT_EQ(run(threads, QStringLiteral("long.csv"), 600000), bytes);
        // The cells alone of the whole table would take about twice its bytes.
        EXPECT_LT((peakKilobytes() - before) * 1024, static_cast<int64_t>(bytes / 2)) << threads;
    }
}

// A column to encrypt that the table holds twice: the action would take the
// first and pass the second on in clear. Refused before any row, by the
// engine that runs the table, its preview and its run from the window alike.
// Decrypting, the others stay as they are: a warning.
TEST(RunEngine, AColumnToEncryptNamedTwiceStopsBeforeAnyRow) {
    const struct {
        const char* header;
        QStringList selected;
        bool encrypting;
        QStringList refused; // empty: the run goes on
        QString warning;
    } cases[] = {
        {"id,name,name", {"name"}, true, {"pelorium run: the table has 2 columns named 'name' (columns 2 and 3)"}, {}},
        {"name,x,name,name", {"x", "name"}, true,
         {"pelorium run: the table has 3 columns named 'name' (columns 1, 3 and 4)"}, {}},
        {"a,b,a,b", {"b", "a", "b"}, true,
         {"pelorium run: the table has 2 columns named 'b' (columns 2 and 4)",
          "pelorium run: the table has 2 columns named 'a' (columns 1 and 3)"}, {}},
        // Twice, but not processed; or processed and there once.
        {"id,id,name", {"name"}, true, {}, {}},
        {"id,Name,name", {"name"}, true, {}, {}},
        {"id,name,name", {"name"}, false, {},
         "pelorium run: warning: the table has 2 columns named 'name' (columns 2 and 3): the first is decrypted, the "
         "others stay as they are"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string table = std::string(c.header) + "\nv";
        for (int i = QByteArray(c.header).count(','); i > 0; --i) table += ",v";
        table += "\n";
        for (int threads : {1, 4}) {
            RunSettings settings;
            settings.threads = threads;
            settings.progress = RunSettings::ProgressLine::Off;
            settings.watch.columns = c.selected;
            settings.watch.encrypting = c.encrypting;
            RunEngine engine(settings);
            QString error;
            ASSERT_TRUE(engine.openInput(std::make_unique<StringSource>(table), QStringLiteral("t.csv"), &error));
            GlobalParameters parameters;
            Reverse action(&parameters);
            MemorySink sink;
            const RunResult r = engine.run(&action, nullptr, &sink);
            EXPECT_EQ(r.end, c.refused.isEmpty() ? RunResult::Done : RunResult::ActionError);
            EXPECT_EQ(contract::texts(r.hints), c.refused);
            EXPECT_EQ(sink.bytes().empty(), !c.refused.isEmpty());
            // The window's preview runs the same engine.
            const PreviewOutput preview = runPreview(&action, table, QStringLiteral("t.csv"), settings);
            EXPECT_EQ(preview.result.end, r.end);
            EXPECT_EQ(contract::texts(preview.hostLines), c.warning.isEmpty() ? c.refused : QStringList{c.warning});
            EXPECT_EQ(preview.output.empty(), !c.refused.isEmpty());
        }
    }
}

} // namespace
