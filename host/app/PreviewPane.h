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

#include "PreviewModel.h"
#include "PreviewRunner.h"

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

public slots:
    // A parameter changed: the preview runs again after the pause.
    void parametersChanged();
    // Runs it now, without the pause.
    void refresh();
    void setView(PreviewModel::View view);

signals:
    // A result is shown.
    void updated();

private:
    QLayout* viewButtons();
    void showResult(std::shared_ptr<const PreviewResult> result);
    void showBanner(const QString& text, bool error);
    void showStatus();
    void selectRow(qint64 row);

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
    std::unique_ptr<PreviewRunner> m_runner;
};
