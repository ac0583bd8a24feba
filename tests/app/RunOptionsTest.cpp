// pelorium run with the tables people have: other delimiters, parts of a
// table run apart, and the hints the host adds to the action's messages.
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <sys/stat.h>
#include <thread>

#include "Pelorium.h"

namespace {

const QByteArray kEncrypt = "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";
const QByteArray kDecrypt =
    "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";

// A folder with the demo key and an encrypting and a decrypting action.
struct WithKey : Pelorium {
    WithKey() {
        writeKey();
        write("enc.xml", kEncrypt);
        write("dec.xml", kDecrypt);
    }
};

struct DelimiterCase {
    const char* label;
    QStringList options;
    QByteArray input;
    QByteArray output;
};
void PrintTo(const DelimiterCase& c, std::ostream* os) { *os << c.label; }

class RunDelimiter : public ::testing::TestWithParam<DelimiterCase> {};

TEST_P(RunDelimiter, SplitsAndWritesWithIt) {
    WithKey p;
    p.write("in.csv", GetParam().input);
    Result r = p.run(QStringList{"run", "enc.xml", "in.csv"} << GetParam().options);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, GetParam().output);
}

// "abc" under the demo key is XBOp1fsopLY=.
INSTANTIATE_TEST_SUITE_P(
    App, RunDelimiter,
    ::testing::Values(
        DelimiterCase{"semicolon", {"-d", ";"}, "id;name\n1;abc\n", "id;name\n1;XBOp1fsopLY=\n"},
        DelimiterCase{"tab_by_name", {"--delimiter=tab"}, "id\tname\n1\tabc\n", "id\tname\n1\tXBOp1fsopLY=\n"},
        DelimiterCase{"tabs_flag", {"-t"}, "id\tname\n1\tabc\n", "id\tname\n1\tXBOp1fsopLY=\n"},
        DelimiterCase{"pipe_to_comma", {"-d", "|", "--output-delimiter", ","}, "id|name\n1|abc\n",
                      "id,name\n1,XBOp1fsopLY=\n"},
        // A field holding the output's delimiter is quoted; the input's comma
        // is plain text in a semicolon table.
        DelimiterCase{"quoting_follows_the_delimiter", {"-d", ";"}, "id;name;note\n1;abc;a,b\n",
                      "id;name;note\n1;XBOp1fsopLY=;a,b\n"},
        DelimiterCase{"output_delimiter_quoted", {"--output-delimiter", ";"}, "id,name,note\n1,abc,\"a;b\"\n",
                      "id;name;note\n1;XBOp1fsopLY=;\"a;b\"\n"}),
    [](const ::testing::TestParamInfo<DelimiterCase>& info) { return std::string(info.param.label); });

