/*
 * Edits one action in a window: the action's own panel changes its parameters, and the window
 * saves them and asks before unsaved ones are dropped. What counts as unsaved is decided by text:
 * refreshModified() compares what the action would save now with m_savedText, which save() renews
 * after a successful write. It runs when the panel reports a change, when a watched button is
 * clicked and before closing. Pressing the key button records the current key, so that
 * keyDialogClosed() can tell whether the click made another. Taking pictures of the tabs and
 * reading a CSV header stand apart from this.
 */
#include "EditWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCodec>
#include <QToolBar>

#include "ActionFile.h"
#include "ActionItem.h"
#include "MainUI.h"
#include "UpdateClassWidget.h"
#include "XMLNode.h"
#include "codec/keycheck.h"

namespace {

QMessageBox::StandardButton askToSave(QWidget* window) {
    return QMessageBox::question(window, EditWindow::tr("Unsaved changes"),
                                 EditWindow::tr("The action has unsaved changes. Save them?"),
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
}

void showError(QWidget* window, const QString& message) {
    QMessageBox::critical(window, EditWindow::tr("Cannot save"), message);
}

// Buttons of a panel that change a parameter without propertiesChanged(), by
// object name (the window knows no plug-in class): the Encrypt panel's key
// storage switch is unannounced by its contract.
const char* const kUnannouncedButtons[] = {"rbFile", "rbString"};
// The button that runs the key dialog.
const char kKeyButton[] = "pbCreateKey";
const int kKeyBytes = 8;

// The check value of key material, when it is long enough to key the cipher;
// the bytes are overwritten either way.
QString checkValueOf(QByteArray& key) {
    QString value;
    // keyCheckValue() is given no length, so shorter material must be turned away here; the result
    // is then an empty string, which callers read as "no check value".
    if (key.size() >= kKeyBytes) {
        char digits[kKeyCheckDigits + 1];
        keyCheckValue(reinterpret_cast<const uint8_t*>(key.constData()), digits);
        value = QString::fromLatin1(digits);
    }
    // volatile keeps the compiler from dropping writes to a buffer that is released right after.
    // data() would copy a shared array and leave the other copy as it was, so the caller must hold
    // the sole reference.
    volatile char* p = key.data();
    for (int i = 0; i < key.size(); ++i) p[i] = 0;
    key.clear();
    return value;
}

} // namespace

EditWindow::EditWindow(ActionItem* action, const QString& path, QWidget* parent)
    : QMainWindow(parent), m_action(action), m_path(path), m_closePrompt(askToSave), m_reportError(showError) {
    setObjectName(QStringLiteral("EditWindow"));
    // Qt shows its unsaved mark at "[*]"; setWindowModified() needs that placeholder in the title.
    setWindowTitle(tr("%1[*] - Pelorium").arg(QFileInfo(path).fileName()));

    // Expert mode is on by default; the panel reads it while it is built.
    MainUI::setUserMode(1);

    m_save = new QAction(tr("&Save"), this);
    m_save->setObjectName(QStringLiteral("actionSave"));
    m_save->setShortcut(QKeySequence::Save);
    connect(m_save, &QAction::triggered, this, [this] { save(); });
    QAction* close = new QAction(tr("&Close"), this);
    close->setShortcut(QKeySequence::Quit);
    connect(close, &QAction::triggered, this, &QWidget::close);
    m_expertMode = new QAction(tr("&Expert mode"), this);
    m_expertMode->setObjectName(QStringLiteral("actionExpertMode"));
    m_expertMode->setCheckable(true);
    // Checked before the signal is connected below, so setExpertMode() does not run while there is
    // no panel yet.
    m_expertMode->setChecked(true);
    m_expertMode->setToolTip(tr("Expert mode lets you change every parameter"));
    connect(m_expertMode, &QAction::toggled, this, &EditWindow::setExpertMode);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(m_save);
    file->addSeparator();
    file->addAction(close);
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_expertMode);
    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("toolBar"));
    tools->setMovable(false);
    tools->addAction(m_save);
    tools->addAction(m_expertMode);

    // An action may have no editor. m_panel is then null, which is why the methods below test it
    // before use.
    m_panel = action->createEditor(this);
    if (m_panel) {
        setCentralWidget(m_panel);
    } else {
        auto* none = new QLabel(tr("This action has no parameters to edit."), this);
        none->setMargin(12);
        setCentralWidget(none);
    }

    // Taken after the panel is built, so that whatever building it changes in the action does not
    // count as an edit by the user.
    m_savedText = savedText(m_action);
    if (!QFileInfo::exists(path)) statusBar()->showMessage(tr("New file, written on the first save"));

    // The handler belongs to the class and not to this panel, and it captures this window; the
    // destructor has to take it away again.
    UpdateClassWidget::setPropertiesChangedHandler([this](UpdateClassWidget*) { refreshModified(); });
    if (m_panel) watchPanel();
}

