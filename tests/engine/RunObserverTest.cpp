// The host's hints come of what the action reported (the log's records), not
// of words that look like its messages.
#include <gtest/gtest.h>

#include <vector>

#include "contract/RunMessages.h"
#include "host/engine/RunObserver.h"
#include "host/platform/MainUI.h"

namespace {

// What the run's log tells the observer of a message of the action: its
// text, then its record.
void report(RunObserver& observer, contract::Message kind, qint64 row = -1, const QString& subject = QString()) {
    MainUI::LogRecord record;
    record.kind = static_cast<int>(kind);
    record.row = row;
    record.subject = subject;
    observer.logged(contract::level(kind), contract::text({kind, row, subject}));
    observer.recorded(record);
}

TEST(RunObserver, AWrongKeyIsHintedFromTheReportedRows) {
    RunObserver observer(100);
    observer.setPrint([](const contract::Record&) {});
    for (int r = 0; r < 4; ++r) {
        observer.rowDone(true);
        if (r != 1) report(observer, contract::Message::InvalidCharacters, 100 + r);
    }
    // Words alone are not a report.
    observer.logged(2, QStringLiteral("Warning: invalid character after decryption on row 101.\n"));
    EXPECT_EQ(contract::texts(observer.hints({QStringLiteral("a")})),
              QStringList{contract::keyHint(3, 4)});
}

TEST(RunObserver, AMissingColumnListsTheTablesColumnsWhateverItsName) {
    for (const QString& name : {QStringLiteral("x"), QString(QChar(0xD800)), QStringLiteral("a'\nb")}) {
        RunObserver observer;
        observer.setPrint([](const contract::Record&) {});
        report(observer, contract::Message::ColumnNotFound, -1, name);
        EXPECT_EQ(contract::texts(observer.hints({QStringLiteral("a;b")})),
                  (QStringList{QStringLiteral("pelorium run: the table's columns are 'a;b'"),
                               QStringLiteral("pelorium run: the header is one field holding ';'; if that separates "
                                              "the columns, run with --delimiter ';'")}));
    }
    RunObserver unheard;
    unheard.setPrint([](const contract::Record&) {});
    unheard.logged(1, QStringLiteral("ERROR: column 'x' not found.\n"));
    EXPECT_TRUE(contract::texts(unheard.hints({QStringLiteral("a")})).isEmpty());
}

// The action's lines wait while the key's hint is undecided, so that the hint
// comes before the warnings it is about; an error or the end decides it.
TEST(RunObserver, TheKeysHintComesBeforeTheWarningsItIsAbout) {
    struct Case {
        int rows;     // value rows going out, each after its warning
        bool error;   // an error after them
        const char* first;
    } cases[] = {{60, false, "pelorium run: 50 of the first 50"},
                 {3, false, "pelorium run: 3 of the first 3"},
                 {2, true, "pelorium run: 2 of the first 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        QStringList printed;
        RunObserver observer;
        observer.setPrint([&printed](const contract::Record& line) { printed << line.text; });
        for (int r = 0; r < c.rows; ++r) {
            report(observer, contract::Message::InvalidCharacters, r);
            observer.rowDone(true);
            // Decided at the 50th row that held a value: the rest as they come.
            if (r == 55) {
                EXPECT_EQ(printed.size(), 57);
            }
        }
        if (c.error) report(observer, contract::Message::NotBase64, c.rows, QStringLiteral("v"));
        observer.finish();
        ASSERT_FALSE(printed.isEmpty());
        EXPECT_TRUE(printed.first().startsWith(QLatin1String(c.first))) << printed.first().toStdString();
        EXPECT_EQ(printed.value(1), QStringLiteral("Warning: invalid character after decryption on row 0.\n"));
        if (c.error) {
            EXPECT_EQ(printed.last(), QStringLiteral("ERROR: error decoding base64.\n"));
        }
        // Told once: not among the hints after the run.
        for (const QString& hint : contract::texts(observer.hints({QStringLiteral("v")})))
            EXPECT_FALSE(hint.contains(QLatin1String("key")));
    }
}

TEST(RunObserver, WithoutAHintTheLinesKeepTheirOrder) {
    QStringList printed;
    RunObserver observer;
    observer.setPrint([&printed](const contract::Record& line) { printed << line.text; });
    observer.logged(2, QStringLiteral("Warning: the environment variable K is not set; it counts as empty."));
    for (int r = 0; r < 4; ++r) observer.rowDone(true);
    report(observer, contract::Message::InvalidCharacters, 1);
    observer.finish();
    EXPECT_EQ(printed, (QStringList{QStringLiteral("Warning: the environment variable K is not set; it counts as empty."),
                                    QStringLiteral("Warning: invalid character after decryption on row 1.\n")}));
}

TEST(RunObserver, StrictStopsBeforeTheRowThatWarned) {
    RunWatch watch;
    watch.strict = true;
    RunObserver observer(10, watch);
    observer.setPrint([](const contract::Record&) {});
    observer.rowsDone(3, std::vector<uint32_t>{0, 1, 2}); // rows 10 to 12
    EXPECT_FALSE(observer.stopRequested());
    report(observer, contract::Message::InvalidCharacters, 15);
    report(observer, contract::Message::InvalidCharacters, 17);
    ASSERT_TRUE(observer.stopRequested());
    EXPECT_EQ(observer.rowsBeforeStop(), 2u); // rows 13 and 14
    EXPECT_EQ(contract::texts(observer.hints({QStringLiteral("v")})).value(0),
              QStringLiteral("pelorium run: --strict: the run stops at row 15, whose value decrypted to invalid characters"));
}

TEST(RunObserver, DelimiterGuesses) {
    EXPECT_EQ(guessDelimiter(QStringLiteral("a;b"))->c, ';');
    EXPECT_EQ(guessDelimiter(QStringLiteral("\"a\"\t\"b\""))->c, '\t');
    EXPECT_EQ(guessDelimiter(QStringLiteral("a|b"))->c, '|');
    EXPECT_EQ(guessDelimiter(QStringLiteral("a b")), nullptr);
}

} // namespace