TEST(RunDelimiter, RefusesWhatCannotSeparateFields) {
    WithKey p;
    p.write("in.csv", "id,name\n1,abc\n");
    for (const char* bad : {"\"", "ab", ""}) {
        Result r = p.run({"run", "enc.xml", "in.csv", "-d", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_TRUE(r.err.startsWith("pelorium run: --delimiter '")) << r.err.toStdString();
    }
}

// The action's message first, then the table's columns, and the delimiter
// that the header suggests.
TEST(RunHints, ColumnNotFoundListsTheColumnsAndSuggestsADelimiter) {
    WithKey p;
    p.write("semi.csv", "id;name;email\n1;abc;a@x\n");
    Result r = p.run({"run", "enc.xml", "semi.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: column 'name' not found.\n"
                     "pelorium run: the table's columns are 'id;name;email'\n"
                     "pelorium run: the header is one field holding ';'; if that separates the columns, run with "
                     "--delimiter ';'\n");
    p.write("tabs.csv", "id\tname\n1\tabc\n");
    r = p.run({"run", "enc.xml", "tabs.csv"});
    EXPECT_TRUE(r.err.endsWith("run with --tabs\n")) << r.err.toStdString();

    QByteArray wide = "c0";
    for (int i = 1; i < 13; ++i) wide += ",c" + QByteArray::number(i);
    p.write("wide.csv", wide + "\n" + QByteArray(12, ',') + "\n");
    r = p.run({"run", "enc.xml", "wide.csv", "-o", "out.csv"});
    EXPECT_EQ(r.err, "ERROR: column 'name' not found.\n"
                     "pelorium run: the table's columns are 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', "
                     "'c9' and 3 more\n");
}

TEST(RunHints, UnsetVariableIsNamedBeforeTheActionsMessage) {
    WithKey p;
    p.write("a.xml", "<Encrypt version='2.51' keyStorage='1' stringKey='${PELORIUM_TEST_UNSET}'>"
                     "<column name='name'/></Encrypt>");
    p.write("in.csv", "name\nabc\n");
    Result r = p.run({"run", "a.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Warning: the environment variable PELORIUM_TEST_UNSET is not set; it counts as empty.\n"
                     "ERROR Encryption: key string decodes to fewer than 8 bytes\n");
    // A variable that is set, even empty, is not warned about.
    r = p.run({"run", "a.xml", "in.csv"}, {}, {"PELORIUM_TEST_UNSET=EzRXeZu83/E="});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
}

// Most rows with a value warn under a wrong key (random bytes are not always
// invalid UTF-8); under the right key a bad value or two.
TEST(RunHints, WrongKeyWhenMostValueRowsWarned) {
    WithKey p;
    QByteArray table = "id,name\n";
    for (int i = 0; i < 60; ++i) table += QByteArray::number(i) + (i % 7 == 3 ? ",\n" : ",name " + QByteArray::number(i) + "\n");
    p.write("in.csv", table);
    ASSERT_EQ(p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"}).exitCode, 0);

    p.write("other.pelorium_key", QByteArray::fromHex("0E329232EA6D0D73"));
    p.write("wrong.xml", QByteArray(kDecrypt).replace("k.pelorium_key", "other.pelorium_key"));
    Result wrong = p.run({"run", "wrong.xml", "enc.csv", "-o", "out.csv"});
    EXPECT_EQ(wrong.exitCode, 0);
    const QList<QByteArray> lines = wrong.err.split('\n');
    ASSERT_GE(lines.size(), 3);
    // The hint first, then the warnings it is about.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("Warning: invalid character after decryption on row "));
    EXPECT_TRUE(lines[0].startsWith("pelorium run: "));
    EXPECT_TRUE(lines[0].endsWith(" rows with a value gave invalid characters: the key is probably "
                                  "not the one the table was encrypted with"))
        << wrong.err.toStdString();

    // The right key, and one value that is not what it encrypted: a warning,
    // no hint.
    QByteArray enc = p.read("enc.csv");
    enc.replace(enc.indexOf(",", enc.indexOf("\n5,")) + 1, 12, "AAAAAAAAAAA=");
    p.write("enc.csv", enc);
    Result right = p.run({"run", "dec.xml", "enc.csv", "-o", "out.csv"});
    EXPECT_EQ(right.exitCode, 0);
    EXPECT_TRUE(right.err.startsWith("Warning: invalid character after decryption on row 5.")) << right.err.toStdString();
    EXPECT_FALSE(right.err.contains("pelorium run:")) << right.err.toStdString();
}

// A part of a table cut after a record, given without its header, gives the
// rows and the messages of the whole table's run.
TEST(RunParts, PartsRunApartGiveTheWholeRunsRowsAndMessages) {
    WithKey p;
    const QByteArray header = "id,name";
    const QByteArray first = "0,\"two\nlines\"\n1,abc\n";       // rows 0 and 1, lines 2 to 4
    const QByteArray second = "2,\"x\"\n3,\"unterminated\n";    // rows 2 and 3, lines 5 and 6
    p.write("whole.csv", header + "\n" + first + second);
    p.write("first.csv", first);
    p.write("second.csv", second);
    Result whole = p.run({"run", "enc.xml", "whole.csv"});
    EXPECT_EQ(whole.exitCode, 2);
    EXPECT_TRUE(whole.err.contains("whole.csv: line 6: unterminated quoted field")) << whole.err.toStdString();
    Result part = p.run({"run", "enc.xml", "-", "--header-line", header, "--first-row", "2", "--first-line", "5",
                         "--no-header-output"},
                        second);
    EXPECT_EQ(part.exitCode, 2);
    EXPECT_EQ(part.err, QByteArray(whole.err).replace("whole.csv", "standard input"));

    // Without the error, the parts' rows joined are the whole table's rows.
    p.write("whole.csv", header + "\n" + first + "2,\"x\"\n");
    whole = p.run({"run", "enc.xml", "whole.csv"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    Result a = p.run({"run", "enc.xml", "first.csv", "--header-line", header, "--no-header-output"});
    Result b = p.run({"run", "enc.xml", "-", "--header-line", header, "--first-row", "2", "--no-header-output"}, "2,\"x\"\n");
    EXPECT_EQ(header + "\n" + a.out + b.out, whole.out);
}

// With the header given apart, the input's line end is its first row's: the
// parts of a CR LF table cut by split, joined, are the whole run's bytes
// with --output-line-end input. A part used to end its lines with LF.
TEST(RunParts, LineEndsOfTheInputAreTheFirstRowsWhenTheHeaderIsGiven) {
    WithKey p;
    for (const QByteArray& end : {QByteArray("\r\n"), QByteArray("\n")}) {
        QByteArray table = "id,name" + end;
        for (int i = 0; i < 3000; ++i) table += QByteArray::number(i) + ",\"n" + QByteArray::number(i) + "\nx\"" + end;
        p.write("whole.csv", table);
        const Result whole = p.run({"run", "enc.xml", "whole.csv", "--output-line-end", "input"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
        ASSERT_TRUE(whole.out.startsWith("id,name" + end));
        const Result cuts = p.run({"split", "whole.csv", "--parts", "3"});
        ASSERT_EQ(cuts.exitCode, 0) << cuts.err.toStdString();
        QList<QByteArray> lines = cuts.out.trimmed().split('\n');
        ASSERT_EQ(lines.size(), 4);
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
            QByteArray joined = whole.out.left(whole.out.indexOf('\n') + 1);
            for (int k = 0; k + 1 < lines.size(); ++k) {
                const QList<QByteArray> from = lines[k].split('\t'), to = lines[k + 1].split('\t');
                const QByteArray part = table.mid(from[0].toInt(), to[0].toInt() - from[0].toInt());
                const Result r = p.run({"run", "enc.xml", "-", "--header-line", "id,name", "--no-header-output",
                                        "--first-row", QString::fromUtf8(from[1]), "--output-line-end", "input",
                                        "--threads", threads},
                                       part);
                ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
                joined += r.out;
            }
            EXPECT_TRUE(joined == whole.out);
        }
    }
}

TEST(RunParts, RowNumbersOfTheActionCountFromTheFirstRow) {
    WithKey p;
    p.write("in.csv", "name\n!!\n");
    Result r = p.run({"run", "dec.xml", "-", "--header-line", "name", "--first-row", "41"}, "AAAAAAAAAAA=\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(lines(r.err).value(1), "Warning: invalid character after decryption on row 41.") << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("name\n")) << r.out.toStdString();
    Result bad = p.run({"run", "enc.xml", "in.csv", "--header-line", "\"name"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.startsWith("pelorium run: --header-line: not one CSV record")) << bad.err.toStdString();
}

// The parts of a job run with one key. --key-checks prints the check value
// of each action's key as the run reads it (before any table; "-" for a key
// it cannot read), and a part given the job's values refuses another key
// before it reads its rows, compared as keyCheck is; options of the job's
// alone, out of the help.
TEST(RunParts, APartRefusesAKeyOtherThanTheJobs) {
    WithKey p;
    p.write("in.csv", "id,name\n1,abc\n");
    p.write("other.pelorium_key", QByteArray::fromHex("0123456789ABCDEF"));
    p.write("other.xml", QByteArray(kEncrypt).replace("k.pelorium_key", "other.pelorium_key"));
    p.write("gone.xml", QByteArray(kEncrypt).replace("k.pelorium_key", "gone.pelorium_key"));
    const QByteArray demo = p.run({"key", "check", "k.pelorium_key"}).out.trimmed();
    const QByteArray other = p.run({"key", "check", "other.pelorium_key"}).out.trimmed();
    ASSERT_EQ(demo.size(), 6);
    const Result checks =
        p.run({"run", "enc.xml", "--then", "other.xml", "--then", "gone.xml", "no-such.csv", "--key-checks"});
    EXPECT_EQ(checks.exitCode, 0) << checks.err.toStdString();
    EXPECT_EQ(checks.out, demo + "\n" + other + "\n-\n");

    const Result same = p.run({"run", "enc.xml", "in.csv", "--expect-key-check", QString::fromLatin1(demo.toLower())});
    EXPECT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(same.out, "id,name\n1,XBOp1fsopLY=\n");
    const QByteArray changed = "the key's check value is " + other + ", the job's other parts run with " + demo +
                               ": the key changed while the job ran\n";
    Result r = p.run({"run", "other.xml", "no-such.csv", "-o", "out.csv", "--expect-key-check", QString::fromLatin1(demo)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pelorium run: " + changed);
    r = p.run({"run", "enc.xml", "--then", "other.xml", "no-such.csv", "--expect-key-check", QString::fromLatin1(demo),
               "--expect-key-check", QString::fromLatin1(demo)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pelorium run: other.xml: " + changed);
    EXPECT_FALSE(QFile::exists(p.path("out.csv")));

    // The value an earlier version made of an AES-SIV key is that key's.
    p.write("siv", countingKey());
    p.write("siv.xml", QByteArray(kEncrypt).replace("'k.pelorium_key'", "'siv' cipher='aes-siv'"));
    r = p.run({"run", "siv.xml", "in.csv", "--expect-key-check", "713A6D"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QByteArray());

    const struct {
        QStringList given;
        QByteArray said;
    } mistakes[] = {
        {{"--expect-key-check", "D4990"}, "--expect-key-check 'D4990': 6 hex digits, as `pelorium key check` prints them"},
        {{"--expect-key-check", "000000", "--then", "enc.xml"}, "--expect-key-check: one for each action (2), not 1"},
        {{"--expect-key-chek", "000000"}, "unknown option '--expect-key-chek'"},
    };
    for (const auto& m : mistakes) {
        r = p.run(QStringList{"run", "enc.xml", "in.csv"} << m.given);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: " + m.said + "\nTry 'pelorium run --help'.\n");
    }
    const QByteArray help = p.run({"run", "--help"}).out;
    EXPECT_FALSE(help.contains("key-check")) << help.toStdString();
}

} // namespace

namespace {

// Writes a table into a FIFO slowly, so that the run waits about a second
// after its first rows (more than the reader's first chunk).
void feedSlowly(const QString& fifo) {
    QFile f(fifo);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray rows = "name\n";
    for (int i = 0; i < 20000; ++i) rows += "abc\n";
    f.write(rows);
    f.flush();
    QThread::msleep(1200);
    f.write("abc\n");
}

} // namespace

// The progress line is drawn on a terminal (a pseudo-terminal made by
// script(1)) and cleared at the end; nothing of it reaches a pipe.
TEST(RunProgress, OnATerminalOnly) {
    WithKey p;
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) GTEST_SKIP() << "script(1) is missing";
    const QString fifo = p.path("slow.csv");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    std::thread feeder(feedSlowly, fifo);
    QProcess terminal;
    terminal.setWorkingDirectory(p.dir.path());
    const QString command = QStringLiteral("%1 run --plugin %2 enc.xml slow.csv -o out.csv")
                                .arg(QStringLiteral(PELORIUM_PROGRAM), QStringLiteral(PELORIUM_PLUGIN));
    terminal.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    ASSERT_TRUE(terminal.waitForFinished(30000));
    feeder.join();
    EXPECT_EQ(terminal.exitCode(), 0);
    const QByteArray screen = terminal.readAllStandardOutput();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\r[0-9,]+ rows  0\\.1 MB  ")).match(QString::fromUtf8(screen)).hasMatch())
        << screen.toStdString();
    EXPECT_TRUE(screen.endsWith("\r\x1b[K")) << screen.toStdString(); // cleared
    EXPECT_EQ(csvRecords(p.read("out.csv")), 20002);

    std::thread again(feedSlowly, fifo);
    Result piped = p.run({"run", "enc.xml", "slow.csv", "-o", "out.csv"});
    again.join();
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.err.isEmpty()) << piped.err.toStdString();
}

// Qt's own complaints (here "QFSFileEngine::open: No file name specified")
// never reach the user: the action's message alone.
TEST(RunHints, AnEmptyKeyFileNameGivesTheActionsMessageOnly) {
    WithKey p;
    p.write("a.xml", "<Encrypt version='2.51' keyStorage='0' fileNameKey=''><column name='name'/></Encrypt>");
    p.write("in.csv", "name\nabc\n");
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR Encryption: cannot open key file ''\n");
}
