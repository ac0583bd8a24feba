// The edit window and the `pelorium edit` command.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Support.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/run/ActionFile.h"
#include "host/window/EditWindow.h"
#include "keygen/CreateEncryptionKey.h"

namespace {

// The action that a saved file holds, loaded again from disk.
std::unique_ptr<actionEncrypt> reload(const QString& path, GlobalParameters* parameters) {
    // Goes through readActionElement, so a file with no usable Encrypt element is reported with
    // its reason. EXPECT is used because the function returns a value.
    QString error;
    const XMLNode node = readActionElement(path, QStringLiteral("Encrypt"), &error);
    EXPECT_FALSE(node.isEmpty()) << error.toStdString();
    return std::unique_ptr<actionEncrypt>(new actionEncrypt(node, parameters));
}

// One temporary folder and one action file for each test, with the window's error messages and
// close question replaced by hooks that record. A test may open the window several times; prompts
// and errors then keep adding up unless the test resets them.
class EditWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("action.xml"));
        // Key files named relative to the action are looked for in the temporary folder.
        parameters.setBaseFolder(dir.path());
    }
    // The user mode is held for the whole process, not for a window, so a test that changes it
    // would affect the tests after it.
    void TearDown() override { MainUI::setUserMode(1); }

    // Null text means that the file is not touched: the window opens what is on disk already or,
    // with no file there, an action with default values. Any other text replaces the file first.
    void openWindow(const QByteArray& fileText) {
        if (!fileText.isNull()) writeAll(path, fileText);
        action = QFile::exists(path) ? reload(path, &parameters)
                                     : std::unique_ptr<actionEncrypt>(new actionEncrypt(XMLNode::emptyNode(), &parameters));
        window.reset(new EditWindow(action.get(), path));
        // The hooks are set before the window is shown, so neither a failed save nor a close can
        // stop the test at a message box that waits for an answer.
        window->setErrorReporter([this](QWidget*, const QString& message) { errors.append(message); });
        window->setClosePrompt([this](QWidget*) {
            ++prompts;
            return promptAnswer;
        });
        // The window must be shown for windowHandle() to return a native window and for close() to
        // act as it does for a user.
        window->show();
    }
    template <class T>
    T* w(const char* name) {
        // Finds a child widget by its object name, so the names in these tests must match those
        // set in the window and its panel.
        return named<T>(window.get(), name);
    }

    // Members are destroyed in reverse order: the window before the action it edits, the action
    // before the parameters it was given, and the folder after them.
    QTemporaryDir dir;
    QString path;
    GlobalParameters parameters;
    std::unique_ptr<actionEncrypt> action;
    std::unique_ptr<EditWindow> window;
    QStringList errors;
    int prompts = 0;
    QMessageBox::StandardButton promptAnswer = QMessageBox::Cancel;
};

TEST_F(EditWindowTest, ChangeSaveAndReload) {
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1' extractPrefix='1'>\n  <column name='a'/>\n</Encrypt>\n");
    EXPECT_TRUE(window->windowTitle().contains(QLatin1String("action.xml")));
    EXPECT_FALSE(window->isWindowModified());

    QLineEdit* prefix = w<QLineEdit>("lePrefixName");
    // Selects the shown name so that typing replaces it instead of adding to it.
    prefix->selectAll();
    QTest::keyClicks(prefix, QStringLiteral("Pre_"));
    EXPECT_TRUE(window->isWindowModified());

    ASSERT_TRUE(window->save());
    EXPECT_FALSE(window->isWindowModified());
    // The reload gets parameters of its own, so what is compared comes from the file and not from
    // state shared with the window.
    GlobalParameters again(dir.path());
    std::unique_ptr<actionEncrypt> saved = reload(path, &again);
    EXPECT_EQ(saved->colNameForPrefix, QLatin1String("Pre_"));
    EXPECT_EQ(saved->columnNames, QStringList(QStringLiteral("a")));
    EXPECT_EQ(savedText(saved.get()), savedText(action.get()));
    // Also compares the bytes on disk with the action's own text, which would show anything extra
    // that the window wrote.
    EXPECT_EQ(readAll(path), savedText(action.get()).toUtf8());
}

