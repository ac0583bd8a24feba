// The panel's behaviour: loading, each handler's effect on the parameters
// and the widgets, and what reaches the host.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "Support.h"
#include "editor/interface_actionEncrypt.h"
#include "host/platform/ColumnChooserDialog.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/platform/PeloriumGraph.h"
#include "keygen/CreateEncryptionKey.h"

namespace {

// Shared fixture: each test loads an action from attribute text, builds its panel, drives the
// widgets and compares the action's fields with what the widgets show. Where a ChangeCounter is
// created matters. Declared before open() it also counts notifications sent while loading;
// declared after, it counts only what the test's own edits cause.
class PanelTest : public ::testing::Test {
protected:
    // Takes the action's attributes as XML text and, in content, its child elements such as the
    // column list. Calling it again replaces both the action and the panel, so table-driven tests
    // start each row from freshly loaded state and must look their widgets up again.
    void open(const QString& attributes, const QString& content = QString()) {
        action = actionFrom(attributes, &parameters, content);
        panel = panelFor(action.get());
        ASSERT_NE(panel, nullptr);
    }
    // Looks a widget up by its object name as a T. The names are plain strings, so a renamed
    // widget shows up when the tests run, not when they compile. Tests ask for QWidget where only
    // visibility or enabled state matters.
    template <class T>
    T* w(const char* name) {
        return named<T>(panel.get(), name);
    }
    // The user mode, the edited graph and the file chooser are set through static functions and
    // would leak into the next test. The graph pointer in particular refers to a local of the test
    // body, which is gone by the time this runs.
    void TearDown() override {
        MainUI::setUserMode(1);
        MainUI::setEditedGraph(nullptr);
        interface_actionEncrypt::setOpenFileChooser(nullptr);
    }

    // Members are destroyed in reverse order: first the panel, then the action it edits, then the
    // parameters the action was given. Keep this order when adding members. The folder is the base
    // for relative key file names, so keys/a.pelorium_key means /data/actions/keys/a.pelorium_key.
    GlobalParameters parameters{QStringLiteral("/data/actions")};
    std::unique_ptr<actionEncrypt> action;
    std::unique_ptr<UpdateClassWidget> panel;
};

TEST_F(PanelTest, CreateEditorGivesTheEncryptPanelWithItsParent) {
    action = actionFrom(QString());
    QWidget parent;
    // The panel is owned by its parent widget, so nothing deletes it here. The parent is a local
    // and takes the panel with it at the end of the test, while the action, a fixture member,
    // still exists.
    UpdateClassWidget* made = action->createEditor(&parent);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), &parent);
    EXPECT_NE(qobject_cast<interface_actionEncrypt*>(made), nullptr);
}

TEST_F(PanelTest, OpeningShowsTheParametersWithoutNotifying) {
    // Created before open() on purpose: filling the widgets fires their change signals, and this
    // count proves that none of them is passed on as an edit by the user.
    ChangeCounter changes;
    open(QStringLiteral("jobIsToEncrypt='0' keyStorage='1' toFromBase64='0' fileNameKey='k/a.pelorium_key' "
                        "stringKey='secret' extractPrefix='1' extractLength='1' colNameForPrefix='P_' "
                        "colNameForLength='L_' prefixLength='7'"),
         QStringLiteral("<column name='b'/><column name='a'/>"));
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(w<QRadioButton>("rbDecrypt")->isChecked());
    EXPECT_FALSE(w<QRadioButton>("rbEncrypt")->isChecked());
    EXPECT_FALSE(w<QTabWidget>("tabWidget")->isTabEnabled(1));
    EXPECT_EQ(w<QCheckBox>("cbBase64")->text(), QLatin1String("decrypt from base64"));
    EXPECT_FALSE(w<QCheckBox>("cbBase64")->isChecked());
    EXPECT_TRUE(w<QRadioButton>("rbString")->isChecked());
    EXPECT_EQ(w<QLineEdit>("leFilenameKey")->text(), QLatin1String("k/a.pelorium_key"));
    EXPECT_EQ(w<QLineEdit>("leKey")->text(), QLatin1String("secret"));
    // The names appear in the order of the column elements, b before a, and are not sorted.
    EXPECT_EQ(w<QPushButton>("pbColumnList")->text(), QLatin1String("b, a"));
    EXPECT_TRUE(w<QCheckBox>("cbExtractPrefix")->isChecked());
    EXPECT_TRUE(w<QCheckBox>("cbExtractLength")->isChecked());
    EXPECT_EQ(w<QSpinBox>("sbPrefixLength")->value(), 7);
    EXPECT_EQ(w<QLineEdit>("lePrefixName")->text(), QLatin1String("P_"));
    EXPECT_EQ(w<QLineEdit>("leLengthName")->text(), QLatin1String("L_"));
    // Nothing the panel loaded went back into the action.
    EXPECT_EQ(action->colNameForPrefix, QLatin1String("P_"));
    EXPECT_EQ(action->prefixLength, 7);
}

