// pelorium run and new on bad input: each case its message and exit status;
// no file is left behind and every input stays byte for byte as it was.
#include <unistd.h>

#include "Pelorium.h"

namespace {

// Runs the program on faulty or merely odd input and checks exit status, standard error and the
// files in the folder. The refusals are rows of BadCase: RunBadInput and NewBadInput lay out a
// row's files with prepare, then hand over to expectRefused, which compares the folder before and
// after the run. OddCase rows must succeed instead, and their output is compared byte for byte.
// The key, action and table constants form a working set, which a RunBadInput row overrides by
// file name, so that one fault at a time is tested.
const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");
const QByteArray kEncrypt = "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";
const QByteArray kTable = "name,age\nabc,1\ndef,2\n";

// The attributes go inside the opening tag and bring their own quotes. They must not repeat
// version or fileNameKey: XML allows an attribute once per element. To change the key file, cases
// replace its name in the returned text.
QByteArray withAttributes(const QByteArray& attributes) {
    return "<Encrypt version='2.51' fileNameKey='k.pelorium_key' " + attributes + "><column name='name'/></Encrypt>\n";
}

QMap<QString, QByteArray> snapshot(const QString& root) {
    return folderSnapshot(root);
}

struct BadCase {
    const char* label;
    // For run these follow the complete default line, including its -o out.csv; for new they are
    // all that follows the command.
    QStringList args;                 // after the command
    QMap<QString, QByteArray> files;  // written before the run; a name ending in / is a folder
    int exitCode;
    // Searched for as a substring, so a case can stop before the part that varies, such as a full
    // path or the XML parser's own words.
    const char* message;              // a distinctive part of standard error
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

// A failed ASSERT_TRUE leaves only this function, not the calling test. QMap walks its keys in
// sorted order, so a folder such as "d/" is made before a file "d/x" is written.
void prepare(const Pelorium& p, const QMap<QString, QByteArray>& files) {
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            ASSERT_TRUE(QDir(p.dir.path()).mkpath(it.key()));
        else
            p.write(it.key(), it.value());
    }
}

// Call it after prepare, as the folder's state on entry is what must survive. The checks are
// EXPECTs, so one run reports each mismatch together. The maps differ if an entry was added, lost
// or changed, which covers both a leftover out.csv and a touched input.
void expectRefused(const Pelorium& p, const QStringList& args, int exitCode, const char* message) {
    const QMap<QString, QByteArray> before = snapshot(p.dir.path());
    Result r = p.run(args);
    EXPECT_EQ(r.exitCode, exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(message)) << "standard error: " << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.left(200).toStdString();
    EXPECT_EQ(snapshot(p.dir.path()), before);
}

class RunBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(RunBadInput, RefusedWithMessageAndNothingWritten) {
    const BadCase& t = GetParam();
    Pelorium p;
    QMap<QString, QByteArray> files{{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}};
    // insert replaces the value of a key already present: a case's in.csv takes the place of
    // kTable, while the key and the action stay good.
    for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it) files.insert(it.key(), it.value());
    prepare(p, files);
    QStringList args{"run", "a.xml", "in.csv", "-o", "out.csv"};
    expectRefused(p, args << t.args, t.exitCode, t.message);
}

QByteArray hugeField(bool closed) {
    QByteArray t = "name,age\n\"";
    t += QByteArray(10 * 1024 * 1024, 'x');
    return t + (closed ? "\",1\n" : ",1\n");
}

