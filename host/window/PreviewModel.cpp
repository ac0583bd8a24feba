/*
 * Turns one finished preview into grid cells, headers, colours and tool tips. setPreview takes the
 * result and works out the changed columns, the row warnings and the stopping row; layOut then
 * builds m_columns, which maps each grid column to a column of the input or of the written table.
 * data and headerData answer from that map, so whatever alters the preview, the changed set or the
 * view has to lay out again inside a model reset. Cells are read in place from the shared preview,
 * not copied into the model.
 */
#include "host/window/PreviewModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "contract/RunMessages.h"
#include "host/window/MessageList.h"

namespace {

const QColor kChanged(0xe3, 0xef, 0xfd);
const QColor kAdded(0xe4, 0xf5, 0xe4);
const QColor kBefore(0xf1, 0xf1, 0xf1);
const QColor kWarned(0xff, 0xf1, 0xc2);
const QColor kStopped(0xff, 0xd9, 0xd9);
const QColor kQuiet(0x80, 0x80, 0x80);

// A value in a tool tip: whole, in lines a tip can show.
constexpr int kTipLine = 100;
// Cuts each line of the value into pieces of kTipLine characters: a line of 250 becomes 100, 100
// and 50. The test i == 0 lets an empty line through once, so blank lines in the value stay.
QString inTipLines(const QString& value) {
    QStringList lines;
    for (const QString& line : value.split(QLatin1Char('\n')))
        for (int i = 0; i == 0 || i < line.size(); i += kTipLine) lines << line.mid(i, kTipLine);
    return lines.join(QLatin1Char('\n'));
}

// A tip as text, never as the markup a value may look like.
QString asTip(const QString& text) {
    // The escaping turns < and & into entities, and white-space:pre keeps the line breaks that
    // inTipLines put in.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace

PreviewModel::PreviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void PreviewModel::setPreview(std::shared_ptr<const PreviewOutput> preview, const QStringList& changed,
                              qint64 firstRow) {
    // The reset spans the whole update, since a view asking in between could pair new cells with
    // old columns.
    beginResetModel();
    m_preview = std::move(preview);
    m_firstRow = firstRow;
    m_changed.clear();
    m_warnings.clear();
    m_errorRow = -1;
    // By name, in a header that may be very wide: its first column of each.
    const QSet<QString> wanted(changed.begin(), changed.end());
    QSet<QString> found;
    const QStringList& columns = m_preview->input.columns;
    // Ends as soon as all the names are found. For the header a, b, a and the changed name a, only
    // column 0 is marked.
    for (int i = 0; i < columns.size() && found.size() < wanted.size(); ++i)
        if (wanted.contains(columns[i]) && !found.contains(columns[i])) {
            found.insert(columns[i]);
            m_changed.insert(i);
        }
    for (const PreviewMessage& m : m_preview->messages) {
        // A negative row means that the message names no row; it has no place in the grid.
        if (m.record.row < 0) continue;
        const auto kind = static_cast<contract::Message>(m.record.kind);
        const int row = gridRow(m.record.row);
        // A kind that stops the run sets the error row whatever its level, and its text is not
        // added to the row's warnings.
        if (contract::stopsRun(kind)) {
            m_errorRow = row;
        } else if (m.level == contract::kLevelWarning) {
            // Several warnings of one row share an entry, a line each.
            QString& text = m_warnings[row];
            if (!text.isEmpty()) text += QLatin1Char('\n');
            text += messageLine(m.text);
        }
    }
    // Comes last because layOut reads both m_preview and m_changed.
    layOut();
    endResetModel();
}

// Leaves an empty grid, but keeps the chosen view for the next preview.
void PreviewModel::clear() {
    beginResetModel();
    m_preview.reset();
    m_columns.clear();
    m_warnings.clear();
    m_errorRow = -1;
    endResetModel();
}

void PreviewModel::setView(View view) {
    // A reset makes an attached view drop its selection, so choosing the current view again does
    // nothing.
    if (view == m_view) return;
    beginResetModel();
    m_view = view;
    layOut();
    endResetModel();
}

// Rebuilds m_columns from the preview and the view; its callers hold the model reset around it.
void PreviewModel::layOut() {
    m_columns.clear();
    if (!m_preview) return;
    const int inputWidth = m_preview->input.columns.size();
    const int outputWidth = m_preview->written.columns.size();
    auto inputMark = [&](int i) { return m_changed.contains(i) ? Mark::Changed : Mark::Kept; };
    // Nothing written (the run stopped before its first row): the input
    // stands for the output.
    const bool output = m_view != View::Input && outputWidth > 0;
    if (!output) {
        for (int i = 0; i < inputWidth; ++i) m_columns.push_back(Column{true, i, inputMark(i)});
        return;
    }
    // Output columns stand at their input positions, and those past the input's width are the
    // added ones. With 3 input columns, 4 output columns and column 1 changed, side by side gives
    // five: kept 0, before 1, changed 1, kept 2, added 3.
    for (int i = 0; i < outputWidth; ++i) {
        const Mark mark = i < inputWidth ? inputMark(i) : Mark::Added;
        if (m_view == View::SideBySide && mark == Mark::Changed) m_columns.push_back(Column{true, i, Mark::Before});
        m_columns.push_back(Column{false, i, mark});
    }
}

int PreviewModel::writtenRows() const {
    return m_preview ? static_cast<int>(m_preview->written.rows.size()) : 0;
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_preview) return 0;
    const size_t input = m_preview->input.rows.size();
    // The output view ends at the last written row. Side by side keeps all the input rows, so
    // after a stop the later ones still show their input values next to cells not written.
    if (m_view == View::Output && !m_preview->written.columns.isEmpty()) return writtenRows();
    return static_cast<int>(input);
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// Null stands for a cell the table does not have: a row past its end, or a row shorter than the
// header. The pointer leads into m_preview and holds only as long as that preview does.
const PreviewCell* PreviewModel::cellAt(int row, const Column& column) const {
    const PreviewTable& table = column.input ? m_preview->input : m_preview->written;
    if (row < 0 || static_cast<size_t>(row) >= table.rows.size()) return nullptr;
    const std::vector<PreviewCell>& cells = table.rows[static_cast<size_t>(row)];
    return static_cast<size_t>(column.index) < cells.size() ? &cells[static_cast<size_t>(column.index)] : nullptr;
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    if (!m_preview || !index.isValid() || static_cast<size_t>(index.column()) >= m_columns.size()) return QVariant();
    const Column& column = m_columns[static_cast<size_t>(index.column())];
    return cellData(cellAt(index.row(), column), column, index.row(), role);
}

// cell may be null here, so each role that reads it tests it first.
QVariant PreviewModel::cellData(const PreviewCell* cell, const Column& column, int row, int role) const {
    const bool warned = m_warnings.contains(row);
    switch (role) {
    case Qt::DisplayRole:
        if (!cell) return QVariant();
        return cell->missing ? tr("missing") : cell->text;
    case MissingRole: return cell && cell->missing;
    case MarkRole: return static_cast<int>(column.mark);
    case WarningRole: return m_warnings.value(row);
    case Qt::FontRole:
        if (cell && cell->missing) {
            QFont italic;
            italic.setItalic(true);
            return italic;
        }
        return QVariant();
    // Grey for a missing value and for a cell that was not written.
    case Qt::ForegroundRole: return cell && !cell->missing ? QVariant() : QBrush(kQuiet);
    case Qt::BackgroundRole:
        // The row's state goes before the column's: stopping error, then warning, then mark. An
        // m_errorRow of -1 matches no grid row.
        if (row == m_errorRow) return QBrush(kStopped);
        if (warned) return QBrush(kWarned);
        switch (column.mark) {
        case Mark::Changed: return QBrush(kChanged);
        case Mark::Added: return QBrush(kAdded);
        case Mark::Before: return QBrush(kBefore);
        case Mark::Kept: break;
        }
        return QVariant();
    case Qt::ToolTipRole: return toolTip(cell, row);
    default: return QVariant();
    }
}

QString PreviewModel::toolTip(const PreviewCell* cell, int row) const {
    QString tip;
    if (!cell)
        tip = tr("Not written: the run stops before this row");
    else if (cell->missing)
        tip = tr("A missing value (an unquoted empty field)");
    else if (cell->text.isEmpty())
        tip = tr("An empty text (\"\")");
    else
        tip = inTipLines(cell->text);
    const QString warning = m_warnings.value(row);
    // The warning is joined on before asTip, so its text is escaped like the value.
    return asTip(warning.isEmpty() ? tip : tip + QStringLiteral("\n\n") + warning);
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!m_preview) return QVariant();
    if (orientation == Qt::Vertical) {
        const bool warned = m_warnings.contains(section);
        if (role == Qt::DisplayRole) {
            // Numbered as messages number rows: with m_firstRow 10, grid row 2 reads 12.
            const QString number = QString::number(m_firstRow + section);
            return warned ? QStringLiteral("\u26a0 ") + number : number;
        }
        if (role == Qt::ToolTipRole && warned) return m_warnings.value(section);
        if (role == WarningRole) return m_warnings.value(section);
        return QVariant();
    }
    if (section < 0 || static_cast<size_t>(section) >= m_columns.size()) return QVariant();
    const Column& column = m_columns[static_cast<size_t>(section)];
    // value() gives an empty name, not a failure, for an index past the header.
    const QString name = (column.input ? m_preview->input : m_preview->written).columns.value(column.index);
    switch (role) {
    case Qt::DisplayRole:
        switch (column.mark) {
        case Mark::Changed: return m_view == View::Input ? name : name + QStringLiteral(" \u270e");
        case Mark::Added: return name + QStringLiteral(" +");
        case Mark::Before: return tr("%1 (input)").arg(name);
        case Mark::Kept: break;
        }
        return name;
    case Qt::ToolTipRole:
        switch (column.mark) {
        case Mark::Changed: return m_view == View::Input ? tr("The action changes this column") : tr("Changed by the action");
        case Mark::Added: return tr("Added by the action");
        case Mark::Before: return tr("The input's value, before the action");
        case Mark::Kept: break;
        }
        return tr("Passed on unchanged");
    case MarkRole: return static_cast<int>(column.mark);
    case Qt::FontRole:
        if (column.mark == Mark::Changed || column.mark == Mark::Added) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QVariant();
    default: return QVariant();
    }
}