TEST_F(PanelTest, GuardKeepsOutOfRangeLengthsWhileOpening) {
    // The spin box clamps these and reports the clamped value while the
    // panel is being built; the parameter must keep what was loaded.
    for (const char* length : {"0", "-5", "1000000000"}) {
        SCOPED_TRACE(length);
        ChangeCounter changes;
        // With 0 loaded, the spin box can show no less than 1, yet the action must still hold 0
        // after opening. The value is corrected only when edits are committed, which
        // CommitEditsStoresWhatTheFieldsShow covers.
        open(QStringLiteral("prefixLength='%1'").arg(QLatin1String(length)));
        EXPECT_EQ(action->prefixLength, QString::fromLatin1(length).toInt());
        EXPECT_EQ(changes.count, 0);
    }
}

TEST_F(PanelTest, KeyStorageShowsOneSetOfKeyWidgets) {
    // Only 0 selects the key file widgets. Every other value in the table, including the unknown 7
    // and -1, falls to the key string widgets, so one of the two sets is always on show.
    const struct {
        const char* storage;
        bool fileWidgets;
    } table[] = {{"0", true}, {"1", false}, {"7", false}, {"-1", false}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.storage);
        open(QStringLiteral("keyStorage='%1'").arg(QLatin1String(t.storage)));
        EXPECT_EQ(w<QRadioButton>("rbFile")->isChecked(), t.fileWidgets);
        EXPECT_EQ(w<QRadioButton>("rbString")->isChecked(), !t.fileWidgets);
        // isHidden() tells whether the widget itself was hidden, so the check does not depend on
        // the panel being on screen, as isVisible() would.
        for (const char* name : {"labelFile", "leFilenameKey", "pbBrowse"})
            EXPECT_EQ(!w<QWidget>(name)->isHidden(), t.fileWidgets) << name;
        for (const char* name : {"labelKey", "leKey"}) EXPECT_EQ(!w<QWidget>(name)->isHidden(), !t.fileWidgets) << name;
        for (const char* name : {"pbCreateKey", "label_6", "rbFile", "rbString"})
            EXPECT_FALSE(w<QWidget>(name)->isHidden()) << name;
    }
}

TEST_F(PanelTest, KeyIsMaskedUnlessItStartsWithGreaterThan) {
    // Only the very first character counts: a space before the greater-than sign, or a letter as
    // in a>b, leaves the key masked. An empty key is masked too, so that the first characters
    // typed are not shown.
    const struct {
        const char* key;
        QLineEdit::EchoMode echo;
    } table[] = {{"", QLineEdit::Password},
                 {"c2VjcmV0IQ==", QLineEdit::Password},
                 {">visible", QLineEdit::Normal},
                 {" >x", QLineEdit::Password},
                 {"a>b", QLineEdit::Password}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.key);
        open(QStringLiteral("keyStorage='1' stringKey='%1'").arg(QLatin1String(t.key)));
        EXPECT_EQ(w<QLineEdit>("leKey")->echoMode(), t.echo);
    }
}

