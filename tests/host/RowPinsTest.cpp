#include <gtest/gtest.h>

#include <thread>

#include "host/platform/ActionItem.h"
#include "host/platform/Cells.h"
#include "host/platform/RowPins.h"
#include "tests/LogLines.h"

namespace {

// Copies pin 0 to output pin 0, row by row.
class CopyAction : public ActionItem {
public:
    CopyAction() : ActionItem(XMLNode::emptyNode(), nullptr) {}
    const char* typeName() override { return "Copy"; }
    void save(XMLOutputStream& s, QString text) override {
        saveAI(s, text, 1.0);
        s << "/>\n";
    }
    ActionItem* newFromXML(XMLNode, GlobalParameters*) override { return new CopyAction; }
    void installRowFunction() override {
        m_rowFunction = [](ActionItem* a) {
            OneRow* in = a->getNextRowFromInPin(0);
            if (!in) return true;
            a->getOutputRowForOutputPin(0)->copyFrom(*in);
            a->setRowReadyForOutput(0);
            return false;
        };
    }
};

} // namespace

TEST(RowPins, AnActionMovesRowsFromAnInputQueueToAnOutputQueue) {
    RowBuffer cells(0);
    RowQueue input, output;
    OneRow row;
    row.setNumberOfColumns(2);
    row.setColName(0, QStringLiteral("a"));
    row.setColName(1, QStringLiteral("b"));
    for (int i = 0; i < 3; ++i) {
        row.getAllColForWrite()[0] = stringCell(cells, QString::number(i));
        row.getAllColForWrite()[1] = i == 1 ? missingCell : bytesFromInt64(cells, i * 10);
        input.putRow(row);
    }
    cells.deepReset(0); // the queue holds its own copies

    CopyAction action;
    action.connectInputPin(0, &input);
    action.connectOutputPin(0, &output);
    action.installRowFunction();
    while (!action.processNextRow()) {
    }
    ASSERT_EQ(output.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        OneRow* r = output.nextRow();
        EXPECT_EQ(r->colName(1), QStringLiteral("b"));
        EXPECT_EQ(r->col(0), QString::number(i));
        EXPECT_EQ(r->col(1), i == 1 ? QString() : QString::number(i * 10));
    }
    EXPECT_EQ(output.nextRow(), nullptr);
    EXPECT_EQ(action.getNextRowFromInPin(1), nullptr) << "an unconnected pin has no rows";
}

TEST(ActionItem, SaveAIWritesTypeVersionAndEscapedName) {
    CopyAction action;
    EXPECT_TRUE(action.savedVersion().isEmpty());
    QString text;
    XMLOutputStream s(&text);
    action.saveAI(s, QStringLiteral("a'b"), 2.51);
    s.flush();
    EXPECT_EQ(text, QStringLiteral("<Copy version='2.51' name='a&apos;b'"));
    // The version as written, for a host that shows it without reading it back.
    EXPECT_EQ(action.savedVersion(), QStringLiteral("2.51"));
}

TEST(ActionItem, ExpandStringTakesVariablesFromTheEnvironment) {
    qputenv("PELORIUM_TEST_KEY", "c2VjcmV0Cg==");
    qunsetenv("PELORIUM_TEST_UNSET");
    CopyAction action;
    EXPECT_EQ(action.expandString(QStringLiteral("${PELORIUM_TEST_KEY}")), QStringLiteral("c2VjcmV0Cg=="));
    EXPECT_EQ(action.expandString(QStringLiteral("a${PELORIUM_TEST_KEY}b${PELORIUM_TEST_UNSET}c")),
              QStringLiteral("ac2VjcmV0Cg==bc"));
    EXPECT_EQ(action.expandString(QStringLiteral("no $ {variables} ${ here")),
              QStringLiteral("no $ {variables} ${ here"));
}

