// pelorium run end to end: tables in, tables and messages out, exit status.
#include <QRegularExpression>

#include "Pelorium.h"

namespace {

QByteArray action(bool encrypt, const QStringList& columns, const QByteArray& extra = "") {
    QByteArray xml = "<Encrypt version='2.51' jobIsToEncrypt='" + QByteArray(encrypt ? "1" : "0") +
                     "' fileNameKey='k.pelorium_key' " + extra + ">\n";
    for (const QString& c : columns) xml += "  <column name='" + c.toUtf8() + "'/>\n";
    return xml + "</Encrypt>\n";
}

const QByteArray kMixed =
    "id,name,city\n"
    "1,Zoë Łukasiewicz,Kraków\n"
    "2,Дмитрий Иванов,Москва\n"
    "3,Αλέξης Παπαδόπουλος,Αθήνα\n"
    "4,田中 美咲,東京\n"
    "5,محمد الحسن,القاهرة\n"
    "6,\"👩‍💻 coder, \"\"quoted\"\"\",\"line\nbreak\"\n"
    "7,,\"\"\n"
    "8,\"\",\n";

TEST(Run, RoundTripOfMixedScriptsAndEmoji) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", action(true, {"name", "city"}, "extractPrefix='1' extractLength='1'"));
    p.write("dec.xml", action(false, {"name", "city"}));
    p.write("in.csv", kMixed);
    Result e = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
    EXPECT_TRUE(e.err.isEmpty()) << e.err.toStdString();
    const QList<QByteArray> enc = lines(p.read("enc.csv"));
    EXPECT_EQ(enc.value(0), "id,name,city,Prefix_city,Prefix_name,Length_city,Length_name");
    EXPECT_EQ(enc.size(), 9); // the quoted line break is gone: Base64 has none
    EXPECT_EQ(enc.value(7), "7,,\"\",,,,");
    EXPECT_EQ(enc.value(8), "8,\"\",,,,,");
    EXPECT_EQ(enc.value(3), "3,C2kKhI+NVuVzjZT2wUyPL51jgdq4zU0lt09mH2Lh3igtWl9Z7Zt1kw==,"
                            "/pS8qL+JYN87Dq4zRIW8Tg==,Αθή,Αλέ,5,19")
        << enc.value(3).toStdString();

    Result d = p.run({"run", "dec.xml", "enc.csv", "-o", "dec.csv"});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    ASSERT_EQ(csvRecords(p.read("dec.csv")), csvRecords(kMixed));
    // Decrypted rows are the input rows followed by the prefix and length columns.
    EXPECT_TRUE(p.read("dec.csv").startsWith(
        "id,name,city,Prefix_city,Prefix_name,Length_city,Length_name\n1,Zoë Łukasiewicz,Kraków,Kra,Zoë,6,15\n"));
    EXPECT_TRUE(p.read("dec.csv").contains("6,\"👩‍💻 coder, \"\"quoted\"\"\",\"line\nbreak\",lin,👩\u200d,10,21\n"));
}

TEST(Run, StandardInputToStandardOutput) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", action(true, {"v"}));
    Result r = p.run({"run", "enc.xml", "-"}, "v\nabc\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v\nXBOp1fsopLY=\n");
}