TEST_F(EditWindowTest, SaveShortcutWritesTheFile) {
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n");
    w<QCheckBox>("cbExtractLength")->click();
    // Qt delivers a shortcut only to the active window; without this the key sequence might not
    // reach Save.
    QApplication::setActiveWindow(window.get());
    QTest::keySequence(window.get(), QKeySequence(Qt::CTRL + Qt::Key_S));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(readAll(path).contains("extractLength='1'"));
    EXPECT_FALSE(window->isWindowModified());
}

TEST_F(EditWindowTest, ChangesMadeWithoutNotificationStillCount) {
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n");
    ChangeCounter none;  // takes the notifications away from the window
    QTest::mouseClick(w<QRadioButton>("rbString"), Qt::LeftButton);
    ASSERT_EQ(action->keyStorage, 1);
    // A count of 0 proves that the click sent no notification, so the window has to notice the new
    // storage by other means once events are processed.
    EXPECT_EQ(none.count, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isWindowModified());
    // Back to what was saved: no longer modified.
    QTest::mouseClick(w<QRadioButton>("rbFile"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Modified means different from what was saved, not touched at some time: switching back to
    // the file storage clears the mark.
    EXPECT_FALSE(window->isWindowModified());
}

TEST_F(EditWindowTest, StorageSwitchMarksTheTitleAtOnce) {
    // The title is looked at right after the click, with no event loop run in
    // between: nothing may wait for a timer or a posted event.
    const struct {
        const char* how;
        std::function<void(QAbstractButton*)> press;
    } table[] = {
        {"mouse", [](QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"space key", [](QAbstractButton* b) { QTest::keyClick(b, Qt::Key_Space); }},
        {"click()", [](QAbstractButton* b) { b->click(); }},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.how);
        openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n");
        // isWindowModified() alone would not show what the user sees. windowTitle() returns the
        // text as it was set, whereas the native window's title holds the text shown, with or
        // without the star.
        QWindow* shown = window->windowHandle();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), QLatin1String("action.xml - Pelorium"));
        t.press(w<QRadioButton>("rbString"));
        ASSERT_EQ(action->keyStorage, 1);
        EXPECT_TRUE(window->isWindowModified());
        EXPECT_EQ(shown->title(), QLatin1String("action.xml* - Pelorium"));
        t.press(w<QRadioButton>("rbFile"));
        ASSERT_EQ(action->keyStorage, 0);
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(shown->title(), QLatin1String("action.xml - Pelorium"));
        // The window goes first, because the next openWindow replaces the action that this one
        // still points to.
        window.reset();
    }
}

TEST_F(EditWindowTest, ClosingWithUnsavedChanges) {
    const QByteArray original = "<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n";
    // Cancel keeps the window open and the file as it was, Discard closes without writing, and
    // Save writes and then closes.
    const struct {
        QMessageBox::StandardButton answer;
        bool closes;
        bool written;
    } table[] = {{QMessageBox::Cancel, false, false}, {QMessageBox::Discard, true, false}, {QMessageBox::Save, true, true}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.answer);
        openWindow(original);
        promptAnswer = t.answer;
        // The fixture counts over the whole test, so the count is reset for each answer.
        prompts = 0;
        // Switching to decryption turns jobIsToEncrypt from 1 into 0, which makes it easy to see
        // in the file whether the change was written.
        w<QRadioButton>("rbDecrypt")->click();
        EXPECT_EQ(window->close(), t.closes);
        EXPECT_EQ(prompts, 1);
        EXPECT_EQ(readAll(path).contains("jobIsToEncrypt='0'"), t.written);
        // After Cancel the window is still open. Destroying it sends no close event, so the
        // question is not asked again.
        window.reset();
    }
}

TEST_F(EditWindowTest, ClosingUnchangedAsksNothing) {
    // prefixLength is not at its default here, which shows that the window compares with the
    // loaded file and not with the defaults.
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1' prefixLength='5'>\n</Encrypt>\n");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(prompts, 0);
}

