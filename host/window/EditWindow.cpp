#include "host/window/EditWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <algorithm>

#include "contract/KeyMaterial.h"
#include "contract/NewAction.h"
#include "host/csv/TableColumns.h"
#include "host/platform/ActionItem.h"
#include "host/platform/MainUI.h"
#include "host/platform/UpdateClassWidget.h"
#include "host/run/ActionFile.h"
#include "host/run/ActionSnapshot.h"
#include "host/run/RunFiles.h"
#include "host/window/PreviewPane.h"
#include "host/window/RunDialog.h"

namespace {

QMessageBox::StandardButton askToSave(QWidget* window) {
    return QMessageBox::question(window, EditWindow::tr("Unsaved changes"),
                                 EditWindow::tr("The action has unsaved changes. Save them?"),
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
}

void showError(QWidget* window, const QString& message) {
    QMessageBox::critical(window, EditWindow::tr("Cannot save"), message);
}

QString openTableFile(QWidget* window) {
    return QFileDialog::getOpenFileName(window, EditWindow::tr("Open table"), QString(),
                                        EditWindow::tr("CSV tables (*.csv *.csv.gz *.csv.zst *.tsv);;All files (*)"));
}

// A window widened to show a table's columns goes no wider.
constexpr int kWidestFit = 1280;

// How long a picture waits for the preview it shows.
constexpr int kPreviewWaitMs = 20000;

// Where the size of the last window closed is kept.
QSettings windowSettings() {
    return QSettings(QStringLiteral("pelorium"), QStringLiteral("edit"));
}
const char kSizeKey[] = "window/size";

// The button that runs the key dialog, by the object name the panel's form
// gives it: a panel has no way of its own to say that it made a key.
const char kKeyButton[] = "pbCreateKey";

} // namespace

EditWindow::EditWindow(ActionItem* action, const QString& path, QWidget* parent)
    : QMainWindow(parent), m_action(action), m_path(path), m_closePrompt(askToSave), m_reportError(showError),
      m_chooseTable(openTableFile) {
    setObjectName(QStringLiteral("EditWindow"));
    setWindowTitle(tr("%1[*] - Pelorium").arg(QFileInfo(path).fileName()));

    // Expert mode is on by default; the panel reads it while it is built.
    MainUI::setUserMode(1);

    addMenus();
    setCentralWidget(panelAndPreview(action));
    addRunStatus();
    restoreSize();

    m_savedText = savedText(m_action);
    const contract::Parameters p = parametersOf(m_action);
    m_savedKeyReference = keyReference(p);
    if (!QFileInfo::exists(path)) statusBar()->showMessage(tr("New file, written on the first save"));
    else if (m_action->parameterValues().contains(QStringLiteral("keyCheck")))
        showKeyCheckNote(p); // said now rather than at the next run
    showPrefixWarning(p);

    UpdateClassWidget::setPropertiesChangedHandler([this](UpdateClassWidget*) { refreshModified(); });
    if (m_panel) watchPanel();
}

EditWindow::~EditWindow() {
    UpdateClassWidget::setPropertiesChangedHandler(UpdateClassWidget::ChangeHandler());
    if (MainUI::editedGraph() == &m_graph) MainUI::setEditedGraph(nullptr);
    // A run on the table ends (cancelled) before the preview's runner goes:
    // watched runs take turns.
    delete m_runDialog;
    m_runDialog = nullptr;
}

void EditWindow::addMenus() {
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
    m_expertMode->setChecked(true);
    m_expertMode->setToolTip(tr("Expert mode lets you change every parameter"));
    connect(m_expertMode, &QAction::toggled, this, &EditWindow::setExpertMode);

    m_openTable = new QAction(tr("&Open table..."), this);
    m_openTable->setObjectName(QStringLiteral("actionOpenTable"));
    m_openTable->setShortcut(QKeySequence::Open);
    connect(m_openTable, &QAction::triggered, this, &EditWindow::chooseTable);
    m_runTable = new QAction(tr("&Run on table..."), this);
    m_runTable->setObjectName(QStringLiteral("actionRunTable"));
    m_runTable->setEnabled(false);
    connect(m_runTable, &QAction::triggered, this, &EditWindow::showRunDialog);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(m_save);
    file->addAction(m_openTable);
    file->addSeparator();
    file->addAction(close);
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_expertMode);
    QMenu* run = menuBar()->addMenu(tr("&Run"));
    run->addAction(m_runTable);
    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("toolBar"));
    tools->setMovable(false);
    tools->addAction(m_save);
    tools->addAction(m_expertMode);
}

