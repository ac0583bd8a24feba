// The edit window's preview and its Run on table, against `pelorium run`:
// the grid holds the cells the run writes for the first rows, follows the
// panel, marks warned rows, puts an error that stops the run in a banner;
// a run from the window writes what the command writes, and a cancelled or
// refused one leaves the output as it was.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QtTest/QTest>

#include "WindowFixture.h"

namespace {

// Checks the edit window against the command-line program on the same files. A test opens a window
// through the fixture's open(), which saves action.xml and t.csv in a temporary folder and waits
// for the first preview; several then hand those same files to pelRun() and compare cells, bytes
// or error texts. Previews and table runs finish asynchronously, so a change is followed by
// waitForPreview(), and a started run by a wait until the dialog has a summary. The window is
// built on a raw pointer to the action, so a test that opens twice drops the window first.
class PreviewTest : public WindowFixture {};

TEST_F(PreviewTest, GridHoldsTheCellsThatRunWrites) {
    // The table has 40 rows, so 200 asks for more than there are and the grid holds 40, while 9
    // cuts it short and the grid holds 9.
    for (quint64 rows : {quint64(200), quint64(9)}) {
        SCOPED_TRACE(rows);
        open(kEncrypt, {QStringLiteral("name"), QStringLiteral("email")}, customers(40), rows);
        // The command works through all 40 rows; cellsOf() then keeps just the first ones, so both
        // sides cover the same rows.
        ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv")), 0);
        QStringList columns;
        const auto expected = cellsOf(readAll(path("run.csv")), rows, &columns);
        EXPECT_EQ(model()->rowCount(), static_cast<int>(std::min<quint64>(rows, 40)));
        EXPECT_EQ(grid(), expected);
        EXPECT_EQ(window->preview()->shown()->output->written.columns, columns);
        // The added columns as the action orders them.
        EXPECT_EQ(headers(), (QStringList{"id", "name \u270e", "email \u270e", "Prefix_email +", "Prefix_name +",
                                          "Length_email +", "Length_name +"}));
        EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
        // The input beside a changed column, as it came.
        window->preview()->setView(PreviewModel::View::SideBySide);
        // Just the first five headers: the added columns come after them and were checked in the
        // default view.
        EXPECT_EQ(headers().mid(0, 5), (QStringList{"id", "name (input)", "name \u270e", "email (input)", "email \u270e"}));
        // Column 1 is now the input's name. customers() leaves the name out where i % 7 == 3, so
        // row 3 is missing; where i % 7 == 5 it writes a quoted empty text, so row 5 is empty but
        // not missing. The two must stay distinct.
        EXPECT_EQ(model()->index(3, 1).data(PreviewModel::MissingRole).toBool(), true);
        EXPECT_EQ(model()->index(5, 1).data().toString(), QString());
        EXPECT_EQ(model()->index(5, 1).data(PreviewModel::MissingRole).toBool(), false);
        window->preview()->setView(PreviewModel::View::Input);
        EXPECT_EQ(grid(), cellsOf(customers(40), rows, &columns));
        // open() replaces the action before the window, so without this the old window would
        // outlive the action it points to on the next pass.
        window.reset();
    }
}

TEST_F(PreviewTest, FollowsTheParameters) {
    open(kEncrypt, {QStringLiteral("name")}, customers(5));
    // Taken once open() has written the keys, the action and the table, so a later difference can
    // come just from the previews.
    const QStringList files = entries(dir.path());
    const struct {
        const char* what;
        std::function<void(EditWindow*)> change;
        QStringList headers;
    } steps[] = {
        {"prefix name typed",
         [](EditWindow* w) {
             QLineEdit* e = named<QLineEdit>(w, "lePrefixName");
             e->selectAll();
             QTest::keyClicks(e, QStringLiteral("P_"));
         },
         {"id", "name \u270e", "email", "P_name +", "Length_name +"}},
        {"length column off", [](EditWindow* w) { named<QCheckBox>(w, "cbExtractLength")->click(); },
         {"id", "name \u270e", "email", "P_name +"}},
        {"prefix column off", [](EditWindow* w) { named<QCheckBox>(w, "cbExtractPrefix")->click(); },
         {"id", "name \u270e", "email"}},
    };
    // The steps build on each other in one window: the prefix P_ typed first is still in the
    // headers of the second step, and the length column stays off in the third.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(window.get());
        // The preview must be busy as soon as the change returns. Otherwise waitForPreview() would
        // be content with the old result and the headers would be compared too early.
        EXPECT_TRUE(window->preview()->busy());
        waitForPreview();
        EXPECT_EQ(headers(), s.headers);
    }
    // The cipher: a DES key is no AES-SIV key.
    const std::shared_ptr<const PreviewResult> des = window->preview()->shown();
    QComboBox* cipher = named<QComboBox>(window.get(), "cbCipher");
    cipher->setCurrentIndex(1);
    // Qt emits activated() for a user's choice but not for setCurrentIndex(), so the test emits it
    // itself.
    emit cipher->activated(1);
    waitForPreview();
    // Holding the old result in des keeps it alive, so a new result cannot reuse its address and
    // comparing pointers is enough to tell them apart.
    EXPECT_NE(window->preview()->shown(), des);
    EXPECT_TRUE(window->preview()->banner()->property("error").toBool()) << banner().toStdString();
    cipher->setCurrentIndex(0);
    emit cipher->activated(0);
    waitForPreview();
    EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
    // The key in a string, switched to without a notification, counts too.
    const std::shared_ptr<const PreviewResult> before = window->preview()->shown();
    QTest::mouseClick(named<QRadioButton>(window.get(), "rbString"), Qt::LeftButton);
    waitForPreview();
    EXPECT_NE(window->preview()->shown(), before);
    // No key yet: a hint, not an error; a key too short is one.
    EXPECT_TRUE(banner().startsWith(QLatin1String("Choose or create a key"))) << banner().toStdString();
    // The banner shows hints and errors alike; its "error" property is what tells them apart.
    EXPECT_FALSE(window->preview()->banner()->property("error").toBool());
    QTest::keyClicks(named<QLineEdit>(window.get(), "leKey"), QStringLiteral("c2VjcmV0"));
    waitForPreview();
    EXPECT_TRUE(banner().contains(QLatin1String("key string decodes to fewer than 8 bytes"))) << banner().toStdString();
    EXPECT_TRUE(window->preview()->banner()->property("error").toBool());
    // The preview writes no file, not even a temporary one.
    EXPECT_EQ(entries(dir.path()), files);
}