struct LayoutCase {
    const char* label;
    bool encrypt;
    QStringList columns;
    QByteArray names; // NAMES.csv, or empty for none
    QByteArray header;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class RunLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RunLayout, Header) {
    const LayoutCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", action(t.encrypt, t.columns, "extractPrefix='1' extractLength='1'"));
    // Values that are valid encrypted text, for the decrypting cases.
    p.write("in.csv", "A,B,C\nXBOp1fsopLY=,XBOp1fsopLY=,XBOp1fsopLY=\n");
    QStringList args{"run", "a.xml", "in.csv"};
    if (!t.names.isEmpty()) {
        p.write("names.csv", t.names);
        args << "--names" << "names.csv";
    }
    Result r = p.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out).value(0), t.header);
    EXPECT_EQ(lines(r.out).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    App, RunLayout,
    ::testing::Values(
        LayoutCase{"parameters_last_first", true, {"A", "B"}, "", "A,B,C,Prefix_B,Prefix_A,Length_B,Length_A"},
        LayoutCase{"names_file_after", true, {"A", "B"}, "name\nC\n",
                   "A,B,C,Prefix_B,Prefix_A,Prefix_C,Length_B,Length_A,Length_C"},
        LayoutCase{"names_file_repeat_skipped", true, {"A"}, "name,x\nA,1\nC,2\nC,3\n",
                   "A,B,C,Prefix_A,Prefix_C,Length_A,Length_C"},
        LayoutCase{"parameter_twice", true, {"B", "B"}, "", "A,B,C,Prefix_B,Prefix_B,Length_B,Length_B"},
        LayoutCase{"decrypt_ignores_extract_flags", false, {"A"}, "name\nC\n", "A,B,C"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.label); });

// ---- failures: message on standard error, exit status, nothing written

struct FailureCase {
    const char* label;
    QByteArray actionXml;
    QByteArray input;
    QStringList extraArgs;
    int exitCode;
    const char* message; // a regular expression the whole standard error matches
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, MessageAndStatus) {
    const FailureCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("short.pelorium_key", "1234567");
    p.write("a.xml", t.actionXml);
    p.write("in.csv", t.input);
    p.write("out.csv", "old content\n");
    QStringList args{"run", "a.xml", "in.csv", "-o", "out.csv"};
    args << t.extraArgs;
    Result r = p.run(args, QByteArray(), {"SHORT_KEY=MTIzNA=="});
    EXPECT_EQ(r.exitCode, t.exitCode) << r.err.toStdString();
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(QString::fromUtf8(t.message))).match(err).hasMatch())
        << err.toStdString();
    EXPECT_EQ(p.read("out.csv"), "old content\n");
    EXPECT_EQ(p.files(), QStringList({"a.xml", "in.csv", "k.pelorium_key", "out.csv", "short.pelorium_key"}));
    EXPECT_TRUE(r.out.isEmpty());
}

const QByteArray kTable = "name,age\nabc,42\ndef,7\n";

