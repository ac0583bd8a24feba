// The preview under the parameter panel: the grid of a table's first rows as
// the action writes them, a banner for an error that stops the run (with the
// host's hints), the action's messages for those rows, and the toggle
// between the input, the output and both. It follows the edited action: a
// change of a parameter runs the preview again after a short pause.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "host/window/PreviewModel.h"
#include "host/window/PreviewRunner.h"

class ActionItem;
class ActionSnapshot;
class QButtonGroup;
class QLabel;
class QLayout;
class QListWidget;
class QTableView;

class PreviewPane : public QWidget {
    Q_OBJECT

public:
    // The pause after the last change before the preview runs again.
    static constexpr int kPauseMs = 250;
    // Rows of the grid the pane's size hint makes room for.
    static constexpr int kShownRows = 10;

    // action is borrowed (the edited one); threads: the run's.
    PreviewPane(ActionItem* action, int threads, QWidget* parent = nullptr);
    ~PreviewPane() override;

    void setTable(const TableChoice& table);
    bool hasTable() const { return !m_runner->table().path.isEmpty(); }
    const TableChoice& table() const { return m_runner->table(); }

    // True while a change waits for its pause or its run.
    bool busy() const { return m_pause.isActive() || m_runner->busy(); }

    PreviewModel* model() const { return m_model; }
    QTableView* grid() const { return m_grid; }
    QLabel* banner() const { return m_banner; }
    QListWidget* messages() const { return m_messages; }
    // The last result shown (null before the first).
    std::shared_ptr<const PreviewResult> shown() const { return m_shown; }
    QLabel* status() const { return m_status; }

    QSize sizeHint() const override;
    // What the grid lacks, as laid out, to show its columns and kShownRows
    // rows whole.
    QSize missingSize() const;

public slots:
    // A parameter changed: the preview runs again after the pause.
    void parametersChanged();
    // Runs it now, without the pause.
    void refresh();
    void setView(PreviewModel::View view);

signals:
    // A result is shown.
    void updated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLayout* viewButtons();
    QTableView* newGrid();
    void showResult(std::shared_ptr<const PreviewResult> result);
    // The output's banner: the error that stops the run, the host's hints;
    // a hint for an action that names no key yet.
    void showOutput(const PreviewResult& result);
    void showBanner(const QString& text, bool error);
    void showStatus();
    // The line above the grid, with a table: what the grid shows.
    QString shownText() const;
    void selectRow(qint64 row);
    // The selected cells as text: a tab between cells, a line a row.
    void copySelection();

    ActionItem* m_action;
    PreviewModel* m_model;
    QLabel* m_status;
    QLabel* m_banner;
    QTableView* m_grid;
    QListWidget* m_messages;
    QButtonGroup* m_views;
    QTimer m_pause;
    std::shared_ptr<const ActionSnapshot> m_requestedCopy; // the copy last run
    quint64 m_requested = 0;
    std::shared_ptr<const PreviewResult> m_shown;
    bool m_stopped = false; // the run of the shown preview stopped
    bool m_noKey = false; // the shown preview's action names no key
    std::unique_ptr<PreviewRunner> m_runner;
};
