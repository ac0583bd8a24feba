// The host's column chooser: the columns of the edited graph's input table,
// checkable and in an order the user sets.
#pragma once

#include <QDialog>
#include <QStringList>

class PeloriumGraph;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

class ColumnChooserDialog : public QDialog {
    Q_OBJECT

public:
    // The current choice comes first, checked and in its order; the other
    // columns of the table follow unchecked. Names of the current choice
    // that the table lacks stay listed, marked as missing.
    ColumnChooserDialog(QWidget* parent, const PeloriumGraph* graph, const QStringList& current);

    // The checked names, in list order.
    QStringList chosenColumns() const;

    // True when there is a table with columns to pick from.
    bool hasColumns() const { return m_hasColumns; }

private slots:
    void moveUp();
    void moveDown();
    void updateButtons();

private:
    void moveCurrent(int step);

    QLabel* m_note;
    QListWidget* m_list;
    QPushButton* m_up;
    QPushButton* m_down;
    QDialogButtonBox* m_buttons;
    bool m_hasColumns = false;
};