TEST_F(EditWindowTest, ANewFileIsCreatedOnTheFirstSave) {
    // With no file and no text the window starts from default values. That counts as unchanged, so
    // closing asks nothing and leaves no file behind.
    openWindow(QByteArray());
    EXPECT_FALSE(window->isWindowModified());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(QFile::exists(path));
    openWindow(QByteArray());
    ASSERT_TRUE(window->save());
    EXPECT_EQ(readAll(path), QByteArray("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n"));
}

TEST_F(EditWindowTest, SaveFailureIsReportedAndKeepsTheChange) {
    // The folder does not exist, so the file cannot be created. The path has to be set before
    // openWindow, which hands it to the window.
    path = dir.filePath(QStringLiteral("no/such/folder/action.xml"));
    openWindow(QByteArray());
    w<QCheckBox>("cbExtractPrefix")->click();
    EXPECT_FALSE(window->save());
    EXPECT_EQ(errors.size(), 1);
    // The change still counts as unsaved after the failure, so closing would still ask about it.
    EXPECT_TRUE(window->isWindowModified());
}

TEST_F(EditWindowTest, ExpertModeSwitch) {
    // Begins in mode 0 to show that opening the window switches to mode 1 by itself.
    MainUI::setUserMode(0);
    openWindow(QByteArray());
    QAction* expert = window->expertModeAction();
    EXPECT_TRUE(expert->isChecked());
    EXPECT_EQ(MainUI::userMode(), 1);
    EXPECT_TRUE(w<QWidget>("groupBoxKey")->isEnabled());
    expert->trigger();
    EXPECT_EQ(MainUI::userMode(), 0);
    // The key settings can be edited in mode 1 only, and the switch acts on a window that is
    // already open.
    EXPECT_FALSE(w<QWidget>("groupBoxKey")->isEnabled());
    expert->trigger();
    EXPECT_EQ(MainUI::userMode(), 1);
    EXPECT_TRUE(w<QWidget>("groupBoxKey")->isEnabled());
}

TEST_F(EditWindowTest, SavedGivesWayToChanges) {
    const struct {
        const char* what;
        std::function<void(QWidget* window)> change;
    } table[] = {
        {"a change the panel tells", [](QWidget* win) { named<QCheckBox>(win, "cbExtractPrefix")->click(); }},
        {"a change it does not tell",
         [](QWidget* win) {
             // Lives until the end of this lambda, so the click is not notified and the window can
             // learn of it only while the events are processed.
             ChangeCounter none;
             QTest::mouseClick(named<QRadioButton>(win, "rbString"), Qt::LeftButton);
             QCoreApplication::processEvents();
         }},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n");
        ASSERT_TRUE(window->save());
        // The message has to be there first, or the check that it is gone would pass without
        // proving anything.
        EXPECT_EQ(window->statusBar()->currentMessage(), QLatin1String("Saved action.xml"));
        t.change(window.get());
        ASSERT_TRUE(window->isWindowModified());
        EXPECT_FALSE(window->statusBar()->currentMessage().startsWith(QLatin1String("Saved")));
        window.reset();
    }
}

// The key dialog as the panel runs it: it hands back resultText, after
// writing the key file where the key is stored in one.
void finishKeyDialog(const QString& resultText, const QString& keyFile, const QByteArray& key) {
    // Must be called before the click that opens the dialog, since that click does not return
    // until the dialog has closed. The lambda runs after this function has returned, hence the
    // captures by value.
    whenModal([=](QWidget* modal) {
        auto* dialog = qobject_cast<CreateEncryptionKey*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The file is written while the dialog is still open, so the new key is in place when the
        // panel computes its check value.
        if (!keyFile.isEmpty()) writeAll(keyFile, key);
        dialog->resultText = resultText;
        dialog->keyCreated = !resultText.isEmpty();
        // The dialog ends by reject() even when a key was made. Whether there is a new key is told
        // by keyCreated and resultText, not by how the dialog closed.
        dialog->reject();
    });
}

