// The edit window as a person uses it, by keyboard and mouse: no table is
// written in clear without a word, every value can be read whole, the
// keyboard can always leave the grid, a run says it goes on and looks over
// when it is, and the window opens showing what it holds.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QtTest/QTest>

#include "WindowFixture.h"

namespace {

// The texts of a list's items.
QStringList itemTexts(QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// What the dialog says the run did.
QString resultText(RunDialog* dialog) {
    return named<QLabel>(dialog, "runSummary")->text();
}

// Answers the next message box with button, after noting its text, while
// it lives: one that never came is not answered later by mistake.
class BoxAnswer {
public:
    explicit BoxAnswer(QMessageBox::StandardButton button, QString* text = nullptr) {
        m_timer = whenModal([button, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            if (text) *text = box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        });
    }
    ~BoxAnswer() { delete m_timer; }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

private:
    QPointer<QTimer> m_timer;
};

class WindowUseTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // A window takes the size of the last one closed: none here.
        QSettings(QStringLiteral("pelorium"), QStringLiteral("edit")).clear();
    }
    // Run > Run on table..., as the menu opens it.
    RunDialog* openRunDialog() {
        window->runTableAction()->trigger();
        auto* dialog = window->findChild<RunDialog*>();
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    }
    void clickRun(RunDialog* dialog) { QTest::mouseClick(named<QPushButton>(dialog, "pbRun"), Qt::LeftButton); }
    bool waitForSummary(RunDialog* dialog) {
        return waitUntil([dialog] { return dialog->summary() != nullptr; });
    }
    QTableView* gridView() { return window->preview()->grid(); }
    // A cell of the grid, clicked.
    void clickCell(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QRect cell = gridView()->visualRect(model()->index(row, column));
        QTest::mouseClick(gridView()->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
};

TEST_F(WindowUseTest, ATableThatNoColumnChangesIsWrittenOnlyWhenTheUserSaysSo) {
    open(QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key'"), {}, customers(20));
    RunDialog* dialog = openRunDialog();
    QString question;
    {
        const BoxAnswer no(QMessageBox::No, &question);
        clickRun(dialog);
    }
    EXPECT_TRUE(question.contains(QLatin1String("No column is encrypted"))) << question.toStdString();
    EXPECT_EQ(dialog->summary(), nullptr);
    EXPECT_FALSE(QFile::exists(path("t.encrypted.csv")));

    {
        const BoxAnswer yes(QMessageBox::Yes);
        clickRun(dialog);
    }
    ASSERT_TRUE(waitForSummary(dialog));
    ASSERT_EQ(dialog->summary()->end, TableRunSummary::Done);
    EXPECT_EQ(readAll(path("t.encrypted.csv")), readAll(path("t.csv")));
    // The warning the command gives, in the summary and its count.
    QString err;
    ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv"), &err), 0);
    const QString warning = QStringLiteral("warning: no column is encrypted: the output holds the input's values unchanged");
    EXPECT_TRUE(err.contains(QStringLiteral("pelorium run: ") + warning)) << err.toStdString();
    EXPECT_TRUE(itemTexts(named<QListWidget>(dialog, "runMessages")).contains(warning));
    EXPECT_TRUE(resultText(dialog).contains(QLatin1String("1 warning(s)"))) << resultText(dialog).toStdString();
}

// Where the ink of a cell ends, from its left edge: the text as drawn.
int inkWidth(QTableView* grid, const QModelIndex& index) {
    const QRect cell = grid->visualRect(index);
    const QImage image = grid->viewport()->grab(cell).toImage();
    int right = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) right = std::max(right, x);
    return right;
}

TEST_F(WindowUseTest, AWholeValueIsShownCopiedAndCutOnlyAtTheCellsEdge) {
    const QString value = QStringLiteral("y/9Xl2kQpR7vW3mN8bT4cZ6dF1gH5jK0aE2sU7iO9q==");
    open(QStringLiteral("jobIsToEncrypt='0' fileNameKey='k.pelorium_key'"), {},
         "id,v,w\n1," + value.toLatin1() + ",\n2,short,x\n");
    gridView()->horizontalHeader()->resizeSection(1, 160);
    QApplication::processEvents();
    const QModelIndex cell = model()->index(0, 1);
    // Drawn to the cell's edge, not cut at its first '/'.
    EXPECT_GT(inkWidth(gridView(), cell), 120);
    EXPECT_EQ(plainTip(cell), value);

    QApplication::setActiveWindow(window.get());
    clickCell(0, 1);
    QTest::keyClick(gridView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), value);
    // Several cells: a tab between them, a line a row; a missing value is
    // nothing, not the word the grid shows.
    clickCell(0, 2, Qt::ShiftModifier);
    QTest::keyClick(gridView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), value + QStringLiteral("\t"));
}

