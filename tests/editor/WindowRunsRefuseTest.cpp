// What stops a run in the window as `pelorium run` stops it: a table with a
// second column of a name the action processes (the preview's banner says
// so, Run on table writes nothing), and a decryption warning when the run is
// strict.
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>

#include "ActionSnapshot.h"
#include "EditWindow.h"
#include "GlobalParameters.h"
#include "PreviewPane.h"
#include "RunDialog.h"
#include "Support.h"
#include "TableRun.h"

namespace {

bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class WindowRunsRefuse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        writeAll(path("k.pelorium_key"), QByteArray::fromHex("133457799BBCDFF1"));
        parameters.setBaseFolder(dir.path());
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
    GlobalParameters parameters;
};

TEST_F(WindowRunsRefuse, AColumnToProcessNamedTwice) {
    auto action = actionFrom(QStringLiteral("fileNameKey='k.pelorium_key'"), &parameters,
                             QStringLiteral("<column name='name'/>"));
    EditWindow window(action.get(), path("a.xml"));
    window.show();
    writeAll(path("t.csv"), "id,name,name\n1,Anna,Anna\n2,Bo,Bo\n");
    TableChoice table;
    table.path = path("t.csv");
    QString error;
    ASSERT_TRUE(window.openTable(table, &error)) << error.toStdString();
    PreviewPane* pane = window.preview();
    ASSERT_TRUE(waitUntil([pane] { return !pane->busy() && pane->shown(); }));
    const QString said = QStringLiteral("the table has 2 columns named 'name' (columns 2 and 3)");
    EXPECT_TRUE(pane->banner()->isVisible());
    EXPECT_TRUE(pane->banner()->text().contains(said)) << pane->banner()->text().toStdString();
    EXPECT_TRUE(pane->banner()->property("error").toBool());

    RunDialog* dialog = window.runDialog();
    ASSERT_TRUE(dialog->start());
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::ActionStopped);
    EXPECT_EQ(dialog->summary()->rows, 0u);
    EXPECT_EQ(dialog->summary()->hints, QStringList{QStringLiteral("pelorium run: ") + said});
    EXPECT_FALSE(QFile::exists(dialog->output()));
}

// The window's run settings carry strict; the dialog's control sets it.
TEST_F(WindowRunsRefuse, ADecryptionWarningWhenStrict) {
    // Encrypted under another key than the one the action decrypts with.
    QByteArray table = "v\n";
    for (int i = 0; i < 30; ++i) table += "vbZy7QE0yYlkFzrNyNIJqw==\n";
    writeAll(path("t.csv"), table);
    auto action = actionFrom(QStringLiteral("jobIsToEncrypt='0' fileNameKey='k.pelorium_key'"), &parameters,
                             QStringLiteral("<column name='v'/>"));
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict);
        RunFiles files{QString(), path("t.csv"), QString(), path("out.csv")};
        RunSettings settings;
        settings.threads = 4;
        settings.watch.strict = strict;
        TableRun run(ActionSnapshot::of(action.get()), files, settings);
        std::unique_ptr<TableRunSummary> summary;
        QObject::connect(&run, &TableRun::finished,
                         [&summary](const TableRunSummary& s) { summary = std::make_unique<TableRunSummary>(s); });
        run.start();
        ASSERT_TRUE(waitUntil([&summary] { return summary != nullptr; }));
        if (strict) {
            EXPECT_EQ(summary->end, TableRunSummary::ActionStopped);
            EXPECT_EQ(summary->rows, 0u);
            EXPECT_TRUE(summary->hints.contains(QStringLiteral(
                "pelorium run: --strict: the run stops at row 0, whose value decrypted to invalid characters")))
                << summary->hints.join('\n').toStdString();
            EXPECT_FALSE(QFile::exists(path("out.csv")));
        } else {
            EXPECT_EQ(summary->end, TableRunSummary::Done);
            EXPECT_EQ(summary->rows, 30u);
        }
    }
}

} // namespace
