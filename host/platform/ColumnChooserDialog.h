// The host's column chooser: the columns of the edited graph's input table,
// checkable and in an order the user sets, and names the user types (all
// there is to choose from when no table is known).
#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QStringList>

class PeloriumGraph;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class ColumnChooserDialog : public QDialog {
    Q_OBJECT

public:
    // The current choice comes first, checked and in its order; the other
    // columns of the table follow unchecked. Names of the current choice
    // that the table lacks stay listed, marked as missing. A typed name is
    // checked, and added at the end unless it is listed already.
    ColumnChooserDialog(QWidget* parent, const PeloriumGraph* graph, const QStringList& current);

    // The checked names, in list order.
    QStringList chosenColumns() const;

    // True when there is a table with columns to pick from.
    bool hasColumns() const { return m_hasColumns; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void moveUp();
    void moveDown();
    void addTypedColumn();
    void updateButtons();

private:
    void buildForm();
    void describeTable(const PeloriumGraph* graph);
    void listColumns(const PeloriumGraph* graph, const QStringList& current);
    void connectForm();
    void moveCurrent(int step);

    QLabel* m_note;
    QListWidget* m_list;
    QPushButton* m_up;
    QPushButton* m_down;
    QLineEdit* m_name;
    QPushButton* m_add;
    QDialogButtonBox* m_buttons;
    QSet<QString> m_tableColumns;
    // Each listed name's first item, for a typed name in a long list.
    QHash<QString, QListWidgetItem*> m_items;
    bool m_hasColumns = false;
};