TEST_F(EditWindowTest, StatusBarTellsOfANewKeyAndItsCheckValue) {
    // The test key of payment systems, whose check value is published.
    const QByteArray key = QByteArray::fromHex("0123456789ABCDEF");
    const QString text = QString::fromLatin1(key.toBase64());
    // keyFile is the file the dialog writes, or null where the key is kept as text. message is the
    // whole status bar text expected after the click.
    const struct {
        const char* what;
        const char* attributes;
        QString result;  // empty: the dialog was cancelled
        const char* keyFile;
        bool modified;
        const char* message;
    } table[] = {
        {"text", "keyStorage='1' stringKey='${PELORIUM_TEST_OLD_KEY}'", text, nullptr, true,
         "New key created, check value D5D44F; save the action to keep it"},
        {"new file", "fileNameKey='old.pelorium_key'", "keys/new.pelorium_key", "keys/new.pelorium_key", true,
         "New key file keys/new.pelorium_key, check value D5D44F; save the action to use it"},
        // The file holds another key now: the check value the action stores with it changes.
        {"the same file again", "fileNameKey='k.pelorium_key'", "k.pelorium_key", "k.pelorium_key", true,
         "New key file k.pelorium_key, check value D5D44F; save the action to use it"},
        {"cancelled", "keyStorage='1' stringKey='ASNFZ4mrze8='", QString(), nullptr, false, "Saved action.xml"},
    };
    // The second row writes its key into this folder, which must exist beforehand.
    QDir(dir.path()).mkdir(QStringLiteral("keys"));
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        // Written again for each row, because the third row overwrites this file with the new key.
        writeAll(dir.filePath(QStringLiteral("k.pelorium_key")), QByteArray::fromHex("1122334455667788"));
        openWindow(QStringLiteral("<Encrypt version='2.51' jobIsToEncrypt='1' %1>\n</Encrypt>\n")
                       .arg(QLatin1String(t.attributes))
                       .toUtf8());
        // Saving first clears the modified mark and puts "Saved action.xml" in the status bar. The
        // cancelled row expects both to stay as they are.
        ASSERT_TRUE(window->save());
        finishKeyDialog(t.result, t.keyFile ? dir.filePath(QLatin1String(t.keyFile)) : QString(), key);
        w<QPushButton>("pbCreateKey")->click();
        EXPECT_EQ(window->statusBar()->currentMessage(), QLatin1String(t.message));
        EXPECT_EQ(window->isWindowModified(), t.modified);
        // Saved with the new key's check value, which a run compares.
        if (t.modified) {
            ASSERT_TRUE(window->save());
            QFile saved(dir.filePath(QStringLiteral("action.xml")));
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_TRUE(saved.readAll().contains(" keyCheck='D5D44F'"));
        }
        window.reset();
    }
}

TEST_F(EditWindowTest, TheCheckValueShownIsTheKeyCommands) {
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n</Encrypt>\n");
    // A key no test value stands for.
    QByteArray key(8, '\0');
    // The expected check value cannot be written down for random bytes, so it is asked of the
    // program below. A value fixed in the window would match the known test keys but not this one.
    for (int i = 0; i < 8; ++i) key[i] = char(QRandomGenerator::global()->generate());
    const QString keyFile = dir.filePath(QStringLiteral("fresh.pelorium_key"));
    finishKeyDialog(QStringLiteral("fresh.pelorium_key"), keyFile, key);
    w<QPushButton>("pbCreateKey")->click();

    QProcess check;
    // A separate process computes the check value from the same file, so the window and the key
    // command have to agree.
    check.start(QStringLiteral(PELORIUM_PROGRAM), {QStringLiteral("key"), QStringLiteral("check"), keyFile});
    ASSERT_TRUE(check.waitForFinished(60000));
    const QString value = QString::fromLatin1(check.readAllStandardOutput()).trimmed();
    // Stops here if the command printed anything but six characters; an empty value would make the
    // comparison below misleading.
    ASSERT_EQ(value.size(), 6);
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("New key file fresh.pelorium_key, check value %1; save the action to use it").arg(value));
}