TEST_F(PreviewTest, WarnedRowsAreMarked) {
    // Encrypted with one key, decrypted with another: invalid characters.
    open(kEncrypt, {QStringLiteral("name")}, customers(12));
    ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("enc.csv")), 0);
    // Read before the next open(), which writes these bytes to t.csv as the table to decrypt.
    const QByteArray encrypted = readAll(path("enc.csv"));
    window.reset();
    open(QStringLiteral("jobIsToEncrypt='0' fileNameKey='other.pelorium_key'"), {QStringLiteral("name")}, encrypted);
    QStringList warned;
    for (int r = 0; r < model()->rowCount(); ++r) {
        const QString warning = model()->headerData(r, Qt::Vertical, PreviewModel::WarningRole).toString();
        // A wrong key need not spoil every row, so rows without a warning are passed over, not
        // counted as failures.
        if (warning.isEmpty()) continue;
        warned << QString::number(r);
        EXPECT_TRUE(model()->headerData(r, Qt::Vertical).toString().startsWith(QStringLiteral("\u26a0")));
        // The warning counts data rows from 0, as the model does: the first row below the header
        // is row 0.
        EXPECT_EQ(warning, QStringLiteral("Warning: invalid character after decryption on row %1.").arg(r));
        // The cell's tip: its whole value, then the warning.
        const QModelIndex cell = model()->index(r, 1);
        // The tip is HTML; plainTip() turns it back into text with plain line ends, so a name with
        // a line break or quotes compares equal to the cell's own text.
        EXPECT_EQ(plainTip(cell), cell.data().toString() + QStringLiteral("\n\n") + warning);
    }
    // Without this the loop above would pass even if no row had been marked.
    EXPECT_FALSE(warned.isEmpty());
    // Every warning in the list; the host's hint in a banner that is no error.
    for (const QString& r : warned)
        EXPECT_TRUE(messageTexts().contains(QStringLiteral("Warning: invalid character after decryption on row %1.").arg(r)));
    EXPECT_TRUE(banner().contains(QLatin1String("the key is probably not the one"))) << banner().toStdString();
    EXPECT_FALSE(banner().startsWith(QLatin1String("pelorium run:")));
    EXPECT_FALSE(window->preview()->banner()->property("error").toBool());
}