TEST_F(WindowUseTest, TabLeavesTheGridAndTheArrowsMoveInIt) {
    open(kEncrypt, {QStringLiteral("name")}, customers(20));
    QApplication::setActiveWindow(window.get());
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key);
        clickCell(1, 1);
        ASSERT_EQ(QApplication::focusWidget(), gridView());
        QTest::keyClick(gridView(), Qt::Key_Right);
        EXPECT_EQ(gridView()->currentIndex(), model()->index(1, 2));
        // On round the window's controls until the panel is reached again.
        bool reachedPanel = false;
        for (int i = 0; i < 40 && !reachedPanel; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            reachedPanel = window->panel()->isAncestorOf(QApplication::focusWidget());
        }
        EXPECT_TRUE(reachedPanel);
    }
}

TEST_F(WindowUseTest, EscDuringARunAsksAndTheWindowShowsTheRun) {
    open(kEncrypt, {QStringLiteral("name")}, customers(200000));
    RunDialog* dialog = openRunDialog();
    auto* runStatus = window->findChild<QLabel*>(QStringLiteral("runStatus"));
    ASSERT_NE(runStatus, nullptr);
    auto* runButton = named<QPushButton>(dialog, "pbRun");
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer);
        const QString output = path(answer == QMessageBox::Yes ? "cancelled.csv" : "out.csv");
        dialog->setOutput(output);
        clickRun(dialog);
        // Until the window hears of its end, the run goes on.
        ASSERT_TRUE(dialog->running());
        EXPECT_TRUE(runStatus->isVisible());
        EXPECT_TRUE(runStatus->text().startsWith(QLatin1String("Run on table"))) << runStatus->text().toStdString();
        // Another Run from the menu shows this one, which cannot start twice.
        window->runTableAction()->trigger();
        EXPECT_FALSE(runButton->isEnabled());
        QString question;
        {
            const BoxAnswer reply(answer, &question);
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        EXPECT_TRUE(question.contains(QLatin1String("Cancel it?"))) << question.toStdString();
        ASSERT_TRUE(waitForSummary(dialog));
        EXPECT_TRUE(dialog->isVisible());
        // A cancel that came after the last row was put in place is none.
        const bool cancelled = dialog->summary()->end == TableRunSummary::Cancelled;
        EXPECT_EQ(cancelled || dialog->summary()->end == TableRunSummary::Done, true);
        EXPECT_EQ(QFile::exists(output), !cancelled);
        if (answer == QMessageBox::No) {
            EXPECT_FALSE(cancelled);
        }
        EXPECT_FALSE(runStatus->isVisible());
        EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Run on table: ") + resultText(dialog));
    }
    // Over: Esc closes it now, asking nothing.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

// Busy bar, time left, a clipped message: what a run that is over must not show.
void expectOver(RunDialog* dialog) {
    auto* bar = named<QProgressBar>(dialog, "progressBar");
    EXPECT_GT(bar->maximum(), 0) << "the bar is still busy";
    auto* progress = named<QLabel>(dialog, "progressText");
    EXPECT_TRUE(progress->text().isEmpty() || !progress->isVisible()) << progress->text().toStdString();
    QApplication::processEvents();
    auto* result = named<QLabel>(dialog, "runSummary");
    EXPECT_GE(result->height(), result->heightForWidth(result->width())) << result->text().toStdString();
}

