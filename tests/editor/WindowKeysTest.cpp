// Keys in the edit window: Save refuses another cipher's key and stores the
// check value of the whole key; the status bar says what a run would warn
// of; the preview's copy of the action holds no key text and is keyed with
// the key read when the copy was made.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTemporaryDir>

#include "Support.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/run/ActionFile.h"
#include "host/run/ActionSnapshot.h"
#include "host/window/EditWindow.h"
#include "host/window/PreviewRunner.h"

namespace {

QByteArray countingKey(int bytes = 64) {
    QByteArray key(bytes, '\0');
    for (int i = 0; i < bytes; ++i) key[i] = static_cast<char>(i);
    return key;
}

class WindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("action.xml"));
        parameters.setBaseFolder(dir.path());
        writeAll(dir.filePath(QStringLiteral("k64")), countingKey());
        writeAll(dir.filePath(QStringLiteral("k8")), QByteArray::fromHex("133457799BBCDFF1"));
    }
    void TearDown() override {
        window.reset();
        MainUI::setUserMode(1);
    }

    void openWindow(const QString& attributes) {
        writeAll(path, QStringLiteral("<Encrypt version='2.51' %1><column name='name'/></Encrypt>\n")
                           .arg(attributes)
                           .toUtf8());
        QString error;
        const XMLNode node = readActionElement(path, QStringLiteral("Encrypt"), &error);
        ASSERT_FALSE(node.isEmpty()) << error.toStdString();
        action.reset(new actionEncrypt(node, &parameters));
        window.reset(new EditWindow(action.get(), path));
        window->setErrorReporter([this](QWidget*, const QString& message) { errors << message; });
        window->show();
    }

    QTemporaryDir dir;
    QString path;
    GlobalParameters parameters;
    std::unique_ptr<actionEncrypt> action;
    std::unique_ptr<EditWindow> window;
    QStringList errors;
};

// A DES action keyed with an AES-SIV key file would use its first 8 bytes:
// Save refuses it and names the cipher.
TEST_F(WindowKeysTest, SaveRefusesAnotherCiphersKey) {
    openWindow(QStringLiteral("fileNameKey='k64'"));
    const QByteArray before = readAll(path);
    EXPECT_FALSE(window->save());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], path + QStringLiteral(": the key file k64 holds 64 bytes: this is an AES-SIV key: choose "
                                               "AES-SIV as the cipher"));
    EXPECT_EQ(readAll(path), before);
    action->cipher = QStringLiteral("aes-siv");
    EXPECT_TRUE(window->save());
    EXPECT_TRUE(readAll(path).contains("keyCheck='700B4C'")) << readAll(path).toStdString();
}

// A value an earlier version stored: said when the file opens, replaced by
// the key's own on Save.
TEST_F(WindowKeysTest, SaveStoresTheCheckValueOfTheWholeKey) {
    openWindow(QStringLiteral("fileNameKey='k64' cipher='aes-siv' keyCheck='713A6D'"));
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("The action's check value is an earlier version's, which covers half of the key: Save "
                             "stores the key's check value 700B4C"));
    ASSERT_TRUE(window->save());
    EXPECT_TRUE(readAll(path).contains("keyCheck='700B4C'")) << readAll(path).toStdString();
    // Another key's value is told, and stays (the action was made with it).
    openWindow(QStringLiteral("fileNameKey='k64' cipher='aes-siv' keyCheck='4E30C2'"));
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
        QStringLiteral("The key's check value is 700B4C, the action expects 4E30C2")));
    ASSERT_TRUE(window->save());
    EXPECT_TRUE(readAll(path).contains("keyCheck='4E30C2'"));
}

TEST_F(WindowKeysTest, APrefixBesideAesSivIsWarnedOf) {
    openWindow(QStringLiteral("fileNameKey='k64' cipher='aes-siv'"));
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
    named<QCheckBox>(window->panel(), "cbExtractPrefix")->click();
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Warning: the prefix columns hold the first 3 characters of every value in clear, beside "
                             "values that AES-SIV keeps secret"));
}

// The preview's copy: no key text in it, and the key it runs with is the one
// read when it was made, whatever the key file holds by the time it runs.
TEST_F(WindowKeysTest, APreviewCopyHoldsNoKeyTextAndItsKeyIsReadOnce) {
    writeAll(dir.filePath(QStringLiteral("t.csv")), "name\nabc\n");
    const struct {
        QString attributes;
        const char* encrypted; // "abc" under the demo key
    } cases[] = {{QStringLiteral("keyStorage='1' stringKey='EzRXeZu83/E='"), "XBOp1fsopLY="},
                 {QStringLiteral("fileNameKey='k8'"), "XBOp1fsopLY="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes.toStdString());
        writeAll(dir.filePath(QStringLiteral("k8")), QByteArray::fromHex("133457799BBCDFF1"));
        action = actionFrom(c.attributes, &parameters, QStringLiteral("<column name='name'/>"));
        std::shared_ptr<ActionSnapshot> copy = ActionSnapshot::of(action.get());
        ASSERT_TRUE(copy);
        EXPECT_FALSE(savedText(copy->action()).contains(QLatin1String("EzRXeZu83"))) << savedText(copy->action()).toStdString();
        writeAll(dir.filePath(QStringLiteral("k8")), QByteArray(8, '\x42'));
        PreviewRunner runner(2);
        std::shared_ptr<const PreviewResult> answer;
        QObject::connect(&runner, &PreviewRunner::finished,
                         [&answer](std::shared_ptr<const PreviewResult> r) { answer = std::move(r); });
        TableChoice table;
        table.path = dir.filePath(QStringLiteral("t.csv"));
        runner.setTable(table);
        runner.run(copy);
        QElapsedTimer clock;
        clock.start();
        while ((!answer || answer->serial < 2) && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        ASSERT_TRUE(answer && answer->output);
        EXPECT_EQ(QByteArray::fromStdString(answer->output->output), QByteArray("name\n") + c.encrypted + "\n");
    }
}

} // namespace