TEST_F(PreviewTest, AnErrorThatStopsTheRunIsABanner) {
    const struct {
        const char* what;
        QString attributes;
        QString column;
        QStringList banner;
    } cases[] = {
        {"a column not found", kEncrypt, QStringLiteral("nmae"),
         {"ERROR: column 'nmae' not found.", "the table's columns are 'id', 'name', 'email'"}},
        {"a key file not there", QStringLiteral("jobIsToEncrypt='1' fileNameKey='absent.pelorium_key'"),
         QStringLiteral("name"), {"ERROR Encryption: cannot open key file"}},
        {"a value that is no Base64", QStringLiteral("jobIsToEncrypt='0' fileNameKey='k.pelorium_key'"),
         QStringLiteral("email"), {"ERROR: error decoding base64."}},
        {"a key string too short", QStringLiteral("jobIsToEncrypt='1' keyStorage='1' stringKey='c2VjcmV0'"),
         QStringLiteral("name"), {"ERROR Encryption: key string decodes to fewer than 8 bytes"}},
        {"another key than the action was made with",
         QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' keyCheck='000000'"), QStringLiteral("name"),
         {"the action expects 000000: this is not the key the action was made with"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.attributes, {c.column}, customers(6));
        // The expected lines are fragments: each must occur somewhere in the banner, which may say
        // more.
        for (const QString& line : c.banner) EXPECT_TRUE(banner().contains(line)) << banner().toStdString();
        EXPECT_TRUE(window->preview()->banner()->property("error").toBool());
        // The key never shows, neither its text nor what it decodes to.
        const QStringList texts = messageTexts() << banner();
        for (const QString& shown : texts) {
            EXPECT_FALSE(shown.contains(QLatin1String("c2VjcmV0")));
            EXPECT_FALSE(shown.contains(QLatin1String("secret")));
        }
        window.reset();
    }
}

TEST_F(PreviewTest, TheRunWritesWhatPeloriumRunWrites) {
    // The table starts with a UTF-8 byte order mark, which the output is expected to keep.
    QByteArray table = "\xEF\xBB\xBF" + customers(3000);
    open(kEncrypt, {QStringLiteral("name"), QStringLiteral("email")}, table);
    ASSERT_TRUE(window->runTableAction()->isEnabled());
    RunDialog* dialog = window->runDialog();
    // With no output set, the dialog derives one beside the input: t.csv gives t.encrypted.csv.
    EXPECT_EQ(dialog->output(), path("t.encrypted.csv"));
    ASSERT_TRUE(dialog->start());
    // start() returns before the run has ended, and summary() stays null until then. waitUntil()
    // processes events meanwhile, so the result can reach the dialog.
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done) << dialog->summary()->error.toStdString();
    // The run covers the whole table, not just the 200 rows the preview was opened with.
    EXPECT_EQ(dialog->summary()->rows, 3000u);
    ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv")), 0);
    EXPECT_EQ(readAll(path("t.encrypted.csv")), readAll(path("run.csv")));
    EXPECT_TRUE(readAll(path("t.encrypted.csv")).startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(readAll(path("t.csv")), table);
}

// Run on table refuses what pelorium run refuses before it reads the table.
TEST_F(PreviewTest, TheRunRefusesAnotherKeyThanTheActionsCheckValue) {
    open(QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' keyCheck='000000'"), {QStringLiteral("name")},
         customers(20));
    RunDialog* dialog = window->runDialog();
    // start() still returns true here: the refusal comes later, as a Failed summary, and no output
    // file is left.
    ASSERT_TRUE(dialog->start());
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Failed);
    EXPECT_TRUE(dialog->summary()->error.contains(QLatin1String("this is not the key the action was made with")));
    EXPECT_FALSE(QFile::exists(path("t.encrypted.csv")));
    QString err;
    EXPECT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv"), &err), 1);
    EXPECT_TRUE(err.contains(QLatin1String("this is not the key the action was made with"))) << err.toStdString();
}