EditWindow::~EditWindow() {
    UpdateClassWidget::setPropertiesChangedHandler(UpdateClassWidget::ChangeHandler());
}

void EditWindow::watchPanel() {
    // The panel bound its own handlers while it was built, so these run after
    // them, once the parameter has changed.
    for (const char* name : kUnannouncedButtons)
        if (auto* button = m_panel->findChild<QAbstractButton*>(QLatin1String(name)))
            connect(button, &QAbstractButton::clicked, this, &EditWindow::refreshModified);
    // A click on the key button runs the key dialog: remember the key it may
    // replace when the button goes down, and look again when the click is over.
    if (auto* button = m_panel->findChild<QAbstractButton*>(QLatin1String(kKeyButton))) {
        connect(button, &QAbstractButton::pressed, this, [this] { m_keyBeforeDialog = currentKey(); });
        connect(button, &QAbstractButton::clicked, this, &EditWindow::keyDialogClosed);
    }
}

// Compares whole saved texts instead of setting a flag, so a value changed from 3 to 4 and back to
// 3 leaves the window unmodified.
void EditWindow::refreshModified() {
    setWindowModified(savedText(m_action) != m_savedText);
    // "Saved" must not stand beside a title that says otherwise.
    if (isWindowModified() && !m_savedMessage.isEmpty() && statusBar()->currentMessage() == m_savedMessage)
        statusBar()->clearMessage();
}

// Reads the key settings from the XML the action would save, since the window knows no parameter
// by type. Text that cannot be parsed gives a default KeyState.
EditWindow::KeyState EditWindow::currentKey() const {
    KeyState key;
    QString error;
    const XMLNode node = XMLNode::parseString(savedText(m_action), &error);
    if (node.isEmpty()) return key;
    key.inFile = xmltoi(node.getAttribute("keyStorage"), 0) == 0;
    key.fileName = node.getAttribute("fileNameKey");
    key.text = node.getAttribute("stringKey");
    // Read as a run reads it.
    QByteArray bytes;
    // keyStorage 0 takes the key from a file, another value from text. A file that is unnamed or
    // cannot be opened leaves bytes empty, and so the check value too.
    if (key.inFile) {
        QFile file(m_action->expandFile(key.fileName));
        if (!key.fileName.isEmpty() && file.open(QIODevice::ReadOnly)) bytes = file.read(kKeyBytes);
    } else {
        bytes = QByteArray::fromBase64(m_action->expandString(key.text).toLatin1());
    }
    key.checkValue = checkValueOf(bytes);
    return key;
}

void EditWindow::keyDialogClosed() {
    // The panel has stored what the dialog handed back, if anything.
    refreshModified();
    const KeyState now = currentKey();
    // Equal states mean that the click changed no key, as when the dialog is cancelled; the status
    // bar then keeps its message.
    if (now == m_keyBeforeDialog) return;
    QString message;
    if (now.inFile) {
        message = now.checkValue.isEmpty() ? tr("New key file %1").arg(now.fileName)
                                           : tr("New key file %1, check value %2").arg(now.fileName, now.checkValue);
        // Relies on refreshModified() above. A new file under the name already saved leaves the
        // action's text as it was, and then there is nothing to save.
        if (isWindowModified()) message += tr("; save the action to use it");
    } else {
        message = now.checkValue.isEmpty()
                      ? tr("New key created; save the action to keep it")
                      : tr("New key created, check value %1; save the action to keep it").arg(now.checkValue);
    }
    statusBar()->showMessage(message);
}

// Returns false after reporting the error if the file cannot be written. m_savedText and the
// modified mark are then left alone, so the edits still count as unsaved.
bool EditWindow::save() {
    // A half-typed field counts as typed.
    if (m_panel) m_panel->commitEdits();
    const QString text = savedText(m_action);
    QString error;
    if (!writeActionFile(m_path, text, &error)) {
        m_reportError(this, error);
        return false;
    }
    // The very text that was written becomes the new baseline.
    m_savedText = text;
    setWindowModified(false);
    m_savedMessage = tr("Saved %1").arg(QFileInfo(m_path).fileName());
    statusBar()->showMessage(m_savedMessage);
    return true;
}

