// One row of a table: its columns' names and types and one cell address per
// column. Rows are reused from row to row; the layout is set once per run.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "host/platform/Cells.h"
#include "host/platform/MetaInfo.h"

class OneRow {
public:
    OneRow() = default;

    int numberOfColumns() const { return static_cast<int>(m_names.size()); }

    // The cell addresses, one per column. Writable for the row's producer.
    const unsigned char** getAllColForWrite() { return m_cells.data(); }
    const unsigned char* const* cells() const { return m_cells.data(); }
    const unsigned char* cell(int index) const { return m_cells[static_cast<size_t>(index)]; }
    void setCell(int index, const unsigned char* cell) { m_cells[static_cast<size_t>(index)] = cell; }

    // Takes other's layout: its columns, names and types, and its cells.
    void copyFrom(const OneRow& other);

    // Code units of a string cell and the address of its first unit; 0 and
    // null for an empty or missing value.
    int col(int index, const unsigned char** units) const {
        return cellUnits(m_cells[static_cast<size_t>(index)], units);
    }
    // The text of a cell; a null string for a missing value.
    QString col(int index) const;

    QString colName(int index) const { return m_names[static_cast<size_t>(index)]; }
    void setColName(int index, const QString& name);
    QStringList columnNames() const;

    // The first column of that name, or -1. A hashed lookup: the first one
    // after a change of the names indexes them all (not to be raced by
    // another thread's lookup).
    int getIndexOfColumn(const QString& name) const;

    MetaInfo getMetaType(int index) const { return m_types[static_cast<size_t>(index)]; }
    void setMetaType(int index, const MetaInfo& type) { m_types[static_cast<size_t>(index)] = type; }

    // Grows or shrinks the row; new columns are unnamed, of unknown type and
    // missing.
    void setNumberOfColumns(int count);

private:
    std::vector<QString> m_names;
    std::vector<MetaInfo> m_types;
    std::vector<const unsigned char*> m_cells;
    // The columns by their names' hashes (open addressing), made on
    // the first lookup after a change: a table may have a million columns,
    // an action a hundred thousand to find among them.
    struct Slot {
        uint32_t hash = 0;
        int column = -1;
    };
    void index() const;
    mutable std::vector<Slot> m_slots;
    mutable int m_slotBits = 0;
    mutable bool m_indexed = false;
};
