// What the host adds to a run's messages: it hears what the action reports
// (a column not found, a row that decrypted to invalid characters: the log's
// records, not its words) and watches the rows going out, and at the end
// says what the action could not know (a named column missing because the
// table has another delimiter; a key that is probably the wrong one, when
// most rows decrypt to invalid text). The run feeds it in row order.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "MainUI.h"
#include "contract/RunMessages.h"

class RunObserver {
public:
    // The number the action gives the run's first row.
    explicit RunObserver(int64_t firstRow = 0) : m_firstRow(firstRow) {}

    // What a message of the action was about (MainUI::LogRecord).
    void recorded(const MainUI::LogRecord& record);
    // Hears the action's records while it lives.
    class Listening {
    public:
        explicit Listening(RunObserver& observer);
        ~Listening();
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
    };
    // A row went out; holdsValue: the action made a new cell for it (a
    // value to encrypt or decrypt).
    void rowDone(bool holdsValue) {
        if (holdsValue && m_valueRows < kWatchedRows) m_watched[m_valueRows++] = m_firstRow + m_rows;
        ++m_rows;
    }
    // n rows went out at once; those at the offsets valueRows (from the
    // first of them, ascending) held a value.
    template <class Offsets>
    void rowsDone(uint64_t n, const Offsets& valueRows) {
        for (auto r : valueRows) {
            if (m_valueRows >= kWatchedRows || r >= n) break;
            m_watched[m_valueRows++] = m_firstRow + m_rows + static_cast<int64_t>(r);
        }
        m_rows += static_cast<int64_t>(n);
    }
    // Lines to add after the action's own, given the table's columns.
    QStringList hints(const QStringList& columns) const;

private:
    static constexpr int kWatchedRows = contract::kKeyHintRows;
    int64_t m_firstRow;
    int64_t m_rows = 0;
    int m_valueRows = 0;
    int64_t m_watched[kWatchedRows] = {}; // the first rows that held a value, as the action numbers them
    QSet<int64_t> m_warnedRows;
    bool m_missing = false;
};