TEST(ActionItem, ExpandVariablesNamesTheUnsetOnes) {
    qputenv("PELORIUM_TEST_KEY", "c2VjcmV0Cg==");
    qputenv("PELORIUM_TEST_EMPTY", "");
    qunsetenv("PELORIUM_TEST_UNSET");
    QStringList unset;
    EXPECT_EQ(ActionItem::expandVariables(
                  QStringLiteral("${PELORIUM_TEST_UNSET}${PELORIUM_TEST_KEY}${PELORIUM_TEST_EMPTY}${PELORIUM_TEST_UNSET}"),
                  &unset),
              QStringLiteral("c2VjcmV0Cg=="));
    // Set to an empty text is set; each name once.
    EXPECT_EQ(unset, QStringList{QStringLiteral("PELORIUM_TEST_UNSET")});
}

// Lookups by name are hashed (a header may have a million columns): the
// first column of a name, as a search from the left finds it, whatever
// changed the names before.
TEST(OneRow, ALookupFindsTheFirstColumnOfTheName) {
    OneRow row;
    row.setNumberOfColumns(5);
    const QStringList names{"a", "b", "a", QString(), "c"};
    for (int i = 0; i < names.size(); ++i) row.setColName(i, names[i]);
    const std::pair<QString, int> cases[] = {{"a", 0}, {"b", 1}, {"c", 4}, {QString(), 3}, {"", 3}, {"d", -1}, {"A", -1}};
    for (const auto& [name, index] : cases) EXPECT_EQ(row.getIndexOfColumn(name), index) << name.toStdString();
    // Renamed, grown, copied: looked up anew.
    row.setColName(0, QStringLiteral("d"));
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("a")), 2);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("d")), 0);
    row.setNumberOfColumns(7);
    EXPECT_EQ(row.getIndexOfColumn(QString()), 3);
    row.setNumberOfColumns(2);
    EXPECT_EQ(row.getIndexOfColumn(QString()), -1);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("a")), -1);
    OneRow copy;
    copy.copyFrom(row);
    copy.setColName(1, QStringLiteral("a"));
    EXPECT_EQ(copy.getIndexOfColumn(QStringLiteral("a")), 1);
    EXPECT_EQ(row.getIndexOfColumn(QStringLiteral("b")), 1);
    // Many names alike, none lost.
    OneRow wide;
    wide.setNumberOfColumns(100000);
    for (int i = 0; i < 100000; ++i) wide.setColName(i, QStringLiteral("c%1").arg(i));
    for (int i = 0; i < 100000; i += 997) ASSERT_EQ(wide.getIndexOfColumn(QStringLiteral("c%1").arg(i)), i);
    EXPECT_EQ(wide.getIndexOfColumn(QStringLiteral("c100000")), -1);
}

// An action's messages go to the log its host gave it, from whatever thread
// it logs on, and two actions' logs never meet; without one, to the host log.
TEST(ActionLog, EachActionsMessagesGoToItsOwnLogFromAnyThread) {
    CopyAction first, second;
    QStringList heardFirst, heardSecond;
    LogLines firstLog([&](int, const QString& text, const MainUI::LogRecord* record) {
        heardFirst << text + (record ? QStringLiteral(" @%1").arg(record->row) : QString());
    });
    LogLines secondLog([&](int, const QString& text, const MainUI::LogRecord*) { heardSecond << text; });
    first.setLog(&firstLog);
    second.setLog(&secondLog);
    MainUI::LogRecord record;
    record.row = 7;
    std::thread a([&] { first.log(MainUI::LogWarning, QStringLiteral("a"), record); });
    std::thread b([&] { second.log(MainUI::LogError, QStringLiteral("b")); });
    a.join();
    b.join();
    first.log(MainUI::LogWarning, QStringLiteral("c"));
    EXPECT_EQ(heardFirst, (QStringList{QStringLiteral("a @7"), QStringLiteral("c")}));
    EXPECT_EQ(heardSecond, QStringList{QStringLiteral("b")});
    first.setLog(nullptr);
    testing::internal::CaptureStderr();
    first.log(MainUI::LogWarning, QStringLiteral("to the host"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the host\n");
    EXPECT_EQ(heardFirst.size(), 2);
}