TEST_F(EditWindowTest, AnActionSavedAfterChoosingAesSivReloadsWithIt) {
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1'>\n  <column name='a'/>\n</Encrypt>\n");
    auto* cipher = w<QComboBox>("cbCipher");
    cipher->setCurrentIndex(1);
    // Changing the index from code does not emit activated, which Qt sends when the user picks an
    // entry, so the test emits it.
    emit cipher->activated(1);
    EXPECT_TRUE(window->isWindowModified());
    w<QCheckBox>("cbSivContext")->click();
    ASSERT_TRUE(window->save());
    EXPECT_TRUE(readAll(path).contains("cipher='aes-siv' sivContext='column'")) << readAll(path).toStdString();
    // The saved attributes are read back with separate parameters, to show that the choice
    // survives outside this window.
    GlobalParameters again(dir.path());
    std::unique_ptr<actionEncrypt> saved = reload(path, &again);
    EXPECT_EQ(saved->cipher, QLatin1String("aes-siv"));
    EXPECT_EQ(saved->sivContext, QLatin1String("column"));

    // And back to DES: the file is what a DES action always held.
    window.reset();
    // Null text keeps the file just saved, so this opens the AES-SIV action. The index check on
    // the next line confirms it.
    openWindow(QByteArray());
    ASSERT_EQ(w<QComboBox>("cbCipher")->currentIndex(), 1);
    // Looked up again because the earlier combo box was destroyed with its window.
    cipher = w<QComboBox>("cbCipher");
    cipher->setCurrentIndex(0);
    emit cipher->activated(0);
    ASSERT_TRUE(window->save());
    // sivContext is gone together with cipher, although the context box was ticked when the action
    // was last saved.
    EXPECT_EQ(readAll(path), "<Encrypt version='2.51' jobIsToEncrypt='1'>\n  <column name='a'/>\n</Encrypt>\n");
}

// A byte source with a known result, used in place of the system's random bytes: byte i gets the
// value i, so 64 bytes run from 00 to 3F and the check value can be fixed in the test.
bool countingBytes(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
    return true;
}

TEST_F(EditWindowTest, TheStatusBarShowsANewAesSivKeysCheckValue) {
    // The source is a static pointer that every later key creation in this process would use, so
    // it is kept here and put back straight after the click, before any check.
    const auto systemBytes = CreateEncryptionKey::systemBytesSource;
    CreateEncryptionKey::systemBytesSource = &countingBytes;
    openWindow("<Encrypt version='2.51' jobIsToEncrypt='1' keyStorage='1' cipher='aes-siv'>\n</Encrypt>\n");
    // No finishKeyDialog is queued here, so the click has to make the key and return without a
    // dialog waiting for the user.
    w<QPushButton>("pbCreateKey")->click();
    CreateEncryptionKey::systemBytesSource = systemBytes;
    // The key bytes 00 01 .. 3F.
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QLatin1String("New key created, check value 700B4C; save the action to keep it"));
    EXPECT_TRUE(window->isWindowModified());
}

// The command itself, as a user runs it.
struct Outcome {
    // The exit code, or -1 if the program did not end normally.
    int status;
    QString out, err;
};

// Runs the program as a separate process. File names in args are relative to workDir when one is
// given, so the tests can name files in their temporary folder without a path.
Outcome pelorium(const QStringList& args, const QString& workDir = QString()) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the windows be created on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PELORIUM_PROGRAM), QStringList(QStringLiteral("edit")) + args);
    // A window that opened by mistake would wait for ever: stop it.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits again after the kill, so that the process has ended before its status and output
        // are read.
        p.waitForFinished();
        ADD_FAILURE() << "pelorium edit did not finish";
    }
    // exitCode() has no meaning after a crash. -1 matches neither of the statuses 0 and 2 that the
    // tests expect.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(EditCommand, HelpListsEveryOption) {
    const Outcome run = pelorium({QStringLiteral("--help")});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--input INPUT.csv", "--plugin PATH", "--screenshot PREFIX", "-h, --help"}) {
        // The option has to begin a line, apart from its indent; a mention within another option's
        // description does not count.
        bool found = false;
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(QLatin1String(option))) found = true;
        EXPECT_TRUE(found) << option;
    }
}