TEST_F(WindowUseTest, ARunThatIsOverLooksOver) {
    open(QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' keyCheck='000000'"),
         {QStringLiteral("name")}, customers(20));
    RunDialog* dialog = openRunDialog();
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Failed);
    expectOver(dialog);
    // A run that went through: the figures are the summary's, not a count on the way.
    dialog->hide();
    window.reset();
    open(kEncrypt, {QStringLiteral("name")}, customers(200000));
    dialog = openRunDialog();
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done);
    expectOver(dialog);
    EXPECT_EQ(named<QProgressBar>(dialog, "progressBar")->value(), named<QProgressBar>(dialog, "progressBar")->maximum());
    // And one cancelled on its way.
    dialog->setOutput(path("out.csv"));
    clickRun(dialog);
    QTest::mouseClick(named<QPushButton>(dialog, "pbCancelRun"), Qt::LeftButton);
    ASSERT_TRUE(waitForSummary(dialog));
    expectOver(dialog);
}

TEST_F(WindowUseTest, AWrongKeyIsRefusedBeforeAnythingIsAsked) {
    open(QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' keyCheck='000000'"),
         {QStringLiteral("name")}, customers(20));
    writeAll(path("t.encrypted.csv"), "old\n");
    RunDialog* dialog = openRunDialog();
    int asked = 0;
    dialog->setReplacePrompt([&asked](QWidget*, const QString&) { return ++asked > 0; });
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Failed);
    EXPECT_TRUE(resultText(dialog).contains(QLatin1String("this is not the key the action was made with")));
    EXPECT_EQ(readAll(path("t.encrypted.csv")), "old\n");
}

TEST_F(WindowUseTest, AStoppedPreviewSaysSoWhole) {
    open(QStringLiteral("jobIsToEncrypt='1' fileNameKey='k.pelorium_key' keyCheck='000000'"),
         {QStringLiteral("name")}, customers(20));
    auto* status = named<QLabel>(window.get(), "previewStatus");
    EXPECT_TRUE(status->text().contains(QLatin1String("the preview stopped before the first row")))
        << status->text().toStdString();
    EXPECT_FALSE(status->text().contains(QLatin1String("0 row(s)")));
    QApplication::processEvents();
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()) / 2);
}

TEST_F(WindowUseTest, ANewActionOpensShowingThePanelAndTenRows) {
    action.reset(new actionEncrypt(XMLNode::emptyNode(), &parameters));
    window.reset(new EditWindow(action.get(), path("new.xml")));
    writeAll(path("t.csv"), customers(40));
    TableChoice table;
    table.path = path("t.csv");
    QString error;
    ASSERT_TRUE(window->openTable(table, &error)) << error.toStdString();
    window->show();
    waitForPreview();
    QApplication::processEvents();
    EXPECT_GE(window->panel()->height(), window->panel()->sizeHint().height());
    EXPECT_TRUE(gridView()->viewport()->rect().contains(gridView()->visualRect(model()->index(9, 1))));
    // No key yet: a hint, not an error, until a run.
    EXPECT_TRUE(banner().startsWith(QLatin1String("Choose or create a key"))) << banner().toStdString();
    EXPECT_FALSE(window->preview()->banner()->property("error").toBool());
    EXPECT_FALSE(window->preview()->messages()->isVisible());
    RunDialog* dialog = openRunDialog();
    {
        const BoxAnswer yes(QMessageBox::Yes); // no column chosen either
        clickRun(dialog);
    }
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::ActionStopped);
    EXPECT_TRUE(itemTexts(named<QListWidget>(dialog, "runMessages")).join('\n').contains("cannot open key file"));
    dialog->hide();

    // The size the user gives it is the next window's.
    window->resize(700, 640);
    ASSERT_TRUE(window->close());
    window.reset(new EditWindow(action.get(), path("new.xml")));
    ASSERT_TRUE(window->openTable(table, &error));
    window->show();
    EXPECT_EQ(window->size(), QSize(700, 640));
}