QWidget* EditWindow::panelAndPreview(ActionItem* action) {
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("splitter"));
    split->setChildrenCollapsible(false);
    m_panel = action->createEditor(split);
    if (m_panel) {
        split->addWidget(m_panel);
    } else {
        auto* none = new QLabel(tr("This action has no parameters to edit."), split);
        none->setMargin(12);
        split->addWidget(none);
    }
    m_preview = new PreviewPane(action, usableCpus(), split);
    m_preview->hide();
    connect(m_preview, &PreviewPane::updated, this, &EditWindow::fitToPreview);
    split->addWidget(m_preview);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    return split;
}

void EditWindow::addRunStatus() {
    m_runStatus = new QLabel(this);
    m_runStatus->setObjectName(QStringLiteral("runStatus"));
    m_runStatus->hide();
    statusBar()->addPermanentWidget(m_runStatus);
}

void EditWindow::restoreSize() {
    const QSize remembered = windowSettings().value(QLatin1String(kSizeKey)).toSize();
    if (remembered.isValid()) {
        resize(remembered);
        m_sizeRemembered = true;
    }
}

void EditWindow::watchPanel() {
    // A button may change a parameter without propertiesChanged() (the
    // Encrypt panel's key storage switch does): the window looks after every
    // click. The panel bound its own handlers while it was built, so these run
    // after them, once the parameter has changed.
    for (QAbstractButton* button : m_panel->findChildren<QAbstractButton*>())
        connect(button, &QAbstractButton::clicked, this, &EditWindow::refreshModified);
    // A click on the key button runs the key dialog: remember the key it may
    // replace when the button goes down, and look again when the click is over.
    if (auto* button = m_panel->findChild<QAbstractButton*>(QLatin1String(kKeyButton))) {
        connect(button, &QAbstractButton::pressed, this, [this] { m_keyBeforeDialog = currentKey(parametersOf(m_action)); });
        connect(button, &QAbstractButton::clicked, this, &EditWindow::keyDialogClosed);
    }
}

void EditWindow::showKeyCheckNote(const contract::Parameters& p) {
    const KnownKey known = knownKey(p, *globalParametersOf(m_action));
    if (!known.key || known.checkValue.isEmpty() || contract::checkValueOf(p.keyCheck).isEmpty()) return;
    const KeyVerdict verdict = judgeRunKey(p, *known.key);
    if (!verdict.refusal.isEmpty())
        statusBar()->showMessage(tr("The key's check value is %1, the action expects %2: this is not the key the action "
                                    "was made with")
                                     .arg(known.checkValue, contract::checkValueOf(p.keyCheck)));
    else if (contract::compareCheckValue(p.cipherTraits(), known.key->bytes, p.keyCheck) == contract::CheckMatch::Earlier)
        statusBar()->showMessage(tr("The action's check value is an earlier version's, which covers half of the key: "
                                    "Save stores the key's check value %1")
                                     .arg(known.checkValue));
}

void EditWindow::showPrefixWarning(const contract::Parameters& p) {
    const QString warning = p.jobIsToEncrypt && p.extractPrefix
                                ? contract::prefixWarning(p.cipherTraits(), p.prefixLength)
                                : QString();
    // Once when it comes, not at every change after.
    if (!warning.isEmpty() && warning != m_prefixWarning) statusBar()->showMessage(tr("Warning: %1").arg(warning));
    m_prefixWarning = warning;
}

void EditWindow::refreshModified() {
    // Every change of a parameter comes here: the preview follows it.
    if (m_preview) m_preview->parametersChanged();
    showPrefixWarning(parametersOf(m_action));
    setWindowModified(savedText(m_action) != m_savedText);
    // "Saved" must not stand beside a title that says otherwise.
    if (isWindowModified() && !m_savedMessage.isEmpty() && statusBar()->currentMessage() == m_savedMessage)
        statusBar()->clearMessage();
}

EditWindow::KeyState EditWindow::currentKey(const contract::Parameters& p) const {
    KeyState key;
    key.inFile = p.keyInFile();
    key.fileName = p.fileNameKey;
    key.text = key.inFile ? QString() : p.stringKey; // what a run reads of it
    // Read as a run reads it; a key that a run would refuse has no check value.
    key.checkValue = knownKey(p, *globalParametersOf(m_action)).checkValue;
    return key;
}

EditWindow::KeyState EditWindow::keyReference(const contract::Parameters& p) {
    KeyState key;
    key.inFile = p.keyInFile();
    if (key.inFile)
        key.fileName = p.fileNameKey;
    else
        key.text = p.stringKey;
    return key;
}

void EditWindow::storeKeyCheck(const contract::Parameters& p) {
    const KnownKey known = knownKey(p, *globalParametersOf(m_action));
    const QString value = known.unsetVariables.isEmpty() ? known.checkValue : QString();
    // A value stored for the same key stays: the action was made with that
    // key, whatever the key file holds now (a run then says so). One an
    // earlier version made of this key gives way to its value now.
    const bool earlier = known.key && !value.isEmpty() &&
                         contract::compareCheckValue(p.cipherTraits(), known.key->bytes, p.keyCheck) ==
                             contract::CheckMatch::Earlier;
    if (keyReference(p) == m_savedKeyReference && !p.keyCheck.isEmpty() && !earlier) return;
    if (value != p.keyCheck) m_action->setParameterValues({{QStringLiteral("keyCheck"), value}});
}