// Status 1 goes with the action's own "ERROR" messages, here all about the key; the other refusals
// expect 2. In key_string_too_short_after_skipping, dropping the "!" leaves 8 Base64 characters,
// which is 6 bytes and under the 8 needed. action_truncated cuts within the fileNameKey value. The
// labels become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    App, RunBadInput,
    ::testing::Values(
        BadCase{"unterminated_quote", {}, {{"in.csv", kTable + "\"ghi,3\n"}}, 2,
                "pelorium run: in.csv: line 4: unterminated quoted field"},
        BadCase{"unterminated_quote_in_huge_field", {}, {{"in.csv", hugeField(false)}}, 2,
                "pelorium run: in.csv: line 2: unterminated quoted field"},
        BadCase{"more_fields_than_header", {}, {{"in.csv", kTable + "ghi,3,4\n"}}, 2,
                "in.csv: line 4: 3 fields where the header has 2"},
        BadCase{"fewer_fields_than_header", {}, {{"in.csv", kTable + "ghi\n"}}, 2,
                "in.csv: line 4: 1 field where the header has 2"},
        BadCase{"invalid_utf8", {}, {{"in.csv", kTable + "gh\xFFi,3\n"}}, 2,
                "in.csv: line 4: column 'name': invalid UTF-8"},
        BadCase{"invalid_utf8_in_header", {}, {{"in.csv", "na\xC3me,age\nabc,1\n"}}, 2,
                "in.csv: line 1: invalid UTF-8"},
        BadCase{"empty_file", {}, {{"in.csv", ""}}, 2, "pelorium run: in.csv: no header line"},
        BadCase{"only_blank_lines", {}, {{"in.csv", "\n\r\n\n"}}, 2, "pelorium run: in.csv: no header line"},
        BadCase{"binary_file", {}, {{"in.csv", QByteArray::fromHex("00ff8b0800000000000003cb48cdc9c95728cf2fca4901")}},
                2, "in.csv: line 1: invalid UTF-8"},
        // A gzip stream whatever the name, cut short.
        BadCase{"gzip_cut_short", {}, {{"in.csv", QByteArray::fromHex("1f8b0800000000000003cb48cdc9c95728cf2fca4901")}},
                2, "pelorium run: in.csv: damaged compressed data: unexpected end of data"},
        BadCase{"key_file_is_a_folder", {}, {{"a.xml", withAttributes("jobIsToEncrypt='0'").replace("k.pelorium_key", "keys")},
                                             {"keys/", QByteArray()}},
                1, "ERROR Decryption: cannot open key file '"},
        BadCase{"key_file_empty", {}, {{"k.pelorium_key", ""}}, 1, "ERROR Encryption: cannot read key file '"},
        BadCase{"key_string_without_base64", {},
                {{"a.xml", "<Encrypt version='2.51' keyStorage='1' stringKey='!*?&#x20;-_.~'><column name='name'/></Encrypt>"}},
                1, "ERROR Encryption: key string decodes to fewer than 8 bytes"},
        BadCase{"key_string_too_short_after_skipping", {},
                {{"a.xml", "<Encrypt version='2.51' keyStorage='1' stringKey='EzRX!eZu8'><column name='name'/></Encrypt>"}},
                1, "ERROR Encryption: key string decodes to fewer than 8 bytes"},
        BadCase{"action_unknown_root", {}, {{"a.xml", "<Decrypt version='2.51'/>"}}, 2,
                "a.xml: no Encrypt element (the root element is <Decrypt>)"},
        BadCase{"action_truncated", {}, {{"a.xml", kEncrypt.left(40)}}, 2, "a.xml: not well-formed XML: "},
        BadCase{"action_empty", {}, {{"a.xml", ""}}, 2, "a.xml: not well-formed XML: "},
        BadCase{"action_binary", {}, {{"a.xml", QByteArray::fromHex("00ff00fe4142")}}, 2, "a.xml: not well-formed XML: "},
        BadCase{"float_after_a_line_break", {"--type", "age=float"}, {{"in.csv", kTable + "ghi,\"\n5\"\n"}}, 2,
                "in.csv: line 4: column 'age': '\n5' is not a float value"},
        BadCase{"float_after_a_vertical_tab", {"--type", "age=float"}, {{"in.csv", kTable + "ghi,\v5\n"}}, 2,
                "in.csv: line 4: column 'age': '\v5' is not a float value"},
        BadCase{"type_on_missing_column", {"--type", "height=int"}, {}, 2, "in.csv: no column 'height' for --type"},
        BadCase{"output_folder_missing", {"-o", "no/such/out.csv"}, {}, 2, "the folder "},
        BadCase{"names_file_bad", {"--names", "n.csv"}, {{"n.csv", "n\n\"age\n"}}, 2,
                "n.csv: line 2: unterminated quoted field"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.label); });