TEST_F(WindowUseTest, TheBannerFollowsTheSave) {
    open(kEncrypt, {QStringLiteral("name")}, customers(20));
    ASSERT_TRUE(readAll(path("action.xml")).contains("keyCheck="));
    QLineEdit* keyFile = named<QLineEdit>(window.get(), "leFilenameKey");
    keyFile->selectAll();
    QTest::keyClicks(keyFile, QStringLiteral("other.pelorium_key"));
    waitForPreview();
    EXPECT_TRUE(banner().contains(QLatin1String("this is not the key the action was made with"))) << banner().toStdString();
    // Saved with the new key's check value: the action is made with it now.
    QApplication::setActiveWindow(window.get());
    QTest::keySequence(window.get(), QKeySequence::Save);
    ASSERT_FALSE(window->isWindowModified());
    waitForPreview();
    EXPECT_TRUE(banner().isEmpty()) << banner().toStdString();
}

TEST_F(WindowUseTest, ANewKeyFileIsOfferedWithTheKeyFilesSuffix) {
    open(QStringLiteral("jobIsToEncrypt='1' cipher='aes-siv'"), {QStringLiteral("name")}, customers(5));
    QString offered;
    whenModal([&offered](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr);
        offered = chooser->selectedFiles().value(0);
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("mine"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(named<QPushButton>(window.get(), "pbCreateKey"), Qt::LeftButton);
    EXPECT_EQ(offered, path("key.pelorium_key"));
    EXPECT_EQ(named<QLineEdit>(window.get(), "leFilenameKey")->text(), QLatin1String("mine.pelorium_key"));
    EXPECT_EQ(readAll(path("mine.pelorium_key")).size(), 64);
    EXPECT_FALSE(QFile::exists(path("mine")));
}

TEST_F(WindowUseTest, ARelativeInputIsTakenWhereItWas) {
    const QString before = QDir::currentPath();
    open(kEncrypt, {QStringLiteral("name")}, customers(20));
    window.reset();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    window.reset(new EditWindow(action.get(), path("action.xml")));
    window->show();
    TableChoice table;
    table.path = QStringLiteral("t.csv");
    QString error;
    ASSERT_TRUE(window->openTable(table, &error)) << error.toStdString();
    RunDialog* dialog = openRunDialog();
    EXPECT_EQ(named<QLineEdit>(dialog, "leOutput")->text(), path("t.encrypted.csv"));
    // The working folder goes elsewhere; the table and its output stay.
    ASSERT_TRUE(QDir::setCurrent(before));
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done) << dialog->summary()->error.toStdString();
    EXPECT_TRUE(QFile::exists(path("t.encrypted.csv")));
}

TEST_F(WindowUseTest, StrictStopsTheRunAsPeloriumRunStrictDoes) {
    open(kEncrypt, {QStringLiteral("name")}, customers(30));
    ASSERT_EQ(pelRun(path("action.xml"), path("t.csv"), path("enc.csv")), 0);
    const QByteArray encrypted = readAll(path("enc.csv"));
    window.reset();
    // Decrypted with another key: invalid characters.
    open(QStringLiteral("jobIsToEncrypt='0' fileNameKey='other.pelorium_key'"), {QStringLiteral("name")}, encrypted);
    RunDialog* dialog = openRunDialog();
    auto* strict = window->findChild<QCheckBox*>(QStringLiteral("cbStrict"));
    ASSERT_NE(strict, nullptr);
    EXPECT_FALSE(strict->isChecked());
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::Done);
    EXPECT_GT(dialog->summary()->warnings, 0);

    QTest::mouseClick(strict, Qt::LeftButton);
    dialog->setOutput(path("strict.csv"));
    clickRun(dialog);
    ASSERT_TRUE(waitForSummary(dialog));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::ActionStopped);
    EXPECT_FALSE(QFile::exists(path("strict.csv")));
    QProcess run;
    run.start(QStringLiteral(PELORIUM_PROGRAM), {QStringLiteral("run"), path("action.xml"), path("t.csv"),
                                                QStringLiteral("-o"), path("run.csv"), QStringLiteral("--strict")});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 1);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    for (const QString& hint : contract::texts(dialog->summary()->hints))
        EXPECT_TRUE(err.contains(hint)) << hint.toStdString() << "\n" << err.toStdString();
}

} // namespace