QString EditWindow::keyRefusal(const contract::Parameters& p) const {
    // Another cipher's key would be used with this one (a DES action keyed
    // with the first 8 bytes of an AES-SIV key), or not at all.
    const QString path = keyFilePath(p, *globalParametersOf(m_action));
    contract::NewActionProblem problem;
    if (path.isEmpty() || contract::checkKeyFile(path, p.cipherTraits(), &problem) || !problem.other) return QString();
    return tr("%1: the key file %2 holds %3")
        .arg(m_path, p.fileNameKey, contract::newKeyProblem(*problem.cipher, problem.keyBytes, "choose {name} as the cipher"));
}

void EditWindow::keyDialogClosed() {
    // The panel has stored what the dialog handed back, if anything.
    refreshModified();
    const contract::Parameters p = parametersOf(m_action);
    const KeyState now = currentKey(p);
    if (now == m_keyBeforeDialog) return;
    // The action now keys its runs with this key (the same file may hold a
    // new one): its check value goes with it.
    if (p.keyCheck != now.checkValue) {
        m_action->setParameterValues({{QStringLiteral("keyCheck"), now.checkValue}});
        refreshModified();
    }
    QString message;
    if (now.inFile) {
        message = now.checkValue.isEmpty() ? tr("New key file %1").arg(now.fileName)
                                           : tr("New key file %1, check value %2").arg(now.fileName, now.checkValue);
        if (isWindowModified()) message += tr("; save the action to use it");
    } else {
        message = now.checkValue.isEmpty()
                      ? tr("New key created; save the action to keep it")
                      : tr("New key created, check value %1; save the action to keep it").arg(now.checkValue);
    }
    statusBar()->showMessage(message);
}

bool EditWindow::save() {
    // A half-typed field counts as typed.
    if (m_panel) m_panel->commitEdits();
    const contract::Parameters p = parametersOf(m_action);
    const QString refused = keyRefusal(p);
    if (!refused.isEmpty()) {
        m_reportError(this, refused);
        return false;
    }
    storeKeyCheck(p);
    QString error, text;
    if (!writeActionFile(m_path, m_action, &error, &text)) {
        m_reportError(this, error);
        return false;
    }
    m_savedText = text;
    m_savedKeyReference = keyReference(p);
    setWindowModified(false);
    m_savedMessage = tr("Saved %1").arg(QFileInfo(m_path).fileName());
    statusBar()->showMessage(m_savedMessage);
    // Save may have stored the key's check value: the preview shows what the
    // saved action does.
    if (m_preview) m_preview->parametersChanged();
    return true;
}

void EditWindow::closeEvent(QCloseEvent* event) {
    if (m_panel) m_panel->commitEdits();
    refreshModified();
    bool closes = !isWindowModified();
    if (!closes) {
        switch (m_closePrompt(this)) {
        case QMessageBox::Save: closes = save(); break;
        case QMessageBox::Discard: closes = true; break;
        default: break;
        }
    }
    event->setAccepted(closes);
    // The next window opens at the size the user gave this one.
    if (closes) windowSettings().setValue(QLatin1String(kSizeKey), size());
}

void EditWindow::setExpertMode(bool on) {
    MainUI::setUserMode(on ? 1 : 0);
    if (m_panel) m_panel->userModeChanged();
}

bool EditWindow::saveScreenshots(const QString& prefix, QStringList* written, QString* error) {
    const bool withPreview = m_preview->hasTable();
    // The pages as they stand without a table.
    m_preview->hide();
    if (layout()) layout()->activate();
    bool ok = savePagePictures(prefix, written, error);
    if (withPreview) m_preview->show();
    if (ok && withPreview) ok = savePreviewPicture(prefix, written, error);
    return ok;
}

bool EditWindow::savePagePictures(const QString& prefix, QStringList* written, QString* error) {
    QTabWidget* tabs = m_panel ? m_panel->findChild<QTabWidget*>() : nullptr;
    const int pages = tabs ? tabs->count() : 1;
    const int shown = tabs ? tabs->currentIndex() : 0;
    // Pictures show the panel at its narrowest, where crowding would show.
    if (m_panel && m_panel->minimumWidth() > 0) resize(m_panel->minimumWidth(), sizeHint().height());
    bool ok = true;
    for (int i = 0; i < pages && ok; ++i) {
        if (tabs) tabs->setCurrentIndex(i);
        QApplication::processEvents();
        const QString file = QStringLiteral("%1-%2.png").arg(prefix).arg(i + 1);
        if (grab().save(file, "PNG")) {
            if (written) written->append(file);
        } else {
            *error = tr("%1: cannot write the picture").arg(file);
            ok = false;
        }
    }
    if (tabs) tabs->setCurrentIndex(shown);
    return ok;
}

