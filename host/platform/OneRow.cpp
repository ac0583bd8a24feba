/*
 * Keeps a row as parallel vectors of names, types and cell addresses, plus a hash index over the
 * names. A change of names only clears a flag; the next lookup rebuilds the index and then probes
 * it.
 */
#include "host/platform/OneRow.h"

#include <QHash>

#include "host/platform/Cells.h"

// Copies cell addresses, not cell bytes, so the copy's cells live only as long as the memory
// behind other's.
void OneRow::copyFrom(const OneRow& other) {
    m_names = other.m_names;
    m_types = other.m_types;
    m_cells = other.m_cells;
    m_slots = other.m_slots;
    m_slotBits = other.m_slotBits;
    m_indexed = other.m_indexed;
}

QString OneRow::col(int index) const {
    return cellText(m_cells[static_cast<size_t>(index)]);
}

void OneRow::setColName(int index, const QString& name) {
    m_names[static_cast<size_t>(index)] = name;
    m_indexed = false;
}

QStringList OneRow::columnNames() const {
    QStringList list;
    list.reserve(static_cast<int>(m_names.size()));
    for (const QString& n : m_names) list.append(n);
    return list;
}

namespace {

// A slot for a hash: its high bits after a multiplication, so that names
// alike (c1, c2, ...) spread over the table.
inline size_t slotOf(uint32_t hash, int bits) {
    // bits must be at least 1, as a shift by 64 is undefined; with 4 the result is 0 to 15.
    return static_cast<size_t>((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

} // namespace

void OneRow::index() const {
    // A power of two lets the mask wrap the probe, and at least half the slots stay empty, so each
    // probe ends. Nine names need 18 slots and get 32.
    m_slotBits = 4;
    while ((size_t(1) << m_slotBits) < 2 * m_names.size()) ++m_slotBits;
    m_slots.assign(size_t(1) << m_slotBits, Slot());
    const size_t mask = m_slots.size() - 1;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const uint32_t hash = qHash(m_names[i]);
        // The first column of a name keeps its slot.
        for (size_t h = slotOf(hash, m_slotBits);; h = (h + 1) & mask) {
            Slot& slot = m_slots[h];
            if (slot.column < 0) {
                slot = Slot{hash, static_cast<int>(i)};
                break;
            }
            if (slot.hash == hash && m_names[static_cast<size_t>(slot.column)] == m_names[i]) break;
        }
    }
    m_indexed = true;
}

int OneRow::getIndexOfColumn(const QString& name) const {
    if (!m_indexed) index();
    const uint32_t hash = qHash(name);
    const size_t mask = m_slots.size() - 1;
    for (size_t h = slotOf(hash, m_slotBits);; h = (h + 1) & mask) {
        const Slot& slot = m_slots[h];
        // An empty slot ends the search, and its column of -1 is the answer for an unknown name.
        if (slot.column < 0 || (slot.hash == hash && m_names[static_cast<size_t>(slot.column)] == name))
            return slot.column;
    }
}

void OneRow::setNumberOfColumns(int count) {
    const size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    m_names.resize(n);
    m_indexed = false;
    m_types.resize(n);
    m_cells.resize(n, missingCell);
}
