#include "OneRow.h"

#include "Cells.h"

void OneRow::copyFrom(const OneRow& other) {
    m_names = other.m_names;
    m_types = other.m_types;
    m_cells = other.m_cells;
}

QString OneRow::col(int index) const {
    return cellText(m_cells[static_cast<size_t>(index)]);
}

void OneRow::setColName(int index, const QString& name) {
    m_names[static_cast<size_t>(index)] = name;
}

QStringList OneRow::columnNames() const {
    QStringList list;
    for (const QString& n : m_names) list.append(n);
    return list;
}

int OneRow::getIndexOfColumn(const QString& name) const {
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return static_cast<int>(i);
    return -1;
}

void OneRow::setNumberOfColumns(int count) {
    const size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    m_names.resize(n);
    m_types.resize(n);
    m_cells.resize(n, missingCell);
}