INSTANTIATE_TEST_SUITE_P(
    App, RunFailure,
    ::testing::Values(
        FailureCase{"column_not_found", action(true, {"name", "nope"}), kTable, {}, 1,
                    "ERROR: column 'nope' not found\\.\npelorium run: the table's columns are 'name', 'age'\n"},
        FailureCase{"names_file_column_not_found", action(true, {"name"}), kTable, {"--names", "in.csv"}, 1,
                    "ERROR: column 'abc' not found\\.\npelorium run: not in the table: 'abc', 'def'\n"
                    "pelorium run: the table's columns are 'name', 'age'\n"},
        FailureCase{"int_column_refused", action(true, {"age"}), kTable, {"--type", "age=int"}, 1,
                    "Unsupported meta-type for column named 'age' \\(please convert to string type first\\)\\.\n"},
        FailureCase{"float_column_refused", action(false, {"age"}), kTable, {"--type", "age=float"}, 1,
                    "Unsupported meta-type for column named 'age' \\(please convert to string type first\\)\\.\n"},
        FailureCase{"key_file_missing",
                    "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='gone.pelorium_key'>"
                    "<column name='name'/></Encrypt>",
                    kTable, {}, 1,
                    "ERROR Decryption: cannot open key file '/.*/gone\\.pelorium_key'\n"
                    "pelorium run: the key file '/.*/gone\\.pelorium_key': No such file or directory; decrypting needs "
                    "the key the table was encrypted with, which the action looks for there \\(a new key decrypts "
                    "nothing\\)\n"},
        FailureCase{"key_file_short",
                    "<Encrypt version='2.51' fileNameKey='short.pelorium_key'><column name='name'/></Encrypt>",
                    kTable, {}, 1,
                    "ERROR Encryption: cannot read key file '/.*/short\\.pelorium_key'\n"
                    "pelorium run: the key file '/.*/short\\.pelorium_key': 7 bytes; a key file holds 8 or 24; make "
                    "one with `pelorium key new -o FILE`\n"},
        FailureCase{"key_string_short",
                    "<Encrypt version='2.51' keyStorage='1' stringKey='${SHORT_KEY}'><column name='name'/></Encrypt>",
                    kTable, {}, 1, "ERROR Encryption: key string decodes to fewer than 8 bytes\n"},
        FailureCase{"not_base64", action(false, {"name"}), "name\nXBOp1fsopLY=\nXB!p1fsopLY=\n", {}, 1,
                    "ERROR: error decoding base64\\.\n"
                    "pelorium run: in\\.csv: line 3: row 1, column 'name': the value is not Base64 text\n"},
        FailureCase{"value_not_an_int", action(true, {"name"}), kTable + "ghi,seven\n", {"--type", "age=int"}, 2,
                    "pelorium run: in\\.csv: line 4: column 'age': 'seven' is not an int value\n"},
        FailureCase{"type_of_absent_column", action(true, {"name"}), kTable, {"--type", "height=float"}, 2,
                    "pelorium run: in\\.csv: no column 'height' for --type\n"},
        FailureCase{"unknown_type", action(true, {"name"}), kTable, {"--type", "age=date"}, 2,
                    "pelorium run: --type 'age=date': the type is string, int or float\nTry 'pelorium run --help'\\.\n"},
        FailureCase{"too_few_fields", action(true, {"name"}), kTable + "ghi\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: 1 field where the header has 2\n"},
        FailureCase{"too_many_fields", action(true, {"name"}), "name,age\n\"a\nb\",1\nc,2,3\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: 3 fields where the header has 2\n"},
        FailureCase{"unterminated_quote", action(true, {"name"}), kTable + "\"ghi,1\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: unterminated quoted field\n"},
        FailureCase{"text_after_closing_quote", action(true, {"name"}), kTable + "\"gh\"i,1\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: malformed quoted field.*\n"},
        FailureCase{"invalid_utf8", action(true, {"name"}), kTable + "\xC3\x28,1\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: column 'name': invalid UTF-8\n"},
        FailureCase{"overlong_utf8", action(true, {"name"}), kTable + "a,\xC0\xAF\n", {}, 2,
                    "pelorium run: in\\.csv: line 4: column 'age': invalid UTF-8\n"},
        FailureCase{"bad_action_file", "<Encrypt version='2.51'", kTable, {}, 2,
                    "pelorium run: a\\.xml: not well-formed XML: .*\n"},
        FailureCase{"no_encrypt_element", "<Other/>", kTable, {}, 2,
                    "pelorium run: a\\.xml: no Encrypt element \\(the root element is <Other>\\)\n"},
        FailureCase{"output_overwrites_input", action(true, {"name"}), kTable, {"-o", "in.csv"}, 2,
                    "pelorium run: in\\.csv: the output would overwrite an input\n"},
        FailureCase{"output_folder_missing", action(true, {"name"}), kTable, {"-o", "no/such/out.csv"}, 2,
                    "pelorium run: no/such/out\\.csv: the folder .* does not exist\n"},
        FailureCase{"unknown_option", action(true, {"name"}), kTable, {"--fast"}, 2,
                    "pelorium run: unknown option '--fast'\nTry 'pelorium run --help'\\.\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(Run, InputFileMissing) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", action(true, {"v"}));
    Result r = p.run({"run", "a.xml", "absent.csv"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium run: absent.csv: cannot open:")) << r.err.toStdString();
}

TEST(Run, SixtyInvalidRowsWarnFiftyTimesAndAllRowsComeOut) {
    // Encrypted under another key: every value decrypts to bytes that are not UTF-8
    // (checked below through the warnings themselves).
    Pelorium p;
    p.writeKey();
    p.write("other.pelorium_key", "\x01\x02\x03\x04\x05\x06\x07\x08");
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='other.pelorium_key'><column name='v'/></Encrypt>");
    p.write("dec.xml", action(false, {"v"}));
    QByteArray table = "v\n";
    // Texts whose decryption under the wrong key holds a byte 0x80..0xBF or 0xF8..0xFF
    // as a lead byte in practice for all of them; the count is checked exactly.
    for (int i = 0; i < 60; ++i) table += "value number " + QByteArray::number(i) + "\n";
    p.write("in.csv", table);
    ASSERT_EQ(p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"}).exitCode, 0);
    Result r = p.run({"run", "dec.xml", "enc.csv", "-o", "dec.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(csvRecords(p.read("dec.csv")), 61);
    const QList<QByteArray> warnings = lines(r.err);
    // The host's hint at the key, then the fifty warnings it is about and their follow-up.
    ASSERT_EQ(warnings.size(), 52) << r.err.toStdString();
    EXPECT_TRUE(warnings[0].startsWith("pelorium run: 50 of the first 50 rows")) << warnings[0].toStdString();
    QRegularExpression row(QStringLiteral("^Warning: invalid character after decryption on row (\\d+)\\.$"));
    int last = -1;
    for (int i = 1; i <= 50; ++i) {
        const auto m = row.match(QString::fromUtf8(warnings[i]));
        ASSERT_TRUE(m.hasMatch()) << warnings[i].toStdString();
        EXPECT_GT(m.captured(1).toInt(), last);
        last = m.captured(1).toInt();
    }
    EXPECT_EQ(warnings[51], "Warning: additional decryption error won't be reported.");
}

TEST(Run, Base64WithBlanksAndLineBreaksDecrypts) {
    Pelorium p;
    p.writeKey();
    p.write("dec.xml", action(false, {"v"}));
    p.write("in.csv", "v,w\n\" i5a3lSnMohg\r\nwlI2r9z6 ooA==\n\",x\n");
    Result r = p.run({"run", "dec.xml", "in.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v,w\n123456789,x\n");
}

TEST(Run, MissingAndEmptyValuesKeepTheirDifference) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", action(true, {"v"}, "extractLength='1'"));
    p.write("one.xml", action(true, {"v"}));
    p.write("in.csv", "v,w\n,\"\"\n\"\",\n");
    Result r = p.run({"run", "enc.xml", "in.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v,w,Length_v\n,\"\",\n\"\",,\n");
    // One column: a blank line is a missing value, kept as a row.
    p.write("one.csv", "v\n\n\"\"\nabc\r\n\r\n");
    r = p.run({"run", "one.xml", "one.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v\n\n\"\"\nXBOp1fsopLY=\n\n");
}

TEST(Run, TypedColumnsPassThrough) {
    Pelorium p;
    p.writeKey();
    p.write("enc.xml", action(true, {"v"}));
    p.write("in.csv", "v,n,x\nabc,-9223372036854775808,0.1\nabc,+12,1e300\nabc,,\n");
    Result r = p.run({"run", "enc.xml", "in.csv", "--type", "n=int", "--type", "x=float", "--type", "v=string"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v,n,x\nXBOp1fsopLY=,-9223372036854775808,0.1\nXBOp1fsopLY=,12,1e+300\nXBOp1fsopLY=,,\n");
}

TEST(Run, FailureLeavesNoNewFile) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", action(true, {"name"}));
    p.write("in.csv", "name\nabc\n\"def\n");
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "new.csv"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(p.files(), QStringList({"a.xml", "in.csv", "k.pelorium_key"}));
}

TEST(Run, HelpListsEveryOption) {
    Pelorium p;
    Result r = p.run({"run", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* o : {"-o,", "--names", "--type", "--plugin", "--help"}) EXPECT_TRUE(r.out.contains(o)) << o;
}

} // namespace