// The default output, when it exists, is replaced only when the user says so.
TEST_F(PreviewTest, TheRunAsksBeforeItReplacesTheDefaultOutput) {
    open(kEncrypt, {QStringLiteral("name")}, customers(20));
    RunDialog* dialog = window->runDialog();
    writeAll(path("t.encrypted.csv"), "old\n");
    int asked = 0;
    for (const bool answer : {false, true}) {
        // Set again on each pass, because the lambda captures that pass's answer by reference.
        dialog->setReplacePrompt([&](QWidget*, const QString& file) {
            ++asked;
            EXPECT_EQ(file, path("t.encrypted.csv"));
            return answer;
        });
        // start() returns what the prompt answered. After a no, nothing runs and no summary will
        // come, so just the yes is waited for.
        EXPECT_EQ(dialog->start(), answer);
        if (answer) {
            ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
        }
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done);
    EXPECT_TRUE(readAll(path("t.encrypted.csv")).startsWith("id,name,email,"));
}

TEST_F(PreviewTest, ACancelledOrRefusedRunLeavesTheOutputAsItWas) {
    // The table is this large so that the run is still going when cancel() is called right after
    // start().
    open(kEncrypt, {QStringLiteral("name")}, customers(200000));
    RunDialog* dialog = window->runDialog();
    writeAll(path("out.csv"), "old\n");
    const QStringList before = entries(dir.path());
    dialog->setOutput(path("out.csv"));
    ASSERT_TRUE(dialog->start());
    dialog->cancel();
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Cancelled);
    EXPECT_EQ(readAll(path("out.csv")), "old\n");
    // The names match the list taken before the run, so no partial or temporary file stays behind.
    EXPECT_EQ(entries(dir.path()), before);

    const struct {
        const char* output;
        const char* refusal;
    } refused[] = {{"t.csv", "the output would overwrite an input"},
                   {"action.xml", "the output would overwrite an input"},
                   {"k.pelorium_key", "the output would overwrite the action's key file"},
                   {"none/out.csv", "does not exist"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.output);
        // For none/out.csv readAll() gives "<unreadable>" both before and after, so the comparison
        // holds there too and shows that no file was made.
        const QByteArray old = readAll(path(r.output));
        dialog->setOutput(path(r.output));
        ASSERT_TRUE(dialog->start());
        // The dialog is used again for each case, so this wait depends on start() having dropped
        // the summary of the run before.
        ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
        EXPECT_EQ(dialog->summary()->end, TableRunSummary::Failed);
        EXPECT_TRUE(dialog->summary()->error.contains(QLatin1String(r.refusal))) << dialog->summary()->error.toStdString();
        EXPECT_EQ(readAll(path(r.output)), old);
    }
    EXPECT_EQ(entries(dir.path()), before);
}

} // namespace

namespace {

// The preview goes on while the table runs, and each hears its own messages.
TEST_F(PreviewTest, FollowsTheParametersWhileTheTableRuns) {
    open(kEncrypt, {QStringLiteral("name")}, customers(400000));
    RunDialog* dialog = window->runDialog();
    dialog->setOutput(path("out.csv"));
    ASSERT_TRUE(dialog->start());
    // Decrypting a table of plain names must fail, so the preview's error is one that the
    // encrypting run cannot have produced itself.
    QTest::mouseClick(named<QRadioButton>(window.get(), "rbDecrypt"), Qt::LeftButton);
    window->preview()->refresh();
    waitForPreview();
    // Noted before the next wait, which lets the run end. If it has already ended here, the two
    // never overlapped and the test proves nothing.
    const bool runStillGoing = dialog->summary() == nullptr;
    EXPECT_TRUE(banner().contains(QLatin1String("ERROR: error decoding base64."))) << banner().toStdString();
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    // Skipped just after the run's end has been waited for, so the window is not torn down in the
    // middle of a run.
    if (!runStillGoing) GTEST_SKIP() << "the run ended before the preview: nothing ran at the same time";
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done) << dialog->summary()->error.toStdString();
    // The preview's Base64 error must not turn up among the run's messages.
    EXPECT_TRUE(dialog->summary()->messages.empty());
    // The run took the action as it was when it started.
    ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv")), 0);
    // The switch to decrypting was never saved, so action.xml still encrypts. Equal files show
    // that the click did not reach the run already started.
    EXPECT_EQ(readAll(path("out.csv")), readAll(path("run.csv")));
}

} // namespace
