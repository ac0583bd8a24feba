// A table with a second column of a name the action encrypts stops the
// window's runs as it stops `pelorium run`: the preview's banner says so, and
// Run on table writes nothing.
#include "WindowFixture.h"

namespace {

class WindowRunsRefuse : public WindowFixture {};

TEST_F(WindowRunsRefuse, AColumnToEncryptNamedTwice) {
    open(kEncrypt, {QStringLiteral("name")}, "id,name,name\n1,Anna,Anna\n2,Bo,Bo\n");
    const QString said = QStringLiteral("the table has 2 columns named 'name' (columns 2 and 3)");
    EXPECT_TRUE(banner().contains(said)) << banner().toStdString();
    EXPECT_TRUE(window->preview()->banner()->property("error").toBool());

    RunDialog* dialog = window->runDialog();
    ASSERT_TRUE(dialog->start());
    ASSERT_TRUE(waitUntil([dialog] { return dialog->summary() != nullptr; }));
    EXPECT_EQ(dialog->summary()->end, TableRunSummary::ActionStopped);
    EXPECT_EQ(dialog->summary()->rows, 0u);
    EXPECT_EQ(contract::texts(dialog->summary()->hints), QStringList{QStringLiteral("pelorium run: ") + said});
    EXPECT_FALSE(QFile::exists(dialog->output()));
    QString err;
    EXPECT_EQ(pelRun(path("action.xml"), path("t.csv"), path("run.csv"), &err), 1);
    EXPECT_EQ(err, QStringLiteral("pelorium run: ") + said + QLatin1Char('\n'));
}

} // namespace
