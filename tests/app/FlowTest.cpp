// pelorium run A.xml --then B.xml: a flow of actions in one run writes the
// bytes that the pipe of one run per action writes, whatever the thread
// count; it is all or nothing, refuses a wrong key of any action before it
// reads the table, and names the action each line comes from.
#include <QRegularExpression>
#include <random>
#include <vector>

#include "Pelorium.h"

namespace {

QByteArray action(bool encrypt, const QStringList& columns, const QByteArray& extra = "") {
    QByteArray xml = "<Encrypt version='2.51' jobIsToEncrypt='" + QByteArray(encrypt ? "1" : "0") + "' " + extra + ">\n";
    for (const QString& c : columns) xml += "  <column name='" + c.toUtf8() + "'/>\n";
    return xml + "</Encrypt>\n";
}

const QByteArray kDes = "fileNameKey='k.pelorium_key'";
const QByteArray kOtherDes = "fileNameKey='other.pelorium_key'";
const QByteArray kSiv = "fileNameKey='siv.pelorium_key' cipher='aes-siv'";
const QByteArray kExtras = " extractPrefix='1' extractLength='1'";

// The actions the cases combine.
void writeActions(const Pelorium& p) {
    p.writeKey();
    p.write("other.pelorium_key", QByteArray::fromHex("0123456789ABCDEF"));
    QByteArray siv;
    for (int i = 0; i < 64; ++i) siv += static_cast<char>(i * 7 + 3);
    p.write("siv.pelorium_key", siv);
    p.write("enc.xml", action(true, {"name", "email"}, kDes + kExtras));
    p.write("dec.xml", action(false, {"name", "email"}, kDes));
    p.write("wrong.xml", action(false, {"name", "email"}, kOtherDes));
    p.write("wrong-name.xml", action(false, {"name"}, kOtherDes));
    p.write("wrong-email.xml", action(false, {"email"}, kOtherDes));
    p.write("siv.xml", action(true, {"name", "email"}, kSiv));
    p.write("siv-dec.xml", action(false, {"name", "email"}, kSiv));
    // A later action that reads the columns an earlier one added, a prefix
    // (text) and a length (a number, read back as its digits), and one of
    // the table's that the earlier one passes on.
    p.write("extras.xml", action(true, {"Prefix_name", "Length_email", "note"}, kOtherDes));
}

// A CSV field: quoted when it must be, or at random when it may be.
QByteArray field(const QString& value, std::mt19937& random) {
    if (value.isNull()) return QByteArray(); // missing
    QByteArray bytes = value.toUtf8();
    const bool must = bytes.isEmpty() || bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
                      bytes.contains('\r');
    if (!must && random() % 5 != 0) return bytes;
    return "\"" + bytes.replace("\"", "\"\"") + "\"";
}

QString value(std::mt19937& random) {
    static const char* const pieces[] = {"Zoë", "Дмитрий", "田中 美咲", "فاطمة", "😀", "a, b", "say \"hi\"", "line\nbreak",
                                         "cr\r\nlf", "x", "Ωmega", " ", "tab\there"};
    switch (random() % 12) {
    case 0: return QString();             // missing
    case 1: return QLatin1String("");     // empty
    case 2: return QString(int(1000 + random() % 4000), QChar(0x4E00 + int(random() % 200))); // long
    default: break;
    }
    QString v;
    for (unsigned n = 1 + random() % 4; n > 0; --n) v += QString::fromUtf8(pieces[random() % 13]);
    return v;
}

// id, name, email, note: mixed scripts, quotes, delimiters and line breaks,
// empty and missing values, long values, in columns the actions read and
// in one they do not.
QByteArray randomTable(unsigned seed, int rows) {
    std::mt19937 random(seed);
    QByteArray t = "id,name,email,note\n";
    for (int i = 0; i < rows; ++i)
        t += QByteArray::number(i) + "," + field(value(random), random) + "," + field(value(random), random) + "," +
             field(value(random), random) + "\n";
    return t;
}

// Many chunks on eight threads.
constexpr int kRows = 3000;

struct FlowCase {
    const char* label;
    QStringList actions;
    bool encryptedInput; // the table as enc.xml writes it
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.label; }

class RunFlow : public ::testing::TestWithParam<FlowCase> {};

QStringList flowArguments(const QStringList& actions) {
    QStringList args{"run", actions.first()};
    for (const QString& a : actions.mid(1)) args << "--then" << a;
    return args;
}

TEST_P(RunFlow, WritesThePipesBytesAtEveryThreadCount) {
    const FlowCase& t = GetParam();
    Pelorium p;
    writeActions(p);
    p.write("clear.csv", randomTable(30, kRows));
    QString input = "clear.csv";
    if (t.encryptedInput) {
        ASSERT_EQ(p.run({"run", "enc.xml", "clear.csv", "-o", "enc.csv"}).exitCode, 0);
        input = "enc.csv";
    }
    // The pipe: one run an action, each reading what the one before wrote.
    QByteArray piped = p.read(input);
    for (const QString& a : t.actions) {
        const Result r = p.run({"run", a, "-"}, piped);
        ASSERT_EQ(r.exitCode, 0) << a.toStdString() << ": " << r.err.left(500).toStdString();
        piped = r.out;
    }
    // The lines come action by action: the same whatever the chunks.
    QByteArray err;
    for (const char* threads : {"1", "8"}) {
        const Result flow = p.run(flowArguments(t.actions) << input << "--threads" << threads);
        EXPECT_EQ(flow.exitCode, 0) << threads << " threads: " << flow.err.left(500).toStdString();
        EXPECT_TRUE(flow.out == piped) << threads << " threads: the flow wrote " << flow.out.size()
                                       << " bytes, the pipe " << piped.size();
        if (err.isNull()) err = flow.err;
        EXPECT_EQ(flow.err.toStdString(), err.toStdString()) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, RunFlow,
    ::testing::Values(FlowCase{"EncryptThenDecrypt", {"enc.xml", "dec.xml"}, false},
                      FlowCase{"DesToAesSiv", {"dec.xml", "siv.xml"}, true},
                      FlowCase{"ALaterActionReadsTheColumnsAnEarlierOneAdded", {"enc.xml", "extras.xml"}, false},
                      // Text that is not UTF-8 decrypts to what the writer changes
                      // (a surrogate without its partner) and to NUL characters.
                      FlowCase{"WrongKeyThenEncrypt", {"wrong.xml", "siv.xml"}, true},
                      // Both warn, row after row.
                      FlowCase{"TwoActionsWarn", {"wrong-name.xml", "wrong-email.xml"}, true},
                      FlowCase{"ThreeActions", {"dec.xml", "siv.xml", "siv-dec.xml"}, true}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.label); });

// id, name, email, note, the row `bad` (if any) made what stops a run: a
// plain table of rows whose name is encrypted (Anna) and whose note too
// (clear), both under the key of writeKey().
QByteArray plainTable(int rows, int bad, const char* badName, const char* badNote, const char* tail = "") {
    QByteArray t = "id,name,email,note\n";
    for (int i = 0; i < rows; ++i)
        t += QByteArray::number(i) + "," + (i == bad ? badName : "J1QTvDYddRQ=") + ",mail" + QByteArray::number(i) +
             "@example.org," + (i == bad ? badNote : "3Lo3sEIEaJ0=") + "\n";
    return t + tail;
}

constexpr int kFailRows = 20000;
constexpr int kBadRow = 15000;

struct FailureCase {
    const char* label;
    QStringList actions;
    QStringList options;
    QByteArray table;  // in.csv
    QByteArray before; // in.csv cut right before the record that stops the run
    int exitCode;
    const char* message; // a line of standard error, as a regular expression
    const char* unheard; // what standard error does not hold, or null
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class RunFlowFailure : public ::testing::TestWithParam<FailureCase> {};

// Nothing in place with -o, the old file as it was; on standard output the
// rows before the one that stopped the run, as the flow writes them.
TEST_P(RunFlowFailure, LeavesNothingAndWritesNoRowPastTheStop) {
    const FailureCase& t = GetParam();
    Pelorium p;
    writeActions(p);
    p.write("dec-name.xml", action(false, {"name"}, kDes));
    p.write("dec-note.xml", action(false, {"note"}, kDes));
    p.write("before.csv", t.before);
    const Result whole = p.run(flowArguments(t.actions) << "before.csv" << t.options);
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    p.write("in.csv", t.table);
    p.write("out.csv", "old content\n");
    const QStringList files = p.files();
    for (const char* threads : {"1", "8"}) {
        const Result toFile = p.run(flowArguments(t.actions) << "in.csv" << "-o" << "out.csv" << "--threads" << threads << t.options);
        EXPECT_EQ(toFile.exitCode, t.exitCode) << threads << ": " << toFile.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(toFile.err).contains(QRegularExpression(t.message, QRegularExpression::MultilineOption)))
            << threads << ": " << toFile.err.toStdString();
        if (t.unheard) EXPECT_FALSE(toFile.err.contains(t.unheard)) << threads << ": " << toFile.err.toStdString();
        EXPECT_EQ(p.read("out.csv"), QByteArray("old content\n")) << threads;
        EXPECT_EQ(p.files(), files) << threads;
        const Result toStdout = p.run(flowArguments(t.actions) << "in.csv" << "--threads" << threads << t.options);
        EXPECT_EQ(toStdout.exitCode, t.exitCode) << threads;
        EXPECT_TRUE(toStdout.out == whole.out) << threads << ": " << toStdout.out.size() << " bytes written, "
                                               << whole.out.size() << " before the stop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, RunFlowFailure,
    ::testing::Values(
        FailureCase{"TheSecondActionStopsLate", {"siv.xml", "dec-note.xml"}, {},
                    plainTable(kFailRows, kBadRow, "J1QTvDYddRQ=", "not Base64!"), plainTable(kBadRow, -1, "", ""), 1,
                    "^pelorium run: dec-note.xml: in.csv: line 15002: row 15000, column 'note': the value is not "
                    "Base64 text$", nullptr},
        // A record cut short at the end: the rows before it went through every
        // action, yet the table is not whole.
        FailureCase{"TheTableIsCutShort", {"dec-name.xml", "siv.xml"}, {},
                    plainTable(kFailRows, -1, "", "", "20000,\"never closed,x,y\n"), plainTable(kFailRows, -1, "", ""),
                    2, "^pelorium run: in.csv: line 20002: ", nullptr},
        // What the second action says of the row the first stops before is
        // not told.
        FailureCase{"TheFirstActionIsStrict", {"dec-name.xml", "dec-note.xml"}, {"--strict"},
                    plainTable(kFailRows, kBadRow, "//////////8=", "//////////8="), plainTable(kBadRow, -1, "", ""), 1,
                    "^pelorium run: dec-name.xml: --strict: the run stops at row 15000", "dec-note.xml"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(RunFlowMessages, NameTheActionTheyComeFrom) {
    Pelorium p;
    writeActions(p);
    QByteArray clear = "id,name,email,note\n";
    for (int i = 0; i < 200; ++i) clear += QByteArray::number(i) + ",Name " + QByteArray::number(i) + ",m@x.org,n\n";
    p.write("clear.csv", clear);
    ASSERT_EQ(p.run({"run", "enc.xml", "clear.csv", "-o", "enc.csv"}).exitCode, 0);
    // Every line of a flow is an action's: the key's hint and the warnings of
    // a decryption with another key.
    const Result warned = p.run({"run", "wrong.xml", "--then", "siv.xml", "enc.csv"});
    ASSERT_EQ(warned.exitCode, 0) << warned.err.toStdString();
    for (const QByteArray& line : lines(warned.err))
        EXPECT_TRUE(line.startsWith("wrong.xml: Warning: ") || line.startsWith("pelorium run: wrong.xml: "))
            << line.toStdString();
    EXPECT_TRUE(warned.err.contains("\nwrong.xml: Warning: invalid character after decryption on row 3.\n"));
    EXPECT_TRUE(warned.err.startsWith("pelorium run: wrong.xml: 50 of the first 50 rows with a value gave invalid "
                                      "characters"))
        << warned.err.left(300).toStdString();
    // A column missing at the second action: the columns it got, the first
    // action's included.
    p.write("missing.xml", action(true, {"nope"}, kSiv));
    const Result missing = p.run({"run", "enc.xml", "--then", "missing.xml", "clear.csv", "-o", "out.csv"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(lines(missing.err),
              (QList<QByteArray>{"missing.xml: ERROR: column 'nope' not found.",
                                 "pelorium run: missing.xml: the table's columns are 'id', 'name', 'email', 'note', "
                                 "'Prefix_email', 'Prefix_name', 'Length_email', 'Length_name'"}));
    EXPECT_FALSE(QFile::exists(p.path("out.csv")));
    // Lines come action by action, though the second warns long before the
    // first does (its values start late in the table).
    QByteArray late = "id,name,email\n";
    for (int i = 0; i < 3000; ++i) late += QByteArray::number(i) + "," + (i >= 2000 ? "//////////8=" : "") + ",AAAAAAAAAAA=\n";
    p.write("late.csv", late);
    for (const char* threads : {"1", "8"}) {
        const Result ordered = p.run({"run", "wrong-name.xml", "--then", "wrong-email.xml", "late.csv", "--threads", threads});
        ASSERT_EQ(ordered.exitCode, 0) << ordered.err.toStdString();
        const QList<QByteArray> said = lines(ordered.err);
        ASSERT_EQ(said.size(), 2 * 52) << ordered.err.toStdString(); // each: its hint, 50 warnings, the cap's line
        for (int i = 0; i < said.size(); ++i)
            EXPECT_TRUE(said[i].contains(i < 52 ? "wrong-name.xml: " : "wrong-email.xml: ")) << threads << ": " << i;
    }
    // A column decrypted by the action before is clear text, though its
    // prefix column is there.
    const Result moved = p.run({"run", "dec.xml", "--then", "siv.xml", "enc.csv"});
    EXPECT_EQ(moved.exitCode, 0);
    EXPECT_EQ(moved.err, QByteArray());
}

// Each action's stored check value against its key, before the table is
// read: the table named does not even exist.
TEST(RunFlowKeyCheck, AnotherKeyOfAnyActionIsRefusedBeforeTheTableIsRead) {
    Pelorium p;
    writeActions(p);
    p.write("checked.xml", action(false, {"name"}, kDes + " keyCheck='000000'"));
    for (const QStringList& actions : {QStringList{"checked.xml", "siv.xml"}, QStringList{"siv.xml", "checked.xml"}}) {
        const Result r = p.run(flowArguments(actions) << "no-such-table.csv" << "-o" << "out.csv");
        EXPECT_EQ(r.exitCode, 1) << actions.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("pelorium run: checked.xml: the key's check value is ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("the action expects 000000")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("no-such-table")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(p.path("out.csv")));
    }
}

struct RefusalCase {
    const char* label;
    QStringList args;
    int exitCode;
    const char* message; // the end of standard error
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RunFlowRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RunFlowRefusal, SaysWhyAndWritesNothing) {
    const RefusalCase& t = GetParam();
    Pelorium p;
    writeActions(p);
    p.write("in.csv", "id,name,email\n1,a,b\n");
    p.write("names.csv", "name\n");
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    const Result r = p.run(t.args);
    EXPECT_EQ(r.exitCode, t.exitCode);
    EXPECT_TRUE(r.err.endsWith(QByteArray(t.message) + "\n")) << r.err.toStdString();
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Flows, RunFlowRefusal,
    ::testing::Values(
        RefusalCase{"NamesWithThen", {"run", "enc.xml", "--then", "dec.xml", "in.csv", "--names", "names.csv"}, 2,
                    "pelorium run: --names and --then exclude each other: name the columns in each action\n"
                    "Try 'pelorium run --help'."},
        RefusalCase{"OutputOverTheSecondActionsKeyFile",
                    {"run", "enc.xml", "--then", "siv.xml", "in.csv", "-o", "siv.pelorium_key"}, 2,
                    "pelorium run: siv.pelorium_key: the output would overwrite the action's key file"},
        RefusalCase{"OutputOverTheSecondActionFile", {"run", "enc.xml", "--then", "dec.xml", "in.csv", "-o", "dec.xml"},
                    2, "pelorium run: dec.xml: the output would overwrite an input"},
        RefusalCase{"ASecondActionThatIsNoFile", {"run", "enc.xml", "--then", "none.xml", "in.csv"}, 2,
                    "pelorium run: none.xml: cannot open the action file: No such file or directory"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.label); });

} // namespace
