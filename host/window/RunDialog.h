// Run > Run on table...: where the output goes (beside the input by
// default) and whether a decryption warning stops the run (--strict), the
// run of the whole table in the background with its progress (rows, MB,
// rate, time left) and Cancel, then what it did: rows written, warnings,
// time, and the messages of the action and the host. The window stays
// usable meanwhile.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "host/run/TableRun.h"
#include "host/window/TableChoice.h"

class ActionSnapshot;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class RunDialog : public QDialog {
    Q_OBJECT

public:
    // makeAction gives the copy of the edited action to run, as it is when
    // the run starts; actionFile: the window's, which no output overwrites.
    RunDialog(std::function<std::shared_ptr<ActionSnapshot>()> makeAction, const QString& actionFile,
              const TableChoice& table, int threads, QWidget* parent = nullptr);
    ~RunDialog() override;

    // The output a run would write when the action encrypts (or decrypts):
    // beside the input, its name marked ("customers.encrypted.csv.gz").
    static QString defaultOutput(const QString& input, bool encrypting);

    void setTable(const TableChoice& table);
    const TableChoice& table() const { return m_table; }
    void setOutput(const QString& path);
    QString output() const;

    // Checks the run as `pelorium run` does, then asks what is to be asked
    // (a table that no column changes, a file to replace), then starts it.
    // True when it started, or was refused (summary() says why); false (and
    // says why) when one goes on, the action cannot be copied or the user
    // said no.
    bool start();
    void cancel();
    bool running() const { return m_run && m_run->running(); }
    const TableRunSummary* summary() const { return m_summary.get(); }
    // The progress of the run that goes on, or what the last one did.
    QString progressText() const;
    QString resultText() const;

    // Asks where to save; a file dialog unless replaced (tests).
    typedef std::function<QString(QWidget*, const QString& caption, const QString& start)> SaveChooser;
    void setSaveChooser(SaveChooser chooser) { m_choose = std::move(chooser); }
    // Asked before a run replaces a file that no file dialog or setOutput()
    // confirmed (the default beside the input, a typed name): true to go on.
    // A message box unless replaced.
    typedef std::function<bool(QWidget*, const QString& path)> ReplacePrompt;
    void setReplacePrompt(ReplacePrompt prompt) { m_confirmReplace = std::move(prompt); }

signals:
    void started();
    // About ten times a second while the run goes on.
    void progressed();
    void finished(const TableRunSummary& summary);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QLayout* outputRow();
    QLayout* buttonRow();
    void browse();
    std::unique_ptr<TableRun> newRun(std::shared_ptr<ActionSnapshot> action);
    // The questions before a run writes: false when the user says no.
    bool confirm(const ActionSnapshot& action);
    // Asked while a run goes on and the dialog is to go: true to cancel it.
    bool askToCancel();
    void showProgress();
    void ended(const TableRunSummary& summary);
    QString resultOf(const TableRunSummary& summary) const;
    void setResult(const QString& text);
    void setRunning(bool running);

    std::function<std::shared_ptr<ActionSnapshot>()> m_makeAction;
    QString m_actionFile;
    TableChoice m_table;
    int m_threads;
    QLineEdit* m_output;
    QPushButton* m_browse;
    QCheckBox* m_strict;
    QPushButton* m_start;
    QPushButton* m_cancel;
    QProgressBar* m_bar;
    QLabel* m_progress;
    QLabel* m_result;
    QListWidget* m_messages;
    QTimer m_tick;
    SaveChooser m_choose;
    ReplacePrompt m_confirmReplace;
    bool m_outputChosen = false; // by the user, not the default
    QString m_replaceConfirmed;  // the output that may be replaced
    std::unique_ptr<TableRun> m_run;
    std::unique_ptr<TableRunSummary> m_summary;
};
