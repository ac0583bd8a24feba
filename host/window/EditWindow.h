// The window of `pelorium edit`: one action's parameter panel, saved to its
// action file. It knows actions only as ActionItem and panels only as
// UpdateClassWidget.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

#include "contract/Parameters.h"
#include "host/platform/PeloriumGraph.h"
#include "host/window/TableChoice.h"

class ActionItem;
class PreviewPane;
class QAction;
class QLabel;
class RunDialog;
class UpdateClassWidget;

class EditWindow : public QMainWindow {
    Q_OBJECT

public:
    // action is borrowed and must outlive the window; path is the action
    // file, created on the first save when it does not exist yet.
    EditWindow(ActionItem* action, const QString& path, QWidget* parent = nullptr);
    ~EditWindow() override;

    UpdateClassWidget* panel() const { return m_panel; }
    QAction* expertModeAction() const { return m_expertMode; }
    QAction* saveAction() const { return m_save; }
    QAction* runTableAction() const { return m_runTable; }
    // The preview under the panel, shown once a table is open.
    PreviewPane* preview() const { return m_preview; }
    // Run > Run on table..., made the first time it is asked for.
    RunDialog* runDialog();
    // In the status bar while a run on the table goes on.
    QLabel* runStatus() const { return m_runStatus; }

    // Opens the table the preview shows, the column chooser offers and Run
    // on table runs; false with *error (the table's header cannot be read).
    bool openTable(const TableChoice& table, QString* error);

    // Writes the action to its file; on failure reports why and returns false.
    bool save();

    // Asked when the window closes with unsaved changes: Save, Discard or
    // Cancel. A message box unless replaced.
    typedef std::function<QMessageBox::StandardButton(QWidget* window)> ClosePrompt;
    void setClosePrompt(ClosePrompt prompt) { m_closePrompt = std::move(prompt); }
    // Shows an error to the user. A message box unless replaced.
    typedef std::function<void(QWidget* window, const QString& message)> ErrorReporter;
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }
    // Asks for a table to open (File > Open table...). A file dialog unless
    // replaced.
    typedef std::function<QString(QWidget* window)> TableChooser;
    void setTableChooser(TableChooser chooser) { m_chooseTable = std::move(chooser); }

    // Grabs each page of the panel (each tab of its tab widget, or the
    // panel as a whole) into PREFIX-1.png, PREFIX-2.png, ..., with the
    // window at the panel's minimum width; with a table open, then the
    // window with its preview into PREFIX-preview.png.
    bool saveScreenshots(const QString& prefix, QStringList* written, QString* error);

public slots:
    // Marks the window modified when what save writes now differs from what
    // was saved last.
    void refreshModified();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void setExpertMode(bool on);
    void keyDialogClosed();
    void chooseTable();
    void showRunDialog();

private:
    // The action's key as its saved text names it, with the key's check
    // value when the key can be read.
    struct KeyState {
        bool inFile = true;
        QString fileName, text, checkValue;
        bool operator==(const KeyState& o) const {
            return inFile == o.inFile && fileName == o.fileName && text == o.text && checkValue == o.checkValue;
        }
    };
    void addMenus();
    // The panel on top as it is; the preview below it once a table is open.
    QWidget* panelAndPreview(ActionItem* action);
    // The status bar's note of a run on the table.
    void addRunStatus();
    // The size the user gave the last window closed, if any.
    void restoreSize();
    // Each of these is given the action's parameters as they stand
    // (parametersOf): the panel changes them under the window.
    KeyState currentKey(const contract::Parameters& p) const;
    // Where the key comes from, as the saved file names it (no check value).
    static KeyState keyReference(const contract::Parameters& p);
    // Before a save: the check value of the key, when it can be read and the
    // action stores none for this key yet; none when the key changed to one
    // that cannot be read now.
    void storeKeyCheck(const contract::Parameters& p);
    // Why Save refuses the key the action names (another cipher's), or empty.
    QString keyRefusal(const contract::Parameters& p) const;
    // In the status bar: a stored check value that is not the key's, or an
    // earlier version's; clear text beside a cipher that keeps values secret.
    void showKeyCheckNote(const contract::Parameters& p);
    void showPrefixWarning(const contract::Parameters& p);
    // Connects to the panel's buttons whose changes it does not announce, and
    // to the button of the key dialog.
    void watchPanel();
    void watchRuns(RunDialog* dialog);
    // The window grown to show what it holds, unless it took the size the
    // user gave the last one: from size hints when a table opens, then as
    // laid out, once its preview shows.
    void fitToContents();
    void fitToPreview();
    // The size that shows the panel whole and, with a table open, the
    // preview with at least ten rows, as far as size hints tell.
    QSize fittingSize() const;
    // The pictures of the panel's pages, and of the window with its preview.
    bool savePagePictures(const QString& prefix, QStringList* written, QString* error);
    bool savePreviewPicture(const QString& prefix, QStringList* written, QString* error);

    ActionItem* m_action;
    QString m_path;
    UpdateClassWidget* m_panel = nullptr;
    QAction* m_save = nullptr;
    QAction* m_expertMode = nullptr;
    QString m_savedText;
    QString m_savedMessage; // the status bar's text after the last save
    QString m_prefixWarning; // shown for the parameters as they stand
    KeyState m_keyBeforeDialog;
    KeyState m_savedKeyReference; // of the file as loaded or last saved
    ClosePrompt m_closePrompt;
    ErrorReporter m_reportError;
    TableChooser m_chooseTable;
    QAction* m_openTable = nullptr;
    QAction* m_runTable = nullptr;
    PeloriumGraph m_graph; // the open table's columns, for the column chooser
    PreviewPane* m_preview = nullptr;
    RunDialog* m_runDialog = nullptr;
    QLabel* m_runStatus = nullptr;
    bool m_sizeRemembered = false;
    bool m_fitPending = false; // to the first preview of a table
    QSize m_tableFit;          // fittingSize() when the table opened
};