TEST_F(PanelTest, TypingAGreaterThanShowsTheKeyAndDeletingItMasksItAgain) {
    open(QStringLiteral("keyStorage='1'"));
    ChangeCounter changes;
    auto* key = w<QLineEdit>("leKey");
    // Real key events are sent so that the echo mode is checked after each step of an edit, not
    // just after loading.
    QTest::keyClicks(key, QStringLiteral(">"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(action->stringKey, QLatin1String(">"));
    QTest::keyClicks(key, QStringLiteral("ab"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    // Home moves the cursor without changing the text, so it announces nothing. Delete then
    // removes the leading sign, which leaves ab and masks the field.
    QTest::keyClick(key, Qt::Key_Home);
    QTest::keyClick(key, Qt::Key_Delete);
    EXPECT_EQ(action->stringKey, QLatin1String("ab"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // One notification for each change of the text: the sign, a, b and the deletion make four.
    EXPECT_EQ(changes.count, 4);
}

// A key that only names environment variables holds no secret: its names
// must be readable to be checked. Anything of a key beside them stays masked.
TEST_F(PanelTest, AKeyThatOnlyNamesVariablesIsShownAsTyped) {
    // The whole text must consist of complete references with a name inside; spaces around and
    // between them are allowed. A missing closing brace, an empty name or further characters after
    // a reference, as in the fourth row, keep the field masked.
    const struct {
        const char* typed;
        QLineEdit::EchoMode echo;
    } table[] = {{"${PELORIUM_KEY}", QLineEdit::Normal},
                 {" ${A} ${B_2} ", QLineEdit::Normal},
                 {"${PELORIUM_KEY", QLineEdit::Password},
                 {"${A}pIPAKtll9Do=", QLineEdit::Password},
                 {"ASNFZ4mrze8=", QLineEdit::Password},
                 {"${}", QLineEdit::Password}};
    open(QStringLiteral("keyStorage='1'"));
    auto* key = w<QLineEdit>("leKey");
    for (const auto& t : table) {
        SCOPED_TRACE(t.typed);
        // The panel is not reopened between rows. Each text is typed into the field the previous
        // row left, so the echo mode has to switch in both directions on the same widget.
        key->selectAll();
        QTest::keyClick(key, Qt::Key_Delete);
        QTest::keyClicks(key, QLatin1String(t.typed));
        // Fatal, because the echo mode checked next means nothing if the typed text did not arrive
        // in the action unchanged.
        ASSERT_EQ(action->stringKey, QLatin1String(t.typed));
        EXPECT_EQ(key->echoMode(), t.echo);
    }
}

// The text and number fields: a new value is stored and announced once; the
// same value again changes nothing.
TEST_F(PanelTest, EditsStoreNewValuesAndIgnoreUnchangedOnes) {
    // The fields differ in type, so each row reads its own through a function that returns text;
    // the prefix length is turned into a string for this. The empty prefix name shows that
    // clearing a field is a change like any other.
    const struct {
        const char* widget;
        const char* value;
        std::function<QString(actionEncrypt&)> field;
    } table[] = {
        {"leFilenameKey", "keys/b.pelorium_key", [](actionEncrypt& a) { return a.fileNameKey; }},
        {"leKey", "${KEY}", [](actionEncrypt& a) { return a.stringKey; }},
        {"lePrefixName", "", [](actionEncrypt& a) { return a.colNameForPrefix; }},
        {"leLengthName", "Len_", [](actionEncrypt& a) { return a.colNameForLength; }},
        {"sbPrefixLength", "12", [](actionEncrypt& a) { return QString::number(a.prefixLength); }},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.widget);
        open(QStringLiteral("keyStorage='1' fileNameKey='a' stringKey='k'"));
        ChangeCounter changes;
        QWidget* widget = w<QWidget>(t.widget);
        // The spin box needs a number and the other widgets in the table are line edits, which
        // makes the static cast valid. setText() emits textChanged but not textEdited, so storing
        // must not depend on the text coming from the keyboard.
        auto setValue = [&](const QString& v) {
            if (auto* spin = qobject_cast<QSpinBox*>(widget))
                spin->setValue(v.toInt());
            else
                static_cast<QLineEdit*>(widget)->setText(v);
        };
        setValue(QString::fromUtf8(t.value));
        EXPECT_EQ(t.field(*action), QString::fromUtf8(t.value));
        EXPECT_EQ(changes.count, 1);
        setValue(QString::fromUtf8(t.value));
        EXPECT_EQ(changes.count, 1);
        // commitEdits finds everything stored already.
        panel->commitEdits();
        EXPECT_EQ(changes.count, 1);
    }
}

TEST_F(PanelTest, CommitEditsStoresWhatTheFieldsShow) {
    // The length 0 is loaded as it is while the spin box shows 1, so this field already differs
    // from its widget before the test touches anything.
    open(QStringLiteral("keyStorage='1' prefixLength='0'"));
    ChangeCounter changes;
    // Values that differ from the fields, as when an edit's last change has
    // not reached the action.
    action->fileNameKey = QStringLiteral("other");
    action->colNameForLength = QStringLiteral("X_");
    panel->commitEdits();
    EXPECT_EQ(action->fileNameKey, QString());
    EXPECT_EQ(action->colNameForLength, QLatin1String("Length_"));
    EXPECT_EQ(action->prefixLength, 1);  // what the spin box shows
    // One notification for each field that differed: file name, length column name and prefix
    // length. Fields that already matched add none.
    EXPECT_EQ(changes.count, 3);
}

TEST_F(PanelTest, DirectionButtons) {
    open(QString());
    ChangeCounter changes;
    auto* tabs = w<QTabWidget>("tabWidget");
    // Encrypting is the default, so this clicks a button that is already checked. The click is
    // still delivered, and the handler must see that the direction stays the same and announce
    // nothing.
    w<QRadioButton>("rbEncrypt")->click();
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(action->jobIsToEncrypt);

    // Decrypting has no use for the second tab, so the tab and its page are both disabled and the
    // base64 label changes its wording. All of this counts as a single change.
    w<QRadioButton>("rbDecrypt")->click();
    EXPECT_FALSE(action->jobIsToEncrypt);
    EXPECT_FALSE(tabs->isTabEnabled(1));
    EXPECT_FALSE(w<QWidget>("tab_2")->isEnabled());
    EXPECT_FALSE(w<QWidget>("leLengthName")->isEnabled());
    EXPECT_EQ(w<QCheckBox>("cbBase64")->text(), QLatin1String("decrypt from base64"));
    EXPECT_EQ(changes.count, 1);
    w<QRadioButton>("rbDecrypt")->click();
    EXPECT_EQ(changes.count, 1);

    w<QRadioButton>("rbEncrypt")->click();
    EXPECT_TRUE(action->jobIsToEncrypt);
    EXPECT_TRUE(tabs->isTabEnabled(1));
    EXPECT_EQ(w<QCheckBox>("cbBase64")->text(), QLatin1String("encrypt to base64"));
    EXPECT_EQ(changes.count, 2);
}

// Unlike the direction buttons, these store the new value in the action and swap the widgets but
// send no notification. The count of 0 at the end, after two real changes of keyStorage, pins that
// down.
TEST_F(PanelTest, StorageButtonsSwapKeyWidgetsWithoutNotifying) {
    open(QString());
    ChangeCounter changes;
    w<QRadioButton>("rbString")->click();
    EXPECT_EQ(action->keyStorage, 1);
    EXPECT_TRUE(w<QWidget>("leFilenameKey")->isHidden());
    EXPECT_FALSE(w<QWidget>("leKey")->isHidden());
    w<QRadioButton>("rbFile")->click();
    EXPECT_EQ(action->keyStorage, 0);
    EXPECT_FALSE(w<QWidget>("leFilenameKey")->isHidden());
    EXPECT_TRUE(w<QWidget>("leKey")->isHidden());
    EXPECT_EQ(changes.count, 0);
}

TEST_F(PanelTest, ExtractionBoxesStoreTheirState) {
    // Pointers to members let one loop check both boxes. Each starts unchecked by default, so the
    // first click must store true and the second false, with one notification per click.
    const struct {
        const char* box;
        bool actionEncrypt::*field;
    } table[] = {{"cbExtractPrefix", &actionEncrypt::extractPrefix}, {"cbExtractLength", &actionEncrypt::extractLength}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.box);
        open(QString());
        ChangeCounter changes;
        w<QCheckBox>(t.box)->click();
        EXPECT_TRUE((*action).*t.field);
        w<QCheckBox>(t.box)->click();
        EXPECT_FALSE((*action).*t.field);
        EXPECT_EQ(changes.count, 2);
    }
}

// The box can go from unchecked to checked but not back: the first click checks it and the second
// leaves it checked. Neither click reaches the action, which keeps the loaded false, and so
// nothing is announced.
TEST_F(PanelTest, Base64BoxCannotBeSwitchedOff) {
    open(QStringLiteral("toFromBase64='0'"));
    ChangeCounter changes;
    auto* box = w<QCheckBox>("cbBase64");
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(action->toFromBase64);
    EXPECT_EQ(changes.count, 0);
}

// The file chooser stand-in: records what it was asked and answers.
struct ChooserCall {
    // Static because the panel takes a plain function pointer, which cannot carry state of its
    // own. The values outlive a test, so each user sets the answer, and resets the call count if
    // it checks it, before clicking.
    static QString answer, caption, dir, filter;
    static int calls;
    static QString choose(QWidget*, const QString& c, const QString& d, const QString& f, QString*,
                          QFileDialog::Options) {
        ++calls;
        caption = c;
        dir = d;
        filter = f;
        return answer;
    }
};
QString ChooserCall::answer, ChooserCall::caption, ChooserCall::dir, ChooserCall::filter;
int ChooserCall::calls = 0;

TEST_F(PanelTest, BrowseStoresTheChosenFileInItsShortForm) {
    // A file below the base folder is stored relative to it: /data/actions/keys/b.pelorium_key
    // becomes keys/b.pelorium_key. A file elsewhere keeps its full path. Choosing the current file
    // again shortens to the text already stored, so it is no change.
    const struct {
        const char* answer;
        const char* stored;  // null: unchanged
    } table[] = {
        {"", nullptr},                                           // cancelled
        {"/data/actions/keys/a.pelorium_key", nullptr},          // the current file
        {"/data/actions/keys/b.pelorium_key", "keys/b.pelorium_key"},
        {"/elsewhere/c.pelorium_key", "/elsewhere/c.pelorium_key"},
    };
    interface_actionEncrypt::setOpenFileChooser(&ChooserCall::choose);
    for (const auto& t : table) {
        SCOPED_TRACE(t.answer);
        open(QStringLiteral("fileNameKey='keys/a.pelorium_key'"));
        ChangeCounter changes;
        ChooserCall::calls = 0;
        ChooserCall::answer = QString::fromUtf8(t.answer);
        w<QPushButton>("pbBrowse")->click();
        EXPECT_EQ(ChooserCall::calls, 1);
        // The chooser is given the full path of the current key file, resolved against the base
        // folder, and not the short form held in the action.
        EXPECT_EQ(ChooserCall::dir, QLatin1String("/data/actions/keys/a.pelorium_key"));
        EXPECT_EQ(ChooserCall::caption, QLatin1String("Open Pelorium Key file"));
        EXPECT_EQ(ChooserCall::filter, QLatin1String("Pelorium key file (*.pelorium_key);; All files (*.*)"));
        const QString expected = t.stored ? QString::fromUtf8(t.stored) : QStringLiteral("keys/a.pelorium_key");
        EXPECT_EQ(action->fileNameKey, expected);
        EXPECT_EQ(w<QLineEdit>("leFilenameKey")->text(), expected);
        EXPECT_EQ(changes.count, t.stored ? 1 : 0);
    }
}

TEST_F(PanelTest, BrowseOnAnActionWithoutGraphParametersUsesTheWorkingFolder) {
    // open() always passes the fixture's parameters, so the action and panel are made by hand
    // here. Without parameters the current directory takes the place of the base folder, and a
    // file directly in it is stored by its bare name.
    action = actionFrom(QString(), nullptr);
    panel = panelFor(action.get());
    interface_actionEncrypt::setOpenFileChooser(&ChooserCall::choose);
    ChooserCall::answer = QDir::current().filePath(QStringLiteral("k.pelorium_key"));
    named<QPushButton>(panel.get(), "pbBrowse")->click();
    EXPECT_EQ(action->fileNameKey, QLatin1String("k.pelorium_key"));
}

// The key dialog hands back its result; the modal run's outcome is ignored.
void finishKeyDialog(bool created, const QString& text) {
    // Must be arranged before the button is clicked, since the click does not return until the
    // modal dialog closes. The values are captured by copy because the callback runs after this
    // function has returned.
    whenModal([created, text](QWidget* modal) {
        auto* dialog = qobject_cast<CreateEncryptionKey*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->resultText = text;
        dialog->keyCreated = created;
        // Rejected even when a key was created, so a panel that relied on the dialog's return code
        // instead of keyCreated would fail the rows with a created key.
        dialog->reject();
    });
}

TEST_F(PanelTest, CreatedKeyGoesWhereTheKeyIsStored) {
    // The result replaces the file name when keyStorage is 0 and the key string when it is 1; the
    // other field keeps its value. With created false the result text must be dropped, whatever it
    // holds.
    const struct {
        const char* attributes;
        bool created;
        const char* result;
        const char* fileName;
        const char* key;
    } table[] = {
        {"keyStorage='0' fileNameKey='old' stringKey='>k'", true, "new.pelorium_key", "new.pelorium_key", ">k"},
        {"keyStorage='1' fileNameKey='old' stringKey='k'", true, "Zm9vYmFyMTI=", "old", "Zm9vYmFyMTI="},
        {"keyStorage='1' fileNameKey='old' stringKey='k'", false, "ignored", "old", "k"},
        {"keyStorage='0' fileNameKey='old'", false, "ignored", "old", ""},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.attributes);
        open(QString::fromUtf8(t.attributes));
        ChangeCounter changes;
        finishKeyDialog(t.created, QString::fromUtf8(t.result));
        w<QPushButton>("pbCreateKey")->click();
        EXPECT_EQ(action->fileNameKey, QString::fromUtf8(t.fileName));
        EXPECT_EQ(action->stringKey, QString::fromUtf8(t.key));
        EXPECT_EQ(w<QLineEdit>("leFilenameKey")->text(), QString::fromUtf8(t.fileName));
        EXPECT_EQ(w<QLineEdit>("leKey")->text(), QString::fromUtf8(t.key));
        EXPECT_EQ(changes.count, t.created ? 1 : 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(PanelTest, ANewKeyReplacingAShownKeyIsMasked) {
    open(QStringLiteral("keyStorage='1' stringKey='>shown'"));
    ASSERT_EQ(w<QLineEdit>("leKey")->echoMode(), QLineEdit::Normal);
    // The key field is showing its text when the new key arrives. The mask has to be worked out
    // again for text set by the program, or the new key would stay readable.
    finishKeyDialog(true, QStringLiteral("Zm9vYmFyMTI="));
    w<QPushButton>("pbCreateKey")->click();
    EXPECT_EQ(action->stringKey, QLatin1String("Zm9vYmFyMTI="));
    EXPECT_EQ(w<QLineEdit>("leKey")->echoMode(), QLineEdit::Password);
}

TEST_F(PanelTest, ColumnChooserConfirmedOrCancelled) {
    PeloriumGraph graph;
    // The order differs on purpose from the action's own mail, name. The dialog must offer the
    // columns in the action's order, not in that of the graph.
    graph.inputColumns = QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("mail")};
    MainUI::setEditedGraph(&graph);
    const struct {
        bool accept;
        int changes;
    } table[] = {{true, 1}, {false, 0}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.accept);
        open(QString(), QStringLiteral("<column name='mail'/><column name='name'/>"));
        ChangeCounter changes;
        QStringList offered;
        // Capturing by reference works here because the callback runs during the click below,
        // while offered and t are still alive.
        whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<ColumnChooserDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            offered = dialog->chosenColumns();
            if (t.accept)
                dialog->accept();
            else
                dialog->reject();
        });
        w<QPushButton>("pbColumnList")->click();
        EXPECT_EQ(offered, (QStringList{QStringLiteral("mail"), QStringLiteral("name")}));
        // Confirming the unchanged choice still counts as a change.
        EXPECT_EQ(changes.count, t.changes);
        EXPECT_EQ(action->columnNames, (QStringList{QStringLiteral("mail"), QStringLiteral("name")}));
        EXPECT_EQ(w<QPushButton>("pbColumnList")->text(), QLatin1String("mail, name"));
    }
}

TEST_F(PanelTest, ColumnChooserResultReplacesTheList) {
    PeloriumGraph graph;
    graph.inputColumns = QStringList{QStringLiteral("id"), QStringLiteral("name")};
    MainUI::setEditedGraph(&graph);
    open(QString(), QStringLiteral("<column name='name'/>"));
    ChangeCounter changes;
    whenModal([](QWidget* modal) {
        auto* list = modal->findChild<QListWidget*>(QStringLiteral("columnList"));
        ASSERT_NE(list, nullptr);
        // The chosen column name is listed first, so id is at row 1 although the graph has it at
        // 0. Ticking it puts it after name in the result.
        list->item(1)->setCheckState(Qt::Checked);  // "id"
        static_cast<QDialog*>(modal)->accept();
    });
    w<QPushButton>("pbColumnList")->click();
    EXPECT_EQ(action->columnNames, (QStringList{QStringLiteral("name"), QStringLiteral("id")}));
    EXPECT_EQ(w<QPushButton>("pbColumnList")->text(), QLatin1String("name, id"));
    EXPECT_EQ(changes.count, 1);
}

TEST_F(PanelTest, ExpertModeEnablesTheKeyGroup) {
    const struct {
        int mode;
        bool enabled;
    } table[] = {{1, true}, {0, false}, {2, false}, {1, true}};
    // Set before opening, to show that a new panel reads the mode while it is built. The rows then
    // change the mode on the open panel, which picks it up in userModeChanged(); the last row
    // shows that the group can be enabled again.
    MainUI::setUserMode(0);
    open(QString());
    EXPECT_FALSE(w<QWidget>("groupBoxKey")->isEnabled());
    for (const auto& t : table) {
        SCOPED_TRACE(t.mode);
        MainUI::setUserMode(t.mode);
        panel->userModeChanged();
        EXPECT_EQ(w<QWidget>("groupBoxKey")->isEnabled(), t.enabled);
        EXPECT_EQ(w<QWidget>("leFilenameKey")->isEnabled(), t.enabled);
        // The mode governs only the key group here; the column button stays usable in every mode
        // tested.
        EXPECT_TRUE(w<QWidget>("pbColumnList")->isEnabled());
    }
}


// ---- the cipher

TEST_F(PanelTest, TheCipherChoiceShowsAndStoresTheCipher) {
    ChangeCounter changes;
    open(QStringLiteral("cipher='aes-siv' sivContext='column'"));
    auto* cipher = w<QComboBox>("cbCipher");
    auto* context = w<QCheckBox>("cbSivContext");
    ASSERT_EQ(cipher->count(), 2);
    EXPECT_EQ(cipher->itemText(0), QLatin1String("DES (compatible)"));
    EXPECT_EQ(cipher->itemText(1), QLatin1String("AES-SIV"));
    EXPECT_EQ(cipher->currentIndex(), 1);
    EXPECT_TRUE(context->isChecked());
    EXPECT_TRUE(context->isEnabled());
    EXPECT_EQ(changes.count, 0);

    // Back to DES: the context goes from the action (DES takes none) and its
    // box is greyed out, keeping its state for AES-SIV.
    cipher->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated, which Qt reserves for a choice made by the user.
    // The signal is therefore sent by hand, after the index is set so that both agree.
    emit cipher->activated(0);
    EXPECT_EQ(action->cipher, QLatin1String("des"));
    EXPECT_TRUE(action->sivContext.isNull());
    EXPECT_FALSE(context->isEnabled());
    EXPECT_TRUE(context->isChecked());
    EXPECT_EQ(changes.count, 1);
    emit cipher->activated(0); // the same again: nothing changes
    EXPECT_EQ(changes.count, 1);

    cipher->setCurrentIndex(1);
    emit cipher->activated(1);
    EXPECT_EQ(action->cipher, QLatin1String("aes-siv"));
    // The context returns from the box, which stayed checked while it was disabled. Cipher and
    // context change together but are announced once, so the count goes from 1 to 2.
    EXPECT_EQ(action->sivContext, QLatin1String("column"));
    EXPECT_EQ(changes.count, 2);
    context->click();
    // Without a context the string is null and not merely empty, the same state as after switching
    // to DES.
    EXPECT_TRUE(action->sivContext.isNull());
    EXPECT_EQ(changes.count, 3);
}

TEST_F(PanelTest, TheContextIsForAesSivOnly) {
    open(QString());
    EXPECT_EQ(w<QComboBox>("cbCipher")->currentIndex(), 0);
    EXPECT_FALSE(w<QCheckBox>("cbSivContext")->isEnabled());
    EXPECT_FALSE(w<QCheckBox>("cbSivContext")->isChecked());
    // A cipher this version does not know is shown as none and kept.
    open(QStringLiteral("cipher='aes-gcm'"));
    EXPECT_EQ(w<QComboBox>("cbCipher")->currentIndex(), -1);
    EXPECT_EQ(action->cipher, QLatin1String("aes-gcm"));
}

// Bytes 00 01 .. of the system's generator, whose AES-SIV check value (for
// 64 of them) is 700B4C.
bool countingBytes(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
    return true;
}
// Stands for a system generator that fails: it leaves the buffer alone and reports false, and the
// caller must then make no key.
bool noBytes(unsigned char*, std::size_t) {
    return false;
}
// The save chooser is a plain function pointer, so its answer is passed through this global. An
// empty string means that the user cancelled.
QString g_chosenKeyFile;
QString chooseKeyFile(QWidget*, const QString&, const QString&, const QString&) {
    return g_chosenKeyFile;
}

TEST_F(PanelTest, ANewAesSivKeyComesFromTheSystemAtOnce) {
    QTemporaryDir dir;
    // Both hooks are static members shared by the whole program, so their former values are kept
    // and put back at the end of the test.
    const auto systemBytes = CreateEncryptionKey::systemBytesSource;
    const auto saveChooser = CreateEncryptionKey::saveChooser;
    CreateEncryptionKey::systemBytesSource = &countingBytes;
    CreateEncryptionKey::saveChooser = &chooseKeyFile;
    QByteArray expected(64, '\0');
    countingBytes(reinterpret_cast<unsigned char*>(expected.data()), 64);

    open(QStringLiteral("keyStorage='1' cipher='aes-siv'"));
    ChangeCounter changes;
    // No dialog: a modal one would wait here for ever.
    w<QPushButton>("pbCreateKey")->click();
    EXPECT_EQ(action->stringKey, QString::fromLatin1(expected.toBase64()));
    EXPECT_EQ(w<QLineEdit>("leKey")->text(), action->stringKey);
    EXPECT_EQ(w<QLineEdit>("leKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(changes.count, 1);

    // With the temporary folder as base, the chosen file inside it is stored by its short name,
    // siv.pelorium_key. The folder must be set before the action is opened and the button clicked.
    parameters.setBaseFolder(dir.path());
    open(QStringLiteral("cipher='aes-siv' fileNameKey='old.pelorium_key'"));
    g_chosenKeyFile = dir.filePath(QStringLiteral("siv.pelorium_key"));
    w<QPushButton>("pbCreateKey")->click();
    EXPECT_EQ(action->fileNameKey, QLatin1String("siv.pelorium_key"));
    QFile written(g_chosenKeyFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The key file holds the 64 raw bytes, whereas a key kept as a string is their base64 text.
    EXPECT_EQ(written.readAll(), expected);
    // The file contains the bare key, so neither the group nor others may have read permission.
    EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A cancelled chooser, and a system without random bytes, change nothing.
    g_chosenKeyFile.clear();
    open(QStringLiteral("cipher='aes-siv' fileNameKey='old.pelorium_key'"));
    w<QPushButton>("pbCreateKey")->click();
    EXPECT_EQ(action->fileNameKey, QLatin1String("old.pelorium_key"));
    CreateEncryptionKey::systemBytesSource = &noBytes;
    open(QStringLiteral("keyStorage='1' cipher='aes-siv' stringKey='k'"));
    // When no random bytes are to be had, a modal message appears. It has to be closed from a
    // callback set up beforehand, or the click would never return.
    whenModal([](QWidget* box) { box->close(); });
    w<QPushButton>("pbCreateKey")->click();
    EXPECT_EQ(action->stringKey, QLatin1String("k"));

    CreateEncryptionKey::systemBytesSource = systemBytes;
    CreateEncryptionKey::saveChooser = saveChooser;
}

} // namespace
