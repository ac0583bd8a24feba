// What the host adds to a run's messages: it hears what the action reports
// (a column not found, a row that decrypted to invalid characters: the log's
// records, not its words) and watches the rows going out, and says what the
// action could not know (a named column missing because the table has
// another delimiter or the name another case; a key that is probably the
// wrong one, when most rows decrypt to invalid text; a table that looks
// encrypted already). The run feeds it in row order.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "contract/KeyMaterial.h"
#include "contract/Records.h"
#include "contract/RunMessages.h"
#include "host/platform/MainUI.h"
#include "host/platform/OneRow.h"

// A delimiter a header line seems to use: its name in a message and the
// option that gives it; null when the line holds none of ';', a tab, '|'.
struct DelimiterGuess {
    char c;
    const char* name;
    const char* option;
};
const DelimiterGuess* guessDelimiter(const QString& header);

// What the run is asked to do, as far as the host's lines need it.
struct RunWatch {
    QStringList columns;  // the columns the action names, then those of the names file
    bool encrypting = true;
    QString prefixName = QStringLiteral("Prefix_");
    QString lengthName = QStringLiteral("Length_");
    // A decryption warning stops the run (stopRequested()).
    bool strict = false;
    // In a flow, the columns an action before this one decrypted: clear
    // text, whatever columns beside them the table has.
    QSet<QString> decrypted;
    // The action's cipher, for the lines on its key and its values.
    const contract::CipherTraits* cipher = &contract::cipherTraits(contract::Cipher::Des);
    // What the host read of the key file before the run (contract::RunKey):
    // its size, or the system's reason it could not be read.
    int keyFileBytes = -1;
    QString keyFileReason;
};

class RunObserver {
public:
    // The number the action gives the run's first row.
    explicit RunObserver(int64_t firstRow = 0, RunWatch watch = RunWatch())
        : m_firstRow(firstRow), m_watch(std::move(watch)) {}

    // What a message of the action was about (MainUI::LogRecord).
    void recorded(const MainUI::LogRecord& record);

    // Where the lines go, each a record (by default MainUI::say).
    typedef std::function<void(const contract::Record& line)> Print;
    void setPrint(Print print) { m_print = std::move(print); }
    // In a flow, the observer of the action before this one: this one's
    // lines wait until that one is done (done()), so that a flow's lines come
    // action by action, the same whatever the chunks.
    void follow(RunObserver* earlier) {
        m_earlier = earlier;
        earlier->m_later = this;
    }
    // A message of the action, as logged: printed, or held while the key's
    // hint is not decided, so that the hint comes before the warnings it is
    // about. An error decides it. Then what it is about, when the action
    // said (recorded).
    void logged(int level, const QString& text, const MainUI::LogRecord* record = nullptr);
    // The table's first row (its columns, its cells), before the action sees
    // it: a chosen column that looks encrypted already is warned of.
    void firstRow(const OneRow& row);
    // With watch.strict: a decryption warning was heard; the run is to stop
    // before the row it names.
    bool stopRequested() const { return m_strictRow >= 0; }
    // The row whose warning stopped a strict run (-1: none), and the line
    // that says so (among hints()).
    int64_t strictRow() const { return m_strictRow; }
    contract::Record strictLine() const;
    // Of the rows that are to go out next, how many come before that row.
    uint64_t rowsBeforeStop() const {
        const int64_t n = m_strictRow - (m_firstRow + m_rows);
        return n > 0 ? static_cast<uint64_t>(n) : 0;
    }

    // The run stopped at the row that starts on that line of the input.
    void stoppedAt(int64_t line, const QString& input) {
        m_stopLine = line;
        m_input = input;
    }

    // A row went out; holdsValue: the action made a new cell for it (a
    // value to encrypt or decrypt).
    void rowDone(bool holdsValue) {
        if (holdsValue && m_valueRows < kWatchedRows) m_watched[m_valueRows++] = m_firstRow + m_rows;
        ++m_rows;
        if (m_valueRows == kWatchedRows) decide();
    }
    // The rows that are to go out next, before what the action says of them
    // is heard: those at the offsets valueRows (from the first of them,
    // ascending) hold a value. They count for the hints of an error among
    // them, which comes after them.
    template <class Offsets>
    void rowsAhead(const Offsets& valueRows) {
        m_ahead.clear();
        for (auto r : valueRows) {
            if (m_valueRows + static_cast<int>(m_ahead.size()) >= kWatchedRows) break;
            m_ahead.push_back(m_firstRow + m_rows + static_cast<int64_t>(r));
        }
    }
    // n rows went out at once; those at the offsets valueRows (from the
    // first of them, ascending) held a value.
    template <class Offsets>
    void rowsDone(uint64_t n, const Offsets& valueRows) {
        m_ahead.clear();
        for (auto r : valueRows) {
            if (m_valueRows >= kWatchedRows || r >= n) break;
            m_watched[m_valueRows++] = m_firstRow + m_rows + static_cast<int64_t>(r);
        }
        m_rows += static_cast<int64_t>(n);
        if (m_valueRows == kWatchedRows) decide();
    }
    // The run is over: the key's hint, if any, and what was held go out.
    void finish() { decide(); }
    // A line of the host's, in this observer's order (after what it holds).
    void say(const contract::Record& line) { print(line); }
    // All of this one's lines are out: the next action's may follow.
    void done();

    // Lines to add after the action's own, given the table's columns (the
    // key's hint among them unless finish() told it).
    std::vector<contract::Record> hints(const QStringList& columns) const;

private:
    static constexpr int kWatchedRows = contract::kKeyHintRows;
    contract::Record keyHint() const;
    contract::Record cipherHint() const;
    void notBase64Hints(std::vector<contract::Record>* lines) const;
    // Decrypting: the first values of the columns are another cipher's.
    void noteOtherCipher(const OneRow& row);
    void decide();
    // What was held goes out, unless it is to wait still.
    void release();
    bool waits() const { return !m_decided || (m_earlier && !m_earlier->m_done); }
    void print(const contract::Record& line);
    void columnHints(const QStringList& columns, std::vector<contract::Record>* lines) const;

    int64_t m_firstRow;
    RunWatch m_watch;
    int64_t m_rows = 0;
    int m_valueRows = 0;
    int64_t m_watched[kWatchedRows] = {}; // the first rows that held a value, as the action numbers them
    std::vector<int64_t> m_ahead;          // and those of the rows about to go out (rowsAhead)
    QSet<int64_t> m_warnedRows;
    bool m_missing = false;
    const contract::CipherTraits* m_otherCipher = nullptr;
    // The key file the action could not open or read (its expanded path).
    QString m_keyFile;
    // A value that is not Base64: its row, column, and whether a value of a
    // row before it was decrypted.
    int64_t m_notBase64Row = -1;
    QString m_notBase64Column;
    bool m_notBase64First = false;
    int64_t m_strictRow = -1;
    int64_t m_stopLine = -1;
    QString m_input;
    // The key's hint decided (told when due), the lines held until then.
    bool m_decided = false;
    std::vector<contract::Record> m_held;
    Print m_print;
    RunObserver* m_earlier = nullptr;
    RunObserver* m_later = nullptr;
    bool m_done = false;
};
