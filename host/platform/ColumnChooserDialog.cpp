#include "host/platform/ColumnChooserDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "host/platform/MainUI.h"
#include "host/platform/PeloriumGraph.h"

namespace {

const int kNameRole = Qt::UserRole;

QListWidgetItem* addColumn(QListWidget* list, const QString& name, bool checked, bool missing) {
    auto* item = new QListWidgetItem(list);
    item->setData(kNameRole, name);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (missing) {
        item->setText(ColumnChooserDialog::tr("%1 (missing)").arg(name));
        item->setToolTip(ColumnChooserDialog::tr("The input table has no column of this name."));
        item->setForeground(list->palette().brush(QPalette::Disabled, QPalette::Text));
    } else {
        item->setText(name);
    }
    return item;
}

} // namespace

ColumnChooserDialog::ColumnChooserDialog(QWidget* parent, const PeloriumGraph* graph, const QStringList& current)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ColumnChooserDialog"));
    setWindowTitle(tr("Choose Columns"));
    buildForm();
    describeTable(graph);
    listColumns(graph, current);
    connectForm();
    updateButtons();
}

void ColumnChooserDialog::buildForm() {
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("labelNote"));
    m_note->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("columnList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_up = new QPushButton(tr("Move up"), this);
    m_up->setObjectName(QStringLiteral("pbMoveUp"));
    m_down = new QPushButton(tr("Move down"), this);
    m_down->setObjectName(QStringLiteral("pbMoveDown"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("leColumnName"));
    m_name->setPlaceholderText(tr("Column name"));
    m_name->installEventFilter(this);
    m_add = new QPushButton(tr("Add"), this);
    m_add->setObjectName(QStringLiteral("pbAddColumn"));
    m_add->setAutoDefault(false);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_note, 0, 0, 1, 2);
    layout->addWidget(m_list, 1, 0, 3, 1);
    layout->addWidget(m_up, 1, 1);
    layout->addWidget(m_down, 2, 1);
    layout->setRowStretch(3, 1);
    layout->addWidget(m_name, 4, 0);
    layout->addWidget(m_add, 4, 1);
    layout->addWidget(m_buttons, 5, 0, 1, 2);
}

void ColumnChooserDialog::describeTable(const PeloriumGraph* graph) {
    m_hasColumns = graph && !graph->inputColumns.isEmpty();
    if (!graph) {
        m_note->setText(tr("No input table is known: type the name of a column to process and add it. "
                           "Started with --input TABLE.csv, pelorium edit offers the table's columns."));
    } else if (!m_hasColumns) {
        m_note->setText(tr("The input table %1 has no columns: type the name of a column to process and add it.")
                            .arg(graph->inputDescription));
    } else {
        const QString source = graph->inputDescription.isEmpty() ? tr("the input table") : graph->inputDescription;
        m_note->setText(tr("Check the columns of %1 to process, and put them in order.").arg(source));
        m_tableColumns = QSet<QString>(graph->inputColumns.begin(), graph->inputColumns.end());
    }
}

void ColumnChooserDialog::listColumns(const PeloriumGraph* graph, const QStringList& current) {
    // Without a table there is nothing a name could be missing from.
    for (const QString& name : current) {
        QListWidgetItem* item = addColumn(m_list, name, true, m_hasColumns && !m_tableColumns.contains(name));
        if (!m_items.contains(name)) m_items.insert(name, item);
    }
    if (graph)
        for (const QString& name : graph->inputColumns)
            if (!m_items.contains(name)) m_items.insert(name, addColumn(m_list, name, false, false));
    if (m_list->count() > 0) m_list->setCurrentRow(0);
    if (!m_hasColumns) m_name->setFocus();
}

void ColumnChooserDialog::connectForm() {
    connect(m_up, &QPushButton::clicked, this, &ColumnChooserDialog::moveUp);
    connect(m_down, &QPushButton::clicked, this, &ColumnChooserDialog::moveDown);
    connect(m_add, &QPushButton::clicked, this, &ColumnChooserDialog::addTypedColumn);
    connect(m_name, &QLineEdit::textChanged, this, &ColumnChooserDialog::updateButtons);
    connect(m_list, &QListWidget::currentRowChanged, this, &ColumnChooserDialog::updateButtons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QStringList ColumnChooserDialog::chosenColumns() const {
    QStringList chosen;
    for (int i = 0; i < m_list->count(); ++i) {
        const QListWidgetItem* item = m_list->item(i);
        if (item->checkState() == Qt::Checked) chosen.append(item->data(kNameRole).toString());
    }
    return chosen;
}

void ColumnChooserDialog::moveUp() {
    moveCurrent(-1);
}

void ColumnChooserDialog::moveDown() {
    moveCurrent(1);
}

void ColumnChooserDialog::moveCurrent(int step) {
    const int row = m_list->currentRow();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= m_list->count()) return;
    QListWidgetItem* item = m_list->takeItem(row);
    m_list->insertItem(target, item);
    m_list->setCurrentRow(target);
}

void ColumnChooserDialog::addTypedColumn() {
    const QString name = m_name->text();
    if (name.trimmed().isEmpty()) return;
    QListWidgetItem* item = m_items.value(name);
    if (!item) {
        item = addColumn(m_list, name, true, m_hasColumns && !m_tableColumns.contains(name));
        m_items.insert(name, item);
    }
    item->setCheckState(Qt::Checked);
    m_list->setCurrentItem(item);
    m_name->clear();
}

bool ColumnChooserDialog::eventFilter(QObject* watched, QEvent* event) {
    // Return in the name field adds the name; it must not also close the
    // dialog through its default button.
    if (watched == m_name && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_name->text().trimmed().isEmpty()) {
            addTypedColumn();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ColumnChooserDialog::updateButtons() {
    const int row = m_list->currentRow();
    m_up->setEnabled(row > 0);
    m_down->setEnabled(row >= 0 && row + 1 < m_list->count());
    m_add->setEnabled(!m_name->text().trimmed().isEmpty());
}

QStringList MainUI::selectColumn(QWidget* parent, PeloriumGraph* graph, QStringList current, int, ActionItem*,
                                 bool* confirmed, PinOutMetaData*) {
    if (confirmed) *confirmed = false;
    ColumnChooserDialog dialog(parent, graph, current);
    if (dialog.exec() != QDialog::Accepted) return current;
    if (confirmed) *confirmed = true;
    return dialog.chosenColumns();
}