// A folder where a file is expected.
TEST(RunBadInputPaths, FolderAsInputOrActionFile) {
    Pelorium p;
    // The action and the table are good, so the folder d is the only fault in either run.
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}, {"d/", QByteArray()}});
    expectRefused(p, {"run", "a.xml", "d", "-o", "out.csv"}, 2, "pelorium run: d: ");
    expectRefused(p, {"run", "d", "in.csv", "-o", "out.csv"}, 2, "d: cannot open the action file");
}

TEST(RunBadInputPaths, KeyFileWithoutReadPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    // Leaves the owner write permission alone, so the file exists but cannot be opened for
    // reading.
    ASSERT_TRUE(QFile::setPermissions(p.path("k.pelorium_key"), QFile::WriteOwner));
    expectRefused(p, {"run", "a.xml", "in.csv", "-o", "out.csv"}, 1, "ERROR Encryption: cannot open key file '");
}

// Inputs that are odd but not wrong: what comes out.
struct OddCase {
    const char* label;
    QByteArray actionXml;
    QByteArray input;
    QByteArray output;
    // Compared for equality, not searched for: a case that leaves this out demands an empty
    // standard error.
    QByteArray warning = ""; // what standard error holds: the value the action could not read
};
void PrintTo(const OddCase& c, std::ostream* os) { *os << c.label; }

class RunOddInput : public ::testing::TestWithParam<OddCase> {};

TEST_P(RunOddInput, Output) {
    const OddCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", t.actionXml}, {"in.csv", t.input}});
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, t.warning) << r.err.toStdString();
    EXPECT_EQ(p.read("out.csv"), t.output);
    EXPECT_EQ(p.read("in.csv"), t.input);
}

// Each "abcdef" row expects the same cell, as prefix and length settings must not alter the
// encryption; the key string of the last row decodes to the bytes of kKey. A default length of 3
// gives the prefix "abc", and an empty prefix is written as "". header_only_no_key names a key
// file that does not exist and still succeeds, and its CRLF comes out as LF.
INSTANTIATE_TEST_SUITE_P(
    App, RunOddInput,
    ::testing::Values(
        // No rows: the table keeps its header; the key is not looked at.
        OddCase{"header_only", kEncrypt, "name,age\n", "name,age\n"},
        OddCase{"header_only_without_line_end", kEncrypt, "name,age", "name,age\n"},
        OddCase{"header_only_no_key", withAttributes("").replace("k.pelorium_key", "gone"), "name,age\r\n",
                "name,age\n"},
        // The text of a number that int does not hold, or no number: the default 3.
        OddCase{"prefix_length_beyond_int", withAttributes("extractPrefix='1' prefixLength='99999999999999'"),
                "name\nabcdef\n", "name,Prefix_name\nP0X4r9p4d7g=,abc\n",
                "pelorium run: warning: a.xml: prefixLength '99999999999999' is not a number: 3 is used\n"},
        OddCase{"prefix_length_not_a_number", withAttributes("extractPrefix='1' prefixLength='many'"),
                "name\nabcdef\n", "name,Prefix_name\nP0X4r9p4d7g=,abc\n",
                "pelorium run: warning: a.xml: prefixLength 'many' is not a number: 3 is used\n"},
        // A negative length takes nothing: an empty prefix.
        OddCase{"prefix_length_negative", withAttributes("extractPrefix='1' prefixLength='-5'"), "name\nabcdef\n",
                "name,Prefix_name\nP0X4r9p4d7g=,\"\"\n"},
        // A flag that is neither yes nor no keeps its default.
        OddCase{"flag_neither_yes_nor_no", withAttributes("extractLength='maybe'"), "name\nabcdef\n",
                "name\nP0X4r9p4d7g=\n",
                "pelorium run: warning: a.xml: extractLength 'maybe' is not a flag (1 or 0): 0 is used\n"},
        // The key string is Base64 read leniently: characters outside the
        // alphabet are skipped, so this is the demo key EzRXeZu83/E=.
        OddCase{"key_string_with_stray_characters",
                "<Encrypt version='2.51' keyStorage='1' stringKey=' Ez*RX eZ!u8 3/E= '><column name='name'/></Encrypt>",
                "name\nabcdef\n", "name\nP0X4r9p4d7g=\n"}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.label); });

