// The grid of the preview: the first rows of a table as the action writes
// them, as they came in, or both side by side. The columns the action
// changes or adds are marked, rows with a warning too; a missing value is
// shown apart from an empty text.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

#include "host/engine/PreviewRun.h"

class PreviewModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class View { Input, Output, SideBySide };
    // What a column of the grid shows.
    enum class Mark {
        Kept,    // an input column the action passes on
        Changed, // an input column the action changes, as written
        Added,   // a column the action adds
        Before,  // a changed column's input value, beside it
    };
    enum Role {
        MissingRole = Qt::UserRole + 1, // bool: a missing value
        MarkRole,                       // int: the column's Mark
        WarningRole,                    // QString: the row's messages, empty without
    };

    explicit PreviewModel(QObject* parent = nullptr);

    // changed: the names of the input columns the action processes; the
    // first row is numbered firstRow as messages number rows.
    void setPreview(std::shared_ptr<const PreviewOutput> preview, const QStringList& changed, qint64 firstRow = 0);
    void clear();
    void setView(View view);
    View view() const { return m_view; }

    // The row of the grid that the action's messages name row.
    int gridRow(qint64 row) const { return static_cast<int>(row - m_firstRow); }
    // Rows the output holds.
    int writtenRows() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Column {
        bool input;   // the cells come from the input, else from the output
        int index;    // in that table
        Mark mark;
    };
    void layOut();
    const PreviewCell* cellAt(int row, const Column& column) const;
    QVariant cellData(const PreviewCell* cell, const Column& column, int row, int role) const;
    // The whole value (the grid may cut it), then the row's warnings.
    QString toolTip(const PreviewCell* cell, int row) const;

    std::shared_ptr<const PreviewOutput> m_preview;
    QSet<int> m_changed; // input column indexes
    qint64 m_firstRow = 0;
    QHash<int, QString> m_warnings; // grid row: its messages
    int m_errorRow = -1;            // the row a stopping error names
    View m_view = View::Output;
    std::vector<Column> m_columns;
};
