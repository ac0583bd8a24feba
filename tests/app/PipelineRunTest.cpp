// pelorium run over tables many batches long: the reader, the action and the
// writer run side by side, yet rows keep their order and an error late in the
// table ends the run as it would have row by row.
#include <QRegularExpression>

#include "Pelorium.h"

namespace {

QByteArray actionXml(bool encrypt) {
    return "<Encrypt version='2.51' jobIsToEncrypt='" + QByteArray(encrypt ? "1" : "0") +
           "' fileNameKey='k.pelorium_key'>\n  <column name='name'/>\n</Encrypt>\n";
}

// Rows of mixed scripts, some quoted across a line break.
QByteArray longTable(int rows) {
    static const char* const names[] = {"Zoë %1", "Дмитрий %1", "田中 美咲 %1", "\"a, \"\"b\"\" %1\"", "\"line\nbreak %1\"", "x%1"};
    QByteArray t = "id,name\n";
    for (int i = 0; i < rows; ++i)
        t += QByteArray::number(i) + "," + QString::fromUtf8(names[i % 6]).arg(i % 97).toUtf8() + "\n";
    return t;
}

} // namespace

TEST(RunPipeline, ManyBatchesRoundTripInOrder) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", actionXml(true));
    p.write("dec.xml", actionXml(false));
    const QByteArray table = longTable(60000);
    p.write("in.csv", table);
    Result e = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
    const QList<QByteArray> enc = lines(p.read("enc.csv"));
    ASSERT_EQ(enc.size(), 60001);
    for (int i = 1; i < enc.size(); i += 997) EXPECT_TRUE(enc[i].startsWith(QByteArray::number(i - 1) + ",")) << i;
    Result d = p.run({"run", "dec.xml", "enc.csv"});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    EXPECT_TRUE(d.out == table) << "the round trip changed the table";
}

struct LateErrorCase {
    const char* label;
    bool encrypt;
    const char* badRow;
    int exitCode;
    const char* message; // a regular expression the whole standard error matches
};
void PrintTo(const LateErrorCase& c, std::ostream* os) { *os << c.label; }

class RunPipelineLateError : public ::testing::TestWithParam<LateErrorCase> {};

// The good rows before the bad one fill several chunks and batches. With -o
// the old file stays and nothing is left behind; on standard output what came
// out is whole lines of what the run gives without the bad row.
TEST_P(RunPipelineLateError, StopsWithTheSameMessageAndNoPartialFile) {
    const LateErrorCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", actionXml(t.encrypt));
    QByteArray good = "id,name\n";
    for (int i = 0; i < 40000; ++i) good += QByteArray::number(i) + ",XBOp1fsopLY=\n";
    p.write("good.csv", good);
    p.write("in.csv", good + t.badRow + "1,XBOp1fsopLY=\n");
    p.write("out.csv", "old content\n");

    Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, t.exitCode) << r.err.toStdString();
    const QString err = QString::fromUtf8(r.err);
    // Encrypting values that are encrypted text already is warned of first.
    const QString warned = t.encrypt ? QStringLiteral("pelorium run: warning: column 'name' looks encrypted already: its "
                                                      "first value is the Base64 text of whole 8-byte blocks\n")
                                     : QString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A(?:%1%2)\\z").arg(warned, QString::fromUtf8(t.message)))
                    .match(err)
                    .hasMatch())
        << err.toStdString();
    EXPECT_EQ(p.read("out.csv"), "old content\n");
    EXPECT_EQ(p.files(), QStringList({"a.xml", "good.csv", "in.csv", "k.pelorium_key", "out.csv"}));

    Result whole = p.run({"run", "a.xml", "good.csv"});
    ASSERT_EQ(whole.exitCode, 0);
    Result piped = p.run({"run", "a.xml", "-"}, p.read("in.csv"));
    EXPECT_EQ(piped.exitCode, t.exitCode);
    EXPECT_EQ(piped.err, r.err.replace("in.csv", "standard input"));
    EXPECT_TRUE(whole.out.startsWith(piped.out));
    EXPECT_TRUE(piped.out.isEmpty() || piped.out.endsWith('\n'));
}

INSTANTIATE_TEST_SUITE_P(
    App, RunPipelineLateError,
    ::testing::Values(
        LateErrorCase{"csv_field_count", true, "7\n", 2, "pelorium run: in\\.csv: line 40002: 1 field where the header has 2\n"},
        LateErrorCase{"csv_invalid_utf8", true, "7,\xC3\x28\n", 2,
                      "pelorium run: in\\.csv: line 40002: column 'name': invalid UTF-8\n"},
        LateErrorCase{"csv_unterminated_quote", true, "7,\"open\n", 2,
                      "pelorium run: in\\.csv: line 40002: unterminated quoted field\n"},
        LateErrorCase{"action_not_base64", false, "7,XB!p1fsopLY=\n", 1,
                      "ERROR: error decoding base64\\.\npelorium run: in\\.csv: line 40002: row 40000, column 'name': "
                      "the value is not Base64 text\n"}),
    [](const ::testing::TestParamInfo<LateErrorCase>& info) { return std::string(info.param.label); });