TEST(EditCommand, BadArgumentsAndFilesExitWithStatusTwo) {
    QTemporaryDir dir;
    // Three kinds of unusable file: XML that breaks off inside a tag, sound XML with a different
    // element, and an Encrypt element whose cipher is unknown.
    writeAll(dir.filePath(QStringLiteral("broken.xml")), "<Encrypt version='2.51'");
    writeAll(dir.filePath(QStringLiteral("other.xml")), "<Sort/>");
    writeAll(dir.filePath(QStringLiteral("later.xml")), "<Encrypt version='2.51' cipher='aes-gcm-siv'/>");
    // message is a part of the error output that has to appear, mostly the file or option at
    // fault, so the user can tell which argument was refused.
    const struct {
        QStringList args;
        const char* message;
    } table[] = {
        {{"broken.xml"}, "broken.xml"},
        {{"other.xml"}, "other.xml"},
        // Not opened as a DES action, which Save would then write.
        {{"later.xml"}, "later.xml: cipher 'aes-gcm-siv' is not known (des or aes-siv)"},
        {{"new.xml", "--input", "absent.csv"}, "absent.csv"},
        {{"new.xml", "--plugin", "absent.so"}, "absent.so"},
        {{"new.xml", "--input"}, "--input"},
        {{"new.xml", "--colour"}, "--colour"},
        {{}, "no action file"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.args.join(QLatin1Char(' ')).toStdString());
        const Outcome run = pelorium(t.args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(t.message))) << run.err.toStdString();
    }
    // Four rows name new.xml together with a bad option or file; none of them may leave it behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("new.xml"))));
}

TEST(EditCommand, ScreenshotsOfEveryPage) {
    QTemporaryDir dir;
    // A header line without rows is enough, since the input is there to supply column names.
    writeAll(dir.filePath(QStringLiteral("t.csv")), "id,name\n");
    const Outcome run = pelorium({QStringLiteral("new.xml"), QStringLiteral("--input"), QStringLiteral("t.csv"),
                              QStringLiteral("--screenshot"), QStringLiteral("shot")},
                             dir.path());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The prefix "shot" becomes one picture for each page, numbered from 1.
    for (const char* file : {"shot-1.png", "shot-2.png"}) {
        QImage image(dir.filePath(QLatin1String(file)));
        // QImage is null both when the file is absent and when it cannot be read as a picture.
        EXPECT_FALSE(image.isNull()) << file;
        EXPECT_EQ(image.width(), 350) << file;
    }
    // Taking screenshots does not save the action that was opened.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("new.xml"))));
}

} // namespace

namespace {

// File > Open table on a FIFO: refused before it is opened, with the
// preview's words. (A writer that comes and goes at once bounds the test if
// the window waits on the FIFO after all: it then reads an empty table.)
TEST(EditOpenTable, AFifoIsRefusedBeforeItIsOpened) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("t.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    GlobalParameters parameters(dir.path());
    std::unique_ptr<actionEncrypt> action = actionFrom(QStringLiteral("fileNameKey='k'"), &parameters);
    EditWindow window(action.get(), dir.filePath(QStringLiteral("a.xml")));
    QStringList errors;
    window.setErrorReporter([&errors](QWidget*, const QString& message) { errors << message; });
    // Takes the place of the file dialog and answers with the FIFO's path.
    window.setTableChooser([&fifo](QWidget*) { return fifo; });
    // Set by the test and read by the writer thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for
            // reading. A valid descriptor therefore means that the window is reading; closing it
            // at once gives that reader an end of file. Otherwise the thread tries again after 5
            // milliseconds.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(fd >= 0 ? 200 : 5));
        }
    });
    named<QAction>(&window, "actionOpenTable")->trigger();
    // Has to be set before the join, since the writer loops until it sees it.
    done = true;
    writer.join();
    // Exactly one message, beginning with the path.
    EXPECT_EQ(errors, QStringList{fifo + QStringLiteral(": not a regular file: the preview reads files only")});
    // With the table refused there is nothing to run the action on, so the command stays disabled.
    EXPECT_FALSE(window.runTableAction()->isEnabled());
}

} // namespace