void EditWindow::closeEvent(QCloseEvent* event) {
    if (m_panel) m_panel->commitEdits();
    // Compares afresh after the pending edits are committed, so the decision does not rest on a
    // change having been announced.
    refreshModified();
    if (!isWindowModified()) {
        event->accept();
        return;
    }
    switch (m_closePrompt(this)) {
    case QMessageBox::Save:
        // A failed save keeps the window open; closing would lose the edits that could not be
        // written.
        if (save())
            event->accept();
        else
            event->ignore();
        break;
    case QMessageBox::Discard:
        event->accept();
        break;
    default:
        event->ignore();
        break;
    }
}

void EditWindow::setExpertMode(bool on) {
    // The mode must be set before the panel is told, because the panel reads it from MainUI.
    MainUI::setUserMode(on ? 1 : 0);
    if (m_panel) m_panel->userModeChanged();
}

// Writes one picture of the window for each tab, or a single one without tabs: the prefix "shot"
// gives shot-1.png, shot-2.png and so on. It stops at the first failure, with the earlier files
// still listed in written, which may be null; error may not.
bool EditWindow::saveScreenshots(const QString& prefix, QStringList* written, QString* error) {
    QTabWidget* tabs = m_panel ? m_panel->findChild<QTabWidget*>() : nullptr;
    const int pages = tabs ? tabs->count() : 1;
    const int shown = tabs ? tabs->currentIndex() : 0;
    // Pictures show the panel at its narrowest, where crowding would show.
    if (m_panel && m_panel->minimumWidth() > 0) resize(m_panel->minimumWidth(), sizeHint().height());
    bool ok = true;
    for (int i = 0; i < pages && ok; ++i) {
        if (tabs) tabs->setCurrentIndex(i);
        // Lets the resize and the tab change take effect before the window is grabbed.
        QApplication::processEvents();
        const QString file = QStringLiteral("%1-%2.png").arg(prefix).arg(i + 1);
        if (grab().save(file, "PNG")) {
            if (written) written->append(file);
        } else {
            *error = tr("%1: cannot write the picture").arg(file);
            ok = false;
        }
    }
    // The user's tab comes back after a failure too.
    if (tabs) tabs->setCurrentIndex(shown);
    return ok;
}

// Gives the column names of the table's first record. An empty first line succeeds with no
// columns; a failure returns false with error set.
bool EditWindow::readCsvHeader(const QString& path, QStringList* columns, QString* error) {
    columns->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("%1: cannot open the table: %2").arg(path, file.errorString());
        return false;
    }
    // Read only as far as the end of the first record.
    QByteArray bytes;
    // Kept across chunks, since a quoted name may hold line ends and may span two reads. A doubled
    // quote flips it twice and so changes nothing.
    bool inQuotes = false;
    bool complete = false;
    while (!complete && !file.atEnd()) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) break;
        for (int i = 0; i < chunk.size(); ++i) {
            const char c = chunk[i];
            if (c == '"') inQuotes = !inQuotes;
            if (!inQuotes && c == '\n') {
                bytes.append(chunk.constData(), i);
                complete = true;
                break;
            }
        }
        if (!complete) bytes.append(chunk);
    }
    // A failed read also ends the loop above, and would otherwise pass for a short header.
    if (file.error() != QFileDevice::NoError) {
        *error = tr("%1: cannot read the table: %2").arg(path, file.errorString());
        return false;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    if (bytes.endsWith('\r')) bytes.chop(1);
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        *error = tr("%1: the first line is not UTF-8 text").arg(path);
        return false;
    }
    if (text.isEmpty()) return true;

    QString field;
    // Splits the record at commas outside quotes. For example, "a ""b""",c gives the two names a
    // "b" and c: the first quote opens the field, each doubled one adds a single quote, and the
    // one before the comma closes it.
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c != QLatin1Char('"'))
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += text[++i];
            else
                quoted = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            columns->append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (quoted) {
        *error = tr("%1: the first line has a quote that is never closed").arg(path);
        columns->clear();
        return false;
    }
    // No comma follows the last field, so it is added here; "a," therefore gives a and an empty
    // name.
    columns->append(field);
    return true;
}