bool EditWindow::savePreviewPicture(const QString& prefix, QStringList* written, QString* error) {
    // As a new window opens, whatever size the user gave the last one.
    resize(m_tableFit);
    m_preview->setView(PreviewModel::View::SideBySide);
    m_preview->refresh();
    QElapsedTimer waited;
    waited.start();
    while ((m_preview->busy() || !m_preview->shown()) && waited.elapsed() < kPreviewWaitMs)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    m_fitPending = true;
    fitToPreview();
    QApplication::processEvents();
    const QString file = QStringLiteral("%1-preview.png").arg(prefix);
    if (!grab().save(file, "PNG")) {
        *error = tr("%1: cannot write the picture").arg(file);
        return false;
    }
    if (written) written->append(file);
    return true;
}

bool EditWindow::openTable(const TableChoice& chosen, QString* error) {
    // Opening a FIFO would wait for its writer, the window with it.
    const QFileInfo file(chosen.path);
    if (file.exists() && !file.isFile()) {
        *error = notRegularTable(chosen.path);
        return false;
    }
    QStringList columns;
    if (!readTableColumns(chosen.path, chosen.delimiter, &columns, error)) return false;
    // Named as it is wherever the working folder goes: the output beside it too.
    TableChoice table = chosen;
    table.path = QFileInfo(chosen.path).absoluteFilePath();
    m_graph.inputColumns = columns;
    m_graph.inputDescription = QFileInfo(table.path).fileName();
    MainUI::setEditedGraph(&m_graph);
    m_preview->setTable(table);
    m_preview->show();
    fitToContents();
    m_runTable->setEnabled(true);
    if (m_runDialog) m_runDialog->setTable(table);
    return true;
}

QSize EditWindow::fittingSize() const {
    if (centralWidget()->layout()) centralWidget()->layout()->activate();
    return sizeHint();
}

void EditWindow::fitToContents() {
    m_tableFit = fittingSize();
    if (m_sizeRemembered) return;
    // Never resized yet: the size Qt gives a window before it is shown counts for nothing.
    const QSize now = testAttribute(Qt::WA_Resized) ? size() : QSize(0, 0);
    resize(now.expandedTo(m_tableFit));
    m_fitPending = true;
}

void EditWindow::fitToPreview() {
    if (!m_fitPending || !isVisible()) return;
    m_fitPending = false;
    // What the hints could not know: the banner's lines, the style's rows,
    // the table's columns (as far as a window of kWidestFit goes).
    const QSize missing = m_preview->missingSize();
    const int panel = m_panel ? std::max(0, m_panel->sizeHint().height() - m_panel->height()) : 0;
    resize(width() + std::min(missing.width(), std::max(0, kWidestFit - width())), height() + missing.height() + panel);
}

void EditWindow::chooseTable() {
    const QString path = m_chooseTable(this);
    if (path.isEmpty()) return;
    // Read as the table open before it was, or as a run reads it by default.
    TableChoice table = m_preview->hasTable() ? m_preview->table() : TableChoice();
    table.path = path;
    QString error;
    if (!openTable(table, &error)) m_reportError(this, error);
}

RunDialog* EditWindow::runDialog() {
    if (!m_runDialog) {
        ActionItem* action = m_action;
        UpdateClassWidget* panel = m_panel;
        m_runDialog = new RunDialog(
            [action, panel] {
                // A half-typed field counts as typed.
                if (panel) panel->commitEdits();
                return ActionSnapshot::of(action);
            },
            m_path, m_preview->table(), usableCpus(), this);
        watchRuns(m_runDialog);
    }
    return m_runDialog;
}

void EditWindow::watchRuns(RunDialog* dialog) {
    // A run goes on in the background: the window says so while it does.
    auto show = [this, dialog] {
        const QString progress = dialog->progressText();
        m_runStatus->setText(progress.isEmpty()
                                 ? tr("Run on table: starting on %1...").arg(QFileInfo(dialog->table().path).fileName())
                                 : tr("Run on table: %1").arg(progress));
        m_runStatus->show();
    };
    connect(dialog, &RunDialog::started, this, show);
    connect(dialog, &RunDialog::progressed, this, show);
    connect(dialog, &RunDialog::finished, this, [this, dialog] {
        m_runStatus->hide();
        statusBar()->showMessage(tr("Run on table: %1").arg(dialog->resultText()));
    });
}

void EditWindow::showRunDialog() {
    if (!m_preview->hasTable()) return;
    RunDialog* dialog = runDialog();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