// A plain TEST may share this name because the parameterized cases run as App/RunOddInput; a
// filter has to cover both.
TEST(RunOddInput, TenMegabyteFieldRoundTrips) {
    Pelorium p;
    const QByteArray table = hugeField(true);
    prepare(p, {{"k.pelorium_key", kKey},
                {"enc.xml", kEncrypt},
                {"dec.xml", withAttributes("jobIsToEncrypt='0'")},
                {"in.csv", table}});
    Result e = p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"});
    ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
    // Worked size: 10485760 bytes make 3495254 groups of 4 characters, 13981016 in all; the header
    // adds 9 and ",1\n" adds 3, giving 13981028. One more padding block of 8 bytes would make it 8
    // longer.
    const QByteArray enc = p.read("enc.csv");
    // 10 MiB of UTF-8 is whole blocks: Base64 of exactly that many bytes.
    EXPECT_EQ(enc.size(), QByteArray("name,age\n").size() + (10 * 1024 * 1024 + 2) / 3 * 4 + 3);
    Result d = p.run({"run", "dec.xml", "enc.csv", "-o", "dec.csv"});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    // The text is compared without the quotes of in.csv: the field holds nothing that needs
    // quoting, so the writer leaves them off.
    EXPECT_EQ(p.read("dec.csv"), "name,age\n" + QByteArray(10 * 1024 * 1024, 'x') + ",1\n");
    EXPECT_EQ(p.read("in.csv"), table);
}

class NewBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(NewBadInput, RefusedWithMessageAndNothingWritten) {
    const BadCase& t = GetParam();
    Pelorium p;
    // No defaults here: the folder holds only what the case lists, and the key file k that some
    // cases name is never created.
    prepare(p, t.files);
    expectRefused(p, QStringList{"new"} << t.args, t.exitCode, t.message);
}

// key_string_not_base64 is the demo key with stray characters, which run skips but new refuses.
// "EzRXeZu8" is valid Base64 but only 6 bytes. 1000000000 is one above the upper limit.
// path_is_a_folder passes --force, so it is the folder that is refused, not an existing file.
INSTANTIATE_TEST_SUITE_P(
    App, NewBadInput,
    ::testing::Values(
        BadCase{"folder_missing", {"no/such/a.xml", "--column", "name", "--key-file", "k"}, {}, 2,
                "pelorium new: no/such/a.xml: the folder "},
        BadCase{"path_is_a_folder", {"d", "--force", "--key-file", "k", "--column", "a"}, {{"d/", QByteArray()}}, 2, "pelorium new: d: is a folder"},
        BadCase{"exists", {"a.xml", "--key-file", "k", "--column", "a"}, {{"a.xml", "mine"}}, 2, "pelorium new: a.xml: exists"},
        BadCase{"key_string_not_base64", {"a.xml", "--key-string", "EzRX!eZu8*3/E="}, {}, 2,
                "pelorium new: --key-string: not the Base64 text of a key of 8 or 24 bytes"},
        BadCase{"key_string_too_short", {"a.xml", "--key-string", "EzRXeZu8"}, {}, 2,
                "pelorium new: --key-string: not the Base64 text"},
        BadCase{"key_string_empty", {"a.xml", "--key-string", ""}, {}, 2, "pelorium new: --key-string: not the Base64"},
        BadCase{"prefix_length_too_big", {"a.xml", "--prefix-length", "1000000000"}, {}, 2,
                "--prefix-length '1000000000': a whole number from 1 to 999999999"},
        BadCase{"prefix_length_negative", {"a.xml", "--prefix-length", "-1"}, {}, 2,
                "--prefix-length '-1': a whole number from 1 to 999999999"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.label); });

// A value with a variable is accepted although "${KEY}" is not Base64 itself. Spaces and line
// breaks are tolerated, unlike the "!" and "*" refused above. The second call uses b.xml because
// new refuses an existing file without --force.
TEST(NewBadInput, KeyStringFromTheEnvironmentOrWithBlanksIsTaken) {
    Pelorium p;
    Result r = p.run({"new", "a.xml", "--key-string", "${KEY}", "--column", "a"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    Result spaced = p.run({"new", "b.xml", "--key-string", " EzRX eZu8\n3/E= ", "--column", "a"});
    EXPECT_EQ(spaced.exitCode, 0) << spaced.err.toStdString();
}

} // namespace
