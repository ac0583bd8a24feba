// The host's hints come of what the action reported (the log's records), not
// of words that look like its messages.
#include <gtest/gtest.h>

#include "MainUI.h"
#include "RunObserver.h"
#include "contract/RunMessages.h"

namespace {

void report(contract::Message kind, qint64 row = -1, const QString& subject = QString()) {
    MainUI::LogRecord record;
    record.kind = static_cast<int>(kind);
    record.row = row;
    record.subject = subject;
    MainUI::addLog(contract::level(kind), contract::text({kind, row, subject}), record);
}

class Quiet {
public:
    Quiet() { MainUI::setLogSink([](int, const QString&) {}); }
    ~Quiet() { MainUI::setLogSink(nullptr); }
};

TEST(RunObserver, AWrongKeyIsHintedFromTheReportedRows) {
    const Quiet quiet;
    RunObserver observer(100);
    {
        const RunObserver::Listening listening(observer);
        for (int r = 0; r < 4; ++r) {
            observer.rowDone(true);
            if (r != 1) report(contract::Message::InvalidCharacters, 100 + r);
        }
        // Words alone are not a report.
        MainUI::addLog(2, QStringLiteral("Warning: invalid character after decryption on row 101.\n"));
    }
    report(contract::Message::InvalidCharacters, 101); // after the run
    EXPECT_EQ(observer.hints({QStringLiteral("a")}),
              QStringList{contract::keyHint(3, 4)});
}

TEST(RunObserver, AMissingColumnListsTheTablesColumnsWhateverItsName) {
    const Quiet quiet;
    for (const QString& name : {QStringLiteral("x"), QString(QChar(0xD800)), QStringLiteral("a'\nb")}) {
        RunObserver observer;
        const RunObserver::Listening listening(observer);
        report(contract::Message::ColumnNotFound, -1, name);
        EXPECT_EQ(observer.hints({QStringLiteral("a;b")}),
                  (QStringList{QStringLiteral("pelorium run: the table's columns are 'a;b'"),
                               QStringLiteral("pelorium run: the header is one field holding ';'; if that separates "
                                              "the columns, run with --delimiter ';'")}));
    }
    RunObserver unheard;
    MainUI::addLog(1, QStringLiteral("ERROR: column 'x' not found.\n"));
    EXPECT_TRUE(unheard.hints({QStringLiteral("a")}).isEmpty());
}

} // namespace
