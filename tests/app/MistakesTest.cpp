// The mistakes people make most often, end to end: each ends in a message
// that says what went wrong, with the exit status it deserves and nothing
// written that should not be.
#include <QRegularExpression>

#include "Pelorium.h"

namespace {

// The smallest table with a value. Under the key of writeKey() 'abc' becomes one 8-byte block, in
// Base64 the 12 characters XBOp1fsopLY= that many tests below expect.
const QByteArray kTable = "v\nabc\n";
// No line end, because it is compared with one element of lines().
const QByteArray kKeyHintOf50 = "pelorium run: 50 of the first 50 rows with a value gave invalid characters: the key "
                                    "is probably not the one the table was encrypted with";

// The check value `pelorium key check` prints for the key file or text.
QByteArray checkOf(const Pelorium& p, const QStringList& key, const QStringList& env = {}) {
    // Not fatal: ASSERT needs a function that returns void, and this one returns the value.
    Result r = p.run(QStringList{"key", "check"} << key, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out.trimmed();
}

// Returns the attribute's value, or nothing when the attribute is absent. The space in the pattern
// keeps a name from matching the tail of a longer one, and the value has to stand in single
// quotes, as `pelorium new` writes it: keyCheck='948A43' gives 948A43.
QByteArray attribute(const QByteArray& xml, const char* name) {
    const QRegularExpression re(QStringLiteral(" %1='([^']*)'").arg(QLatin1String(name)));
    return re.match(QString::fromUtf8(xml)).captured(1).toUtf8();
}

// ---- nothing passes in clear silently

TEST(NoColumn, NewRefusesAnActionWithoutColumns) {
    Pelorium p;
    p.writeKey();
    Result r = p.run({"new", "a.xml", "--key-file", "k.pelorium_key"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pelorium new: no column to process: --column NAME (repeat for more), or --columns-from-names "
                     "when `pelorium run --names` gives them\nTry 'pelorium new --help'.\n");
    // The refusal comes before anything is written: no a.xml, not even an empty one.
    EXPECT_EQ(p.files(), QStringList({"k.pelorium_key"}));
    // On purpose: the columns come from the names file of the run.
    r = p.run({"new", "a.xml", "--key-file", "k.pelorium_key", "--columns-from-names"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.read("a.xml"), "<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='k.pelorium_key' "
                               "keyCheck='948A43'>\n</Encrypt>\n");
    // The first line is the header of the names file and the second names the column v, so the run
    // encrypts a column the action itself does not hold.
    p.write("names.csv", "name\nv\n");
    p.write("in.csv", kTable);
    r = p.run({"run", "a.xml", "in.csv", "--names", "names.csv"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "v\nXBOp1fsopLY=\n");
    EXPECT_EQ(r.err, "");
}

// One action that ends up with no column to work on, and the warning the run has to give for it.
struct NoColumnCase {
    const char* label;
    QByteArray action;
    QByteArray names; // NAMES.csv, none when empty
    const char* warning;
};
// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// NoColumnCase. With it a failure shows the label instead of the bytes of the struct.
void PrintTo(const NoColumnCase& c, std::ostream* os) { *os << c.label; }

class NoColumnRun : public ::testing::TestWithParam<NoColumnCase> {};

// The run still succeeds: a missing column is a warning here, not an error, and the output equals
// the input byte for byte.
TEST_P(NoColumnRun, WarnsThatTheValuesPassUnchanged) {
    const NoColumnCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", t.action);
    p.write("in.csv", kTable);
    QStringList args{"run", "a.xml", "in.csv", "-o", "out.csv"};
    if (!t.names.isEmpty()) {
        p.write("names.csv", t.names);
        args << "--names" << "names.csv";
    }
    Result r = p.run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(t.warning)) << r.err.toStdString();
    EXPECT_EQ(p.read("out.csv"), kTable);
}

// The label becomes part of the test's name, so it has to be unique and keep to letters, digits
// and underscores. The misspelt <colum> counts as no column, and so does a names file that holds
// just its header. The decrypting case has a wording of its own.
INSTANTIATE_TEST_SUITE_P(
    App, NoColumnRun,
    ::testing::Values(
        NoColumnCase{"no_column_at_all", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'/>", "",
                     "pelorium run: warning: no column is encrypted: the output holds the input's values unchanged\n"},
        NoColumnCase{"misspelt_element", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><colum name='v'/></Encrypt>",
                     "", "pelorium run: warning: no column is encrypted: the output holds the input's values unchanged\n"},
        NoColumnCase{"names_file_without_rows", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'/>", "name\n",
                     "pelorium run: warning: no column is encrypted: the output holds the input's values unchanged\n"},
        NoColumnCase{"decrypting", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'/>", "",
                     "pelorium run: warning: no column is decrypted: the output holds the input's values unchanged\n"}),
    [](const ::testing::TestParamInfo<NoColumnCase>& info) { return std::string(info.param.label); });

// ---- a wrong key is caught before the run

struct KeyCase {
    const char* label;
    QStringList newKey;   // the key options of pelorium new
    QStringList checkKey; // the same key for pelorium key check
    // Entries of the form NAME=VALUE, given to both `pelorium new` and `pelorium key check`, so
    // that a variable means the same key to each.
    QStringList env;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class KeyCheckStored : public ::testing::TestWithParam<KeyCase> {};

// The key is made by the test itself, so no check value can be written down here. The stored one
// is compared with what `pelorium key check` prints for the same key.
TEST_P(KeyCheckStored, IsWhatKeyCheckPrints) {
    const KeyCase& t = GetParam();
    Pelorium p;
    ASSERT_EQ(p.run({"key", "new", "-o", "k.pelorium_key"}).exitCode, 0);
    const QByteArray base64 = p.read("k.pelorium_key").toBase64();
    // Copies, because the parameter is const and the key's Base64 text is known only now.
    QStringList newKey = t.newKey, checkKey = t.checkKey, env = t.env;
    // @KEY@ stands for that text wherever it occurs in the three lists. replaceInStrings edits in
    // place, which is why the loop goes over pointers; a list without the mark stays as it is.
    for (QStringList* l : {&newKey, &checkKey, &env}) l->replaceInStrings(QStringLiteral("@KEY@"), QString::fromLatin1(base64));
    Result r = p.run(QStringList{"new", "a.xml", "--column", "v"} << newKey, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray stored = attribute(p.read("a.xml"), "keyCheck");
    // attribute() gives an empty text when no value was stored, so this fails for a missing
    // attribute too.
    EXPECT_EQ(stored.size(), 6);
    EXPECT_EQ(stored, checkOf(p, checkKey, env));
    // The right key runs as without the value.
    p.write("in.csv", kTable);
    r = p.run({"run", "a.xml", "in.csv"}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The header and one row. The encrypted value differs with the key, so only the number of
    // lines is checked.
    EXPECT_EQ(lines(r.out).size(), 2);
}

// In the last case `pelorium new` gets the file name through a variable and `pelorium key check`
// gets it directly. Equal values show that the variable was resolved before the check value was
// worked out.
INSTANTIATE_TEST_SUITE_P(
    App, KeyCheckStored,
    ::testing::Values(KeyCase{"key_file", {"--key-file", "k.pelorium_key"}, {"k.pelorium_key"}, {}},
                      KeyCase{"literal_key", {"--key-string", "@KEY@"}, {"--key-string", "@KEY@"}, {}},
                      KeyCase{"key_from_the_environment", {"--key-string", "${PELORIUM_TEST_KEY}"},
                              {"--key-string", "${PELORIUM_TEST_KEY}"}, {"PELORIUM_TEST_KEY=@KEY@"}},
                      KeyCase{"key_file_named_by_a_variable", {"--key-file", "${PELORIUM_TEST_FILE}"},
                              {"k.pelorium_key"}, {"PELORIUM_TEST_FILE=k.pelorium_key"}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.label); });

// A plain TEST may share its suite name with the parameterized tests, as those run under the name
// App/KeyCheckStored. In the first two steps the key cannot be had, and the action is still
// written, without keyCheck.
TEST(KeyCheckStored, OnlyWhereTheKeyIsKnownOrGiven) {
    Pelorium p;
    // A key file that is not there yet: a warning and no value.
    Result r = p.run({"new", "a.xml", "--column", "v", "--key-file", "keys/k.pelorium_key"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "pelorium new: warning: the key file keys/k.pelorium_key does not exist yet; make one with "
                     "`pelorium key new -o keys/k.pelorium_key`\n");
    EXPECT_EQ(p.read("a.xml"), "<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='keys/k.pelorium_key'>\n"
                               "  <column name='v'/>\n</Encrypt>\n");
    // A variable that is not set: no value.
    r = p.run({"new", "b.xml", "--column", "v", "--key-string", "${PELORIUM_UNSET_KEY}"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_FALSE(p.read("b.xml").contains("keyCheck"));
    // Given by hand, in either case.
    r = p.run({"new", "c.xml", "--column", "v", "--key-string", "${PELORIUM_UNSET_KEY}", "--key-check", "948a43"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Given in lower case, stored in upper case. The variable is not set, so there is no key to
    // compare the value with and it is taken as given.
    EXPECT_EQ(attribute(p.read("c.xml"), "keyCheck"), "948A43");
}

// The form is checked first, then the key: five digits and a G among six characters are refused
// for their form, while 000000 is well formed and is refused because the key's value is 948A43.
TEST(KeyCheckStored, AGivenValueMustBeHexAndTheKeys) {
    Pelorium p;
    p.writeKey();
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {{"D5D44", "pelorium new: --key-check 'D5D44': 6 hex digits, as `pelorium key check` prints them\n"},
                 {"D5D44G", "pelorium new: --key-check 'D5D44G': 6 hex digits, as `pelorium key check` prints them\n"},
                 {"000000", "pelorium new: --key-check 000000: the key's check value is 948A43\n"}};
    for (const Case& c : cases) {
        Result r = p.run({"new", "a.xml", "--column", "v", "--key-file", "k.pelorium_key", "--key-check", c.value});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, QByteArray(c.message) + "Try 'pelorium new --help'.\n");
    }
    // None of the three refusals left an a.xml behind.
    EXPECT_EQ(p.files(), QStringList({"k.pelorium_key"}));
}

TEST(KeyCheckRun, AnotherKeyStopsTheRunBeforeTheTableIsRead) {
    Pelorium p;
    p.writeKey();
    ASSERT_EQ(p.run({"new", "a.xml", "--column", "v", "--key-file", "k.pelorium_key"}).exitCode, 0);
    // Has to be taken before the next line, which puts another key into the file of the same name.
    // The action keeps the first key's value and the file then holds the second key.
    const QByteArray expected = checkOf(p, {"k.pelorium_key"});
    ASSERT_EQ(p.run({"key", "new", "-o", "k.pelorium_key", "--force"}).exitCode, 0);
    const QByteArray actual = checkOf(p, {"k.pelorium_key"});
    // A table the reader would refuse: the key is compared before it is read.
    p.write("in.csv", "v\n\"abc\n");
    // Old content in the output file would show if the run had emptied or replaced it before
    // comparing the keys.
    p.write("out.csv", "old");
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pelorium run: the key's check value is " + actual + ", the action expects " + expected +
                         ": this is not the key the action was made with\n");
    EXPECT_EQ(p.read("out.csv"), "old");
    // The whole listing, so that a temporary file left beside the output would be noticed as well.
    EXPECT_EQ(p.files(), QStringList({"a.xml", "in.csv", "k.pelorium_key", "out.csv"}));
    // To standard output: nothing either.
    r = p.run({"run", "a.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
}

TEST(KeyCheckRun, AValueWrittenByHandIsComparedInAnyCase) {
    Pelorium p;
    p.writeKey();
    p.write("in.csv", kTable);
    // Lower case and a space on either side: both are put up with when the value is read.
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key' keyCheck=' 948a43 '><column name='v'/></Encrypt>");
    Result r = p.run({"run", "a.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v\nXBOp1fsopLY=\n");
    p.write("b.xml", "<Encrypt version='2.51' keyStorage='1' stringKey='${K}' keyCheck='123456'><column name='v'/></Encrypt>");
    // The same key as writeKey() makes, as Base64 text from the environment, so the message names
    // 948A43 again. This action compares the value for a key that comes from a string just as for
    // one from a file.
    r = p.run({"run", "b.xml", "in.csv"}, {}, {"K=EzRXeZu83/E="});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "pelorium run: the key's check value is 948A43, the action expects 123456: this is not the key "
                     "the action was made with\n");
}

// Without a key there is no check value to compare, so the comparison must not add a message of
// its own. The first thing printed is the action's error about the file it cannot open.
TEST(KeyCheckRun, AKeyThatCannotBeReadIsLeftToTheAction) {
    Pelorium p;
    p.write("in.csv", kTable);
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='missing.key' keyCheck='948A43'><column name='v'/></Encrypt>");
    Result r = p.run({"run", "a.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("ERROR Encryption: cannot open key file '")) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
}

// ---- errors that say where and what to do

TEST(KeyFileProblem, IsNamedWithItsReasonAndTheWayToMakeOne) {
    // The file text does double duty: "missing" and "folder" say what to set up, anything else is
    // written as the content of k. "12345" is 5 bytes, neither of the two sizes a key file can
    // have.
    struct Case {
        const char* file; // what k is: "missing", "folder" or its bytes
        const char* action;
        const char* reason;
    } cases[] = {{"missing", "cannot open", "No such file or directory"},
                 {"folder", "cannot open", "Is a directory"},
                 {"12345", "cannot read", "5 bytes; a key file holds 8 or 24"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Pelorium p;
        if (QByteArray(c.file) == "folder")
            ASSERT_TRUE(QDir(p.dir.path()).mkdir("k"));
        else if (QByteArray(c.file) != "missing")
            p.write("k", c.file);
        p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k'><column name='v'/></Encrypt>");
        p.write("in.csv", kTable);
        Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
        EXPECT_EQ(r.exitCode, 1);
        // The action names just k, but the messages give the full path, which differs from run to
        // run and so has to be built here.
        const QByteArray path = p.path("k").toUtf8();
        // Two lines on the same file: the action's own error, then the one from `pelorium run`
        // that adds the reason and the way to make a key.
        EXPECT_EQ(r.err, "ERROR Encryption: " + QByteArray(c.action) + " key file '" + path + "'\n" +
                             "pelorium run: the key file '" + path + "': " + c.reason +
                             "; make one with `pelorium key new -o FILE`\n");
        EXPECT_FALSE(QFile::exists(p.path("out.csv")));
    }
}

// A new key decrypts nothing: an action that decrypts asks for the table's.
TEST(KeyFileProblem, WhenDecryptingTheTablesKeyIsWhatIsMissing) {
    Pelorium p;
    p.write("in.csv", "v\nXBOp1fsopLY=\n");
    for (const char* cipher : {"des", "aes-siv"}) {
        SCOPED_TRACE(cipher);
        // --force, because the second pass writes dec.xml over the one from the first.
        Result r = p.run({"new", "dec.xml", "--force", "--decrypt", "--cipher", cipher, "--column", "v", "--key-file",
                          "keys/k.pelorium_key"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, "pelorium new: warning: the key file keys/k.pelorium_key does not exist; decrypting needs the "
                         "key the table was encrypted with, which the action looks for there (a new key decrypts "
                         "nothing)\n");
        r = p.run({"run", "dec.xml", "in.csv"});
        EXPECT_EQ(r.exitCode, 1);
        // Only the end is compared. The reason is the same as for an encrypting action, but the
        // advice is another one.
        EXPECT_TRUE(r.err.endsWith("pelorium run: the key file '" + p.path("keys/k.pelorium_key").toUtf8() +
                                   "': No such file or directory; decrypting needs the key the table was encrypted "
                                   "with, which the action looks for there (a new key decrypts nothing)\n"))
            << r.err.toStdString();
        // Looks at the whole of standard error, so the advice to make a key may not turn up in an
        // earlier line either.
        EXPECT_FALSE(r.err.contains("key new"));
    }
}

// A table encrypted under one key, and an action that decrypts it under another.
void writeWrongKeyRun(const Pelorium& p, int rows) {
    p.writeKey();
    // A fixed key, like the one of writeKey(), so a wrong decryption gives the same bytes each
    // time. That lets the tests below count warnings exactly.
    p.write("other.pelorium_key", QByteArray::fromHex("0E329232EA6D0D73"));
    p.write("enc.xml", "<Encrypt version='2.51' fileNameKey='other.pelorium_key'><column name='v'/></Encrypt>");
    p.write("dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>");
    QByteArray table = "v\n";
    // Values of 14 bytes or more, each with its own number, so no two rows are alike.
    for (int i = 0; i < rows; ++i) table += "value number " + QByteArray::number(i) + "\n";
    p.write("in.csv", table);
    ASSERT_EQ(p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"}).exitCode, 0);
}

// 60 rows, more than the 50 after which warnings are capped. With --strict just the first one
// counts: row 0 ends the run.
TEST(Strict, ADecryptionWarningStopsTheRunAndNothingIsWritten) {
    Pelorium p;
    writeWrongKeyRun(p, 60);
    // With several threads a later row could be found bad first; the messages must name row 0 all
    // the same.
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        // Written anew in each pass, so that the check after the run is about this run.
        p.write("out.csv", "old\n");
        Result r = p.run({"run", "dec.xml", "enc.csv", "-o", "out.csv", "--strict", "--threads", threads});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Warning: invalid character after decryption on row 0.\n"
                         "pelorium run: --strict: the run stops at row 0, whose value decrypted to invalid characters\n");
        EXPECT_EQ(p.read("out.csv"), "old\n");
        EXPECT_EQ(p.files(), QStringList({"dec.xml", "enc.csv", "enc.xml", "in.csv", "k.pelorium_key",
                                          "other.pelorium_key", "out.csv"}));
        // To standard output: no row from the one that warned on.
        r = p.run({"run", "dec.xml", "enc.csv", "--strict", "--threads", threads});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
    }
    // Without it the same run succeeds: the hint, then the warnings it is about.
    Result r = p.run({"run", "dec.xml", "enc.csv", "-o", "out.csv"});
    // The wrong key is no failure in itself: without --strict the exit status stays 0 and the
    // table is written.
    EXPECT_EQ(r.exitCode, 0);
    const QList<QByteArray> err = lines(r.err);
    // 52 lines are the hint, 50 warnings for the rows 0 to 49, and the closing line that no more
    // will be reported; the last 10 of the 60 rows go unmentioned.
    ASSERT_EQ(err.size(), 52) << r.err.toStdString();
    EXPECT_EQ(err[0], kKeyHintOf50);
    EXPECT_EQ(err[1], "Warning: invalid character after decryption on row 0.");
    EXPECT_EQ(err[51], "Warning: additional decryption error won't be reported.");
    // The header and 60 rows. Records are counted, not lines, since a wrongly decrypted value may
    // itself hold a line break.
    EXPECT_EQ(csvRecords(p.read("out.csv")), 61);
}

TEST(Strict, ARunWithoutWarningsIsAsWithout) {
    Pelorium p;
    writeWrongKeyRun(p, 3);
    // enc.csv is encrypted already, so this run does warn. --strict is about values that decrypt
    // to invalid characters, and this warning does not stop it.
    Result r = p.run({"run", "enc.xml", "enc.csv", "-o", "again.csv", "--strict"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.startsWith("pelorium run: warning: column 'v' looks encrypted already")) << r.err.toStdString();
    // The key that enc.xml used, so every value comes back and --strict has nothing to stop for.
    p.write("d.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='other.pelorium_key'><column name='v'/></Encrypt>");
    r = p.run({"run", "d.xml", "enc.csv", "--strict"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "v\nvalue number 0\nvalue number 1\nvalue number 2\n");
}

TEST(NotBase64, NamesTheRowAndColumnNeverTheValue) {
    Pelorium p;
    p.writeKey();
    p.write("dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'>"
                       "<column name='id'/><column name='email'/></Encrypt>");
    // A clear table given to the decrypting action: its first value is no Base64.
    p.write("clear.csv", "id,email\nXBOp1fsopLY=,jane@example.org\n");
    Result r = p.run({"run", "dec.xml", "clear.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: error decoding base64.\n"
                     "pelorium run: clear.csv: line 2: row 0, column 'email': the value is not Base64 text\n"
                     "pelorium run: is this column encrypted? the action decrypts\n");
    EXPECT_FALSE(QFile::exists(p.path("out.csv")));
    // One bad value among encrypted ones, after a record of two lines and a
    // blank line: where, and no question, whatever the thread count.
    p.write("enc.csv", "id,email\nXBOp1fsopLY=,\"XBOp1f\nsopLY=\"\n\nXBOp1fsopLY=,XBOp1fsopLY=\nXBOp1fsopLY=,jane@x!\n");
    for (const char* threads : {"1", "3"}) {
        r = p.run({"run", "dec.xml", "enc.csv", "-o", "out.csv", "--threads", threads});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "ERROR: error decoding base64.\n"
                         "pelorium run: enc.csv: line 6: row 2, column 'email': the value is not Base64 text\n");
        // The value may be somebody's data, so not even a part of it may appear in a message.
        EXPECT_FALSE(r.err.contains("jane"));
    }
    // A part of a table: the whole table's row and line.
    r = p.run({"run", "dec.xml", "-", "--header-line", "id,email", "--first-row", "7", "--first-line", "20"},
              "XBOp1fsopLY=,x!\n");
    EXPECT_EQ(r.err, "ERROR: error decoding base64.\n"
                     "pelorium run: standard input: line 20: row 7, column 'email': the value is not Base64 text\n"
                     "pelorium run: is this column encrypted? the action decrypts\n");
}

// The table has 'Name' and 'email'. Of the action's columns 'name' misses by case alone and
// 'phone' altogether, and the names file adds 'city'. The list keeps that order, and 'email',
// which is there, is not in it.
TEST(MissingColumns, AreNamedAllWithACaseOnlyMatch) {
    Pelorium p;
    p.writeKey();
    p.write("in.csv", "Name,email\nabc,x\n");
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='email'/>"
                     "<column name='name'/><column name='phone'/></Encrypt>");
    p.write("names.csv", "n\ncity\n");
    Result r = p.run({"run", "a.xml", "in.csv", "--names", "names.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 1);
    // The action names the first it misses (the last named first); the host all.
    EXPECT_EQ(r.err, "ERROR: column 'phone' not found.\n"
                     "pelorium run: not in the table: 'name' (did you mean 'Name'?), 'phone', 'city'\n"
                     "pelorium run: the table's columns are 'Name', 'email'\n");
    EXPECT_FALSE(QFile::exists(p.path("out.csv")));
}

// Read with ',' the header "name";"email" goes on after a closing quote, which is malformed, so
// the run fails before the action can miss its column. The unquoted header gets further, as one
// field name;email. Both ways have to end in the hint.
TEST(WrongDelimiter, AQuotedHeaderGetsTheDelimiterHintToo) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>");
    struct Case {
        QByteArray table;
        QStringList options;
        const char* hint;
    } cases[] = {
        {"\"name\";\"email\"\n\"abc\";\"x\"\n", {},
         "pelorium run: the header line holds ';' and no ','; if ';' separates the columns, run with --delimiter ';'\n"},
        {"\"name\"\t\"email\"\n", {"-d", "|"},
         "pelorium run: the header line holds a tab and no '|'; if a tab separates the columns, run with --tabs\n"},
        // Unquoted: one field, the action's message and the host's line.
        {"name;email\nabc;x\n", {},
         "pelorium run: the header is one field holding ';'; if that separates the columns, run with --delimiter ';'\n"},
    };
    for (const Case& c : cases) {
        p.write("in.csv", c.table);
        Result r = p.run(QStringList{"run", "a.xml", "in.csv", "-o", "out.csv"} << c.options);
        // The status is left open here, since the cases fail at different points; the one for a
        // malformed header is checked below.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.endsWith(c.hint)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(p.path("out.csv")));
    }
    // Read through standard input as well.
    Result r = p.run({"run", "a.xml"}, cases[0].table);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium run: standard input: line 1: malformed quoted field")) << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(cases[0].hint)) << r.err.toStdString();
}

// Two signs are tried: a column 'Prefix_v' in the header, which extractPrefix adds when it
// encrypts, and, without such a column, the look of the first value.
TEST(AlreadyEncrypted, AColumnThatLooksEncryptedIsWarnedOf) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key' extractPrefix='1'>"
                     "<column name='v'/></Encrypt>");
    p.write("in.csv", "v\nabc\n");
    ASSERT_EQ(p.run({"run", "a.xml", "in.csv", "-o", "enc.csv"}).exitCode, 0);
    Result r = p.run({"run", "a.xml", "enc.csv", "-o", "twice.csv"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "pelorium run: warning: column 'v' looks encrypted already: the table has the column 'Prefix_v'\n");
    EXPECT_TRUE(QFile::exists(p.path("twice.csv")));
    p.write("b.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>");
    // XBOp1fsopLY= is 12 characters that decode to 8 bytes, one whole block. That is enough for a
    // warning, and the run goes on.
    for (const char* threads : {"1", "3"}) {
        r = p.run({"run", "b.xml", "-", "--threads", threads}, "v\nXBOp1fsopLY=\n");
        EXPECT_EQ(r.err, "pelorium run: warning: column 'v' looks encrypted already: its first value is the Base64 "
                         "text of whole 8-byte blocks\n");
    }
    // Clear text that happens to be Base64 of a length no encryption gives: no word.
    r = p.run({"run", "b.xml", "-"}, "v\nabcdefgh\n");
    // abcdefgh is valid Base64 too, but its 8 characters decode to 6 bytes, which is no whole
    // number of 8-byte blocks.
    EXPECT_EQ(r.err, "");
}

// ---- command-line conventions

TEST(RunInput, NoTableNamedIsStandardInput) {
    // Neither run names a table or gives '-', so the bytes of the second argument arrive on
    // standard input.
    Pelorium p;
    p.writeKey();
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>");
    Result r = p.run({"run", "a.xml"}, kTable);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "v\nXBOp1fsopLY=\n");
    EXPECT_EQ(r.err, ""); // not a terminal: no word about waiting
    r = p.run({"run", "a.xml", "-o", "out.csv"}, kTable);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(p.read("out.csv"), "v\nXBOp1fsopLY=\n");
}

// ---- an action file the action does not fully know

TEST(ActionFileWarnings, NameWhatIsUnknownOrUnreadableAndTheRunGoesOn) {
    // One file with six slips, each of which has to get its own line while the run still ends with
    // status 0.
    Pelorium p;
    p.writeKey();
    p.write("in.csv", "v,w\nabc,x\n");
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key' extractPrefx='1' prefixLength='2x' "
                     "extractLength='ja' keyCheck='zz' zzz='1'><colum name='w'/><column name='v'/></Encrypt>");
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "out.csv"});
    EXPECT_EQ(r.exitCode, 0);
    // The order is not that of the file: the unknown attributes come first, then the known ones
    // whose values cannot be read, with what is used instead, and the elements last. 'zzz' is near
    // no known name and gets no suggestion.
    EXPECT_EQ(r.err, "pelorium run: warning: a.xml: unknown attribute 'extractPrefx' (did you mean 'extractPrefix'?)\n"
                     "pelorium run: warning: a.xml: unknown attribute 'zzz'\n"
                     "pelorium run: warning: a.xml: extractLength 'ja' is not a flag (1 or 0): 0 is used\n"
                     "pelorium run: warning: a.xml: prefixLength '2x' is not a number: 3 is used\n"
                     "pelorium run: warning: a.xml: keyCheck 'zz' is not 6 hex digits: the key is not compared "
                     "before a run\n"
                     "pelorium run: warning: a.xml: unknown element <colum> (did you mean <column>?)\n");
    // v is encrypted and w is not: its element was misspelt, so x passes unchanged.
    EXPECT_EQ(p.read("out.csv"), "v,w\nXBOp1fsopLY=,x\n");
    // A file the action knows whole: not a word.
    p.write("b.xml", "<Encrypt version='2.51' name='mine' jobIsToEncrypt='1' keyStorage='0' base64='1' "
                     "toFromBase64='1' fileNameKey='k.pelorium_key' extractPrefix='0' extractLength='0' "
                     "colNameForPrefix='P' colNameForLength='L' prefixLength='3' keyCheck='948A43'>"
                     "<column name='v'/></Encrypt>");
    r = p.run({"run", "b.xml", "in.csv"});
    EXPECT_EQ(r.exitCode, 0);
    // Every attribute here has a readable value, and 948A43 is the key's own check value, so
    // neither the reader nor the comparison has anything to say.
    EXPECT_EQ(r.err, "");
}

// ---- typos on the command line

TEST(Typos, ANearNameIsSuggested) {
    Pelorium p;
    // 'Split' is off by case alone, '--colum=x' is cut at the '=' before it is compared, and
    // '--zzzzzz' is too far from any option for a suggestion.
    struct Case {
        QStringList args;
        const char* message;
    } cases[] = {
        {{"rn", "a.xml"}, "pelorium: unknown command 'rn' (did you mean 'run'?)\n"},
        {{"Split"}, "pelorium: unknown command 'Split' (did you mean 'split'?)\n"},
        {{"run", "a.xml", "--threds", "2"}, "pelorium run: unknown option '--threds' (did you mean '--threads'?)\n"},
        {{"new", "a.xml", "--colum=x"}, "pelorium new: unknown option '--colum' (did you mean '--column'?)\n"},
        {{"split", "t.csv", "--part", "2"}, "pelorium split: unknown option '--part' (did you mean '--parts'?)\n"},
        {{"key", "chek"}, "pelorium key: unknown key command 'chek' (did you mean 'check'?)\n"},
        {{"key", "new", "--lnog"}, "pelorium key: unknown option '--lnog' (did you mean '--long'?)\n"},
        {{"run", "a.xml", "--zzzzzz"}, "pelorium run: unknown option '--zzzzzz'\n"},
    };
    for (const Case& c : cases) {
        // No a.xml or t.csv exists in this directory. The messages are about the option all the
        // same, so the command line is checked before any file is opened.
        Result r = p.run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(c.message)) << r.err.toStdString();
    }
    EXPECT_EQ(p.files(), QStringList());
}

// ---- the window without a display

TEST(EditWithoutDisplay, SaysSoAndExitsWithTwo) {
    Pelorium p;
    // Set to empty, so that neither a display nor a Qt platform chosen outside the test is there
    // for the window.
    Result r = p.run({"edit", "a.xml"}, {}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pelorium edit: no display to show the window on: DISPLAY is not set (QT_QPA_PLATFORM=offscreen "
                     "runs it without one, for scripts)\n");
    // A display that is not there: Qt's failure, told as the user's, not an abort.
    r = p.run({"edit", "a.xml"}, {}, {"QT_QPA_PLATFORM=", "DISPLAY=:4711", "WAYLAND_DISPLAY=", "XAUTHORITY=/nonexistent"});
    EXPECT_EQ(r.exitCode, 2);
    // Now DISPLAY is set, so the first check passes and the failure comes from connecting. The
    // message names the display and the exit status is 2, as before.
    EXPECT_EQ(r.err, "pelorium edit: no window can be shown: cannot connect to the display ':4711' "
                     "(QT_QPA_PLATFORM=offscreen runs it without one, for scripts)\n");
    EXPECT_EQ(p.files(), QStringList());
}

// Without an option lines end in LF, even when the input has CRLF; the options change that for the
// record ends and leave the text of the values alone.
TEST(LineEnds, CrLfForSpreadsheetsOrAsTheInput) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='v'/></Encrypt>");
    // Starts with the UTF-8 byte order mark, which the expected outputs keep, and has CRLF after
    // the records but a bare LF inside a quoted value. The two kinds of line break can thus be
    // told apart in the output.
    p.write("crlf.csv", "\xEF\xBB\xBFv,w\r\nabc,\"two\nlines\"\r\n");
    p.write("lf.csv", "v,w\nabc,x\n");
    // A header longer than the first line kept for hints.
    const QByteArray wide = "v," + QByteArray(70000, 'w');
    // The CRLF comes after more than 70000 bytes, so `input` has to find the line end even when it
    // lies that far into the table.
    p.write("wide.csv", wide + "\r\nabc,x\r\n");
    struct Case {
        const char* input;
        QStringList options;
        QByteArray output;
    } cases[] = {
        {"lf.csv", {"--crlf"}, "v,w\r\nXBOp1fsopLY=,x\r\n"},
        {"lf.csv", {"--output-line-end", "crlf"}, "v,w\r\nXBOp1fsopLY=,x\r\n"},
        {"lf.csv", {"--output-line-end", "input"}, "v,w\nXBOp1fsopLY=,x\n"},
        // A line break inside a value is the value's.
        {"crlf.csv", {"--output-line-end", "input"}, "\xEF\xBB\xBFv,w\r\nXBOp1fsopLY=,\"two\nlines\"\r\n"},
        {"crlf.csv", {}, "\xEF\xBB\xBFv,w\nXBOp1fsopLY=,\"two\nlines\"\n"},
        {"wide.csv", {"--output-line-end", "input"}, wide + "\r\nXBOp1fsopLY=,x\r\n"},
    };
    for (const Case& c : cases) {
        // With several threads the line ends have to come out the same, also where the work of two
        // threads meets.
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string(c.input) + " " + c.options.join(' ').toStdString() + " " + threads);
            Result r = p.run(QStringList{"run", "a.xml", c.input, "-o", "out.csv", "--threads", threads} << c.options);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(p.read("out.csv"), c.output);
        }
    }
    // A table without rows: its header line ends so too.
    p.write("empty.csv", "v\r\n");
    // There is no record to take the line end from, so it comes from the header alone.
    Result r = p.run({"run", "a.xml", "-", "--output-line-end", "input"}, p.read("empty.csv"));
    EXPECT_EQ(r.out, "v\r\n");
    // --crlf asks for one line end and `lf` for the other, so the run refuses instead of letting
    // one of them win.
    r = p.run({"run", "a.xml", "lf.csv", "--crlf", "--output-line-end", "lf"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium run: --crlf and --output-line-end lf exclude each other\n"));
    r = p.run({"run", "a.xml", "lf.csv", "--output-line-end", "cr"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium run: --output-line-end 'cr': lf, crlf or input\n"));
}

} // namespace
