// The row function driven directly: rows in and out through in-memory pins,
// the host log captured.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "action/actionEncrypt.h"
#include "codec/aes_siv/aes_siv.h"
#include "codec/des/des.h"
#include "contract/KeyMaterial.h"
#include "host/platform/Cells.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/platform/RowBuffer.h"
#include "host/platform/RowPins.h"
#include "host/platform/XMLNode.h"
#include "tests/LogLines.h"

namespace {

using Value = std::optional<QString>; // nullopt: a missing value

// DES takes exactly 8 key bytes, which these 16 hex digits give. The fixed Base64 answers below,
// such as XBOp1fsopLY= for "abc", hold only under this key, so a change here invalidates them.
const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");

// One captured message. In the expectations below, level 1 goes with messages that stop the run
// and level 2 with warnings that let it go on.
struct LogLine {
    int level;
    QString text;
};

// One action with its pins, key file folder and captured log.
class Job {
public:
    // Members are built in the order of their declaration, not of this list: dir must come before
    // params, which takes its path, and params before action, which takes its address. The body
    // runs once all members exist, so it may hand out the address of lines although that is
    // declared last.
    Job() : params(dir.path()), action(XMLNode::emptyNode(), &params), cells(0) {
        action.setLog(&lines);
        writeFile(QStringLiteral("demo.pelorium_key"), kKey);
        action.fileNameKey = QStringLiteral("demo.pelorium_key");
    }

    // Kept as a void function because the ASSERT macros return from the function they stand in,
    // which a constructor does not allow. For the same reason a failed open leaves only this
    // function, and the caller goes on. Opening with WriteOnly truncates, so a second call with
    // the same name replaces the content, and the file is closed when f goes out of scope.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Appends to the input queue, so a test may call it again to feed another run. Columns without
    // an entry in types get type 85, the one the action accepts as string. Each row needs at least
    // as many values as there are names, since the index is not checked. With no rows nothing is
    // queued at all, not even the column names.
    void table(const QStringList& names, const std::vector<std::vector<Value>>& rows,
               const std::vector<int>& types = {}) {
        for (const auto& values : rows) {
            OneRow row;
            row.setNumberOfColumns(names.size());
            for (int i = 0; i < names.size(); ++i) {
                row.setColName(i, names[i]);
                row.setMetaType(i, MetaInfo(i < static_cast<int>(types.size()) ? types[i] : 85, -1));
                const Value& v = values[static_cast<size_t>(i)];
                // Keeps the two kinds of nothing apart: nullopt becomes the shared missing cell,
                // while an empty QString becomes a text cell of length zero.
                row.setCell(i, v ? stringCell(cells, *v) : missingCell);
            }
            input.putRow(row);
        }
    }

    // Pin 1 takes further column names as data: one row per name, in a single column. An empty
    // list leaves the pin connected but without rows.
    void namesOnPin1(const QStringList& names) {
        for (const QString& n : names) {
            OneRow row;
            row.setNumberOfColumns(1);
            row.setColName(0, QStringLiteral("name"));
            row.setCell(0, stringCell(cells, n));
            pin1.putRow(row);
        }
    }

    // Runs init, the row function until it stops, and close (unless told).
    void run(bool close = true) {
        // The pins are connected before init. Pin 1 is connected even when a test puts no names on
        // it.
        action.connectInputPin(0, &input);
        action.connectInputPin(1, &pin1);
        action.connectOutputPin(0, &output);
        action.init();
        action.installRowFunction();
        // processNextRow returns true when there is nothing more to do, be it the end of the input
        // or an error. The guard bounds the loop, so an action that never reports its end fails
        // the expectations instead of hanging the test program.
        for (int guard = 0; guard < 100000 && !action.processNextRow(); ++guard) {
        }
        // A caller that wants to look at state which close releases, such as the key schedule,
        // passes false and calls close itself.
        if (close) action.close();
    }

    // Taken from the first row put out, as the names travel with the rows. Without a row there is
    // no header to see and the list is empty.
    QStringList header() const {
        return output.rows().empty() ? QStringList() : output.rows().front().columnNames();
    }
    const OneRow& row(size_t i) const { return output.rows().at(i); }
    QString text(size_t r, int c) const { return cellText(row(r).cell(c)); }

    // Each job owns a fresh folder that is deleted with it, so a key file written for one case
    // can't be found by another.
    QTemporaryDir dir;
    GlobalParameters params;
    actionEncrypt action;
    RowBuffer cells;
    RowQueue input, pin1, output;
    std::vector<LogLine> log;
    // The callback captures this and appends to log, so it is tied to the address of this Job.
    // Helpers therefore take a Job by reference.
    LogLines lines{[this](int level, const QString& text, const MainUI::LogRecord*) { log.push_back({level, text}); }};
};

QStringList list(std::initializer_list<const char*> items) {
    QStringList l;
    for (const char* s : items) l << QString::fromUtf8(s);
    return l;
}

// The Base64 text of the DES encryption of raw bytes under kKey, zero padded.
QString encryptedBytes(QByteArray bytes) {
    while (bytes.size() % 8) bytes.append('\0');
    // Padding has brought the bytes to a multiple of 8: one byte A9 becomes A9 and seven zeros,
    // while 8 bytes stay as they are and empty input gives empty text. The parameter is taken by
    // value because both the padding and the in-place encryption change it.
    DesKeySchedule ks;
    desSetKey(ks, reinterpret_cast<const uint8_t*>(kKey.constData()), kDesEncrypt);
    desEcb(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size() / 8), ks);
    return QString::fromLatin1(bytes.toBase64());
}

// ---- set-up: which columns come out, in which order

struct LayoutCase {
    // Also becomes part of the test's name through the generator at the end of the instantiation,
    // so it must be unique there and hold only letters, digits and underscores.
    const char* label;
    QStringList columnNames;
    QStringList pin1;
    bool encrypt, prefix, length;
    QStringList expected;
};
// GoogleTest finds this by the argument's type and uses it when it prints a parameter. It has to
// stay in the same namespace as the type.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }


// Holds no state: the case comes from GetParam, and each test builds its own Job.
class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, OutputColumns) {
    const LayoutCase& t = GetParam();
    Job job;
    // Valid encrypted text in every column, so that decryption runs through.
    if (t.encrypt)
        job.table(list({"A", "B", "C"}), {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}});
    else
        job.table(list({"A", "B", "C"}), {{encryptedBytes("a"), encryptedBytes("b"), encryptedBytes("c")}});
    // The rows for pin 1 have to be queued before run, which reads them during set-up.
    job.namesOnPin1(t.pin1);
    job.action.columnNames = t.columnNames;
    job.action.jobIsToEncrypt = t.encrypt;
    job.action.extractPrefix = t.prefix;
    job.action.extractLength = t.length;
    job.run();
    // An empty log proves that decryption took the prepared values without a warning, so the
    // header below comes from a run without errors.
    EXPECT_TRUE(job.log.empty());
    EXPECT_EQ(job.header(), t.expected);
    // Checked apart from the names, so that a column count that disagrees with the name list is
    // noticed too.
    EXPECT_EQ(job.row(0).numberOfColumns(), t.expected.size());
}

// Extra columns follow the input columns, all prefixes before all lengths. Within each group the
// parameter names come last to first and the names from pin 1 after them in their own order:
// parameters A, B with C on pin 1 give Prefix_B, Prefix_A, Prefix_C. A name on pin 1 that is
// already taken is skipped, so A, C, C after parameter A adds only C, whereas a name repeated in
// the parameters is kept and yields Prefix_A twice.
INSTANTIATE_TEST_SUITE_P(
    SetUp, Layout,
    ::testing::Values(
        LayoutCase{"reverse_of_parameters", list({"A", "B"}), {}, true, true, true,
                   list({"A", "B", "C", "Prefix_B", "Prefix_A", "Length_B", "Length_A"})},
        LayoutCase{"pin1_after_parameters", list({"A", "B"}), list({"C"}), true, true, true,
                   list({"A", "B", "C", "Prefix_B", "Prefix_A", "Prefix_C", "Length_B", "Length_A", "Length_C"})},
        LayoutCase{"pin1_repeat_skipped", list({"A"}), list({"A", "C", "C"}), true, true, false,
                   list({"A", "B", "C", "Prefix_A", "Prefix_C"})},
        LayoutCase{"parameter_twice", list({"A", "A"}), {}, true, true, false,
                   list({"A", "B", "C", "Prefix_A", "Prefix_A"})},
        LayoutCase{"length_only", list({"C", "A"}), {}, true, false, true,
                   list({"A", "B", "C", "Length_A", "Length_C"})},
        LayoutCase{"decrypt_ignores_extract_flags", list({"A", "B"}), list({"C"}), false, true, true,
                   list({"A", "B", "C"})},
        LayoutCase{"no_column", {}, {}, true, true, true, list({"A", "B", "C"})}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.label); });

// Both columns go in with type 0, which the set-up accepts. Only B is processed, so only B comes
// out as 85; A must keep the type it had.
TEST(SetUp, ProcessedColumnsBecomeStringTyped) {
    Job job;
    job.table(list({"A", "B"}), {{QStringLiteral("x"), QStringLiteral("y")}}, {0, 0});
    job.action.columnNames = list({"B"});
    job.run();
    ASSERT_EQ(job.output.rows().size(), 1u);
    EXPECT_EQ(job.row(0).getMetaType(1), MetaInfo(85, -1));
    EXPECT_EQ(job.row(0).getMetaType(0), MetaInfo(0, -1));
}

TEST(SetUp, CustomNamesOfExtraColumns) {
    Job job;
    job.table(list({"mail"}), {{QStringLiteral("x@y")}});
    job.action.columnNames = list({"mail"});
    job.action.extractPrefix = job.action.extractLength = true;
    // The given text is put before the column name as it stands, trailing blank included: "first3
    // " and "mail" give "first3 mail". An empty name for the length leaves just "mail", so the
    // output then holds two columns of the same name.
    job.action.colNameForPrefix = QStringLiteral("first3 ");
    job.action.colNameForLength = QString();
    job.run();
    EXPECT_EQ(job.header(), list({"mail", "first3 mail", "mail"}));
}

// ---- set-up failures: message, run status, error flag; nothing comes out

struct FailureCase {
    const char* label;
    QStringList columnNames;
    QStringList pin1;
    // Left empty, all three columns get the string type 85 from Job::table.
    std::vector<int> types; // of A, B, C
    bool encrypt;
    // 0 reads the key from the file; the cases with 1 and 7 both expect the message about the key
    // string, so the choice is not limited to the value 1.
    int keyStorage;
    const char* keyFile;    // name in the job's folder; the file written is 8 bytes unless keyBytes
    // Null and empty differ here: null writes no further file, so the name may refer to the file
    // Job made or to none at all, while QByteArray("") is not null and writes a file of 0 bytes.
    QByteArray keyBytes;
    const char* stringKey;
    const char* message;    // %D: the job's folder
    // Expected result of hasError. It is false for the unsupported meta-type although that case
    // also stops the run with status 5, so the status alone does not tell the two apart.
    bool errorFlag;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }


// Fixture without state. Its cases share one table of three columns and two rows and differ in
// names, types and key.
class SetUpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SetUpFailure, StopsWithMessage) {
    const FailureCase& t = GetParam();
    Job job;
    // Two rows are queued, so an action that logs the failure but carries on with the next row
    // would show up as output or as a second message.
    job.table(list({"A", "B", "C"}), {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                      {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}},
              t.types);
    job.namesOnPin1(t.pin1);
    job.action.columnNames = t.columnNames;
    job.action.jobIsToEncrypt = t.encrypt;
    job.action.keyStorage = t.keyStorage;
    // Both extras are switched on, to show that a failed set-up puts out nothing even when there
    // are columns to add.
    job.action.extractPrefix = job.action.extractLength = true;
    job.action.fileNameKey = QString::fromUtf8(t.keyFile);
    // Runs after the constructor has written demo.pelorium_key, so that file is there in each
    // case; only the name given to the action decides whether it is found.
    if (!t.keyBytes.isNull()) job.writeFile(QString::fromUtf8(t.keyFile), t.keyBytes);
    job.action.stringKey = QString::fromUtf8(t.stringKey);
    // Counted before the run, because reading the pin takes its rows away.
    const size_t pin1Rows = job.pin1.size();
    job.run();

    ASSERT_EQ(job.log.size(), 1u);
    EXPECT_EQ(job.log[0].level, 1);
    QString expected = QString::fromUtf8(t.message);
    // The folder differs from run to run, so the case writes %D and the real path goes in here, in
    // the form QDir gives it.
    expected.replace(QStringLiteral("%D"), QDir(job.dir.path()).path());
    EXPECT_EQ(job.log[0].text, expected);
    EXPECT_EQ(job.params.runStatus(), 5);
    EXPECT_EQ(job.action.hasError(), t.errorFlag);
    EXPECT_TRUE(job.output.rows().empty());
    EXPECT_EQ(job.action.rowCounter, 0u);
    // The label decides whether this check runs, so renaming such a case drops it silently. Only
    // the first of the two matching cases has a row on pin 1; for the other the comparison is 0
    // with 0.
    if (QString::fromUtf8(t.label).startsWith(QLatin1String("parameter_name_missing"))) {
        EXPECT_EQ(job.pin1.size(), pin1Rows) << "pin 1 must not be read";
    }
}

// The cases fix the order of the checks. Parameter names are looked up last to first, so C, Y, X
// reports X and nothing about Y. Names come before the key: Zz with an absent key file reports the
// column. The key is loaded even when no column is to be processed. The key text MTIzNDU2Nw==
// decodes to 7 bytes, one too few, like the file of 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    SetUp, SetUpFailure,
    ::testing::Values(
        FailureCase{"parameter_name_missing", list({"A", "Z", "B"}), list({"C"}), {}, true, 0, "demo.pelorium_key",
                    {}, "", "ERROR: column 'Z' not found.\n", true},
        FailureCase{"parameter_name_missing_before_bad_key", list({"Zz"}), {}, {}, true, 0, "absent.pelorium_key",
                    {}, "", "ERROR: column 'Zz' not found.\n", true},
        FailureCase{"pin1_name_missing", list({"A"}), list({"C", "nope"}), {}, true, 0, "demo.pelorium_key", {}, "",
                    "ERROR: column 'nope' not found.\n", true},
        FailureCase{"int_column", list({"B"}), {}, {85, 70, 85}, true, 0, "demo.pelorium_key", {}, "",
                    "Unsupported meta-type for column named 'B' (please convert to string type first).", false},
        FailureCase{"float_column_from_pin1", {}, list({"C"}), {85, 85, 75}, false, 0, "demo.pelorium_key", {}, "",
                    "Unsupported meta-type for column named 'C' (please convert to string type first).", false},
        FailureCase{"first_bad_name_only", list({"C", "Y", "X"}), {}, {}, true, 0, "demo.pelorium_key", {}, "",
                    "ERROR: column 'X' not found.\n", true},
        FailureCase{"key_file_absent_encrypt", list({"A"}), {}, {}, true, 0, "absent.pelorium_key", {}, "",
                    "ERROR Encryption: cannot open key file '%D/absent.pelorium_key'", true},
        FailureCase{"key_file_absent_decrypt", list({"A"}), {}, {}, false, 0, "absent.pelorium_key", {}, "",
                    "ERROR Decryption: cannot open key file '%D/absent.pelorium_key'", true},
        FailureCase{"key_file_absent_no_column", {}, {}, {}, true, 0, "absent.pelorium_key", {}, "",
                    "ERROR Encryption: cannot open key file '%D/absent.pelorium_key'", true},
        FailureCase{"key_file_7_bytes", list({"A"}), {}, {}, true, 0, "short.pelorium_key",
                    QByteArray("1234567"), "", "ERROR Encryption: cannot read key file '%D/short.pelorium_key'", true},
        FailureCase{"key_file_empty", list({"A"}), {}, {}, false, 0, "empty.pelorium_key", QByteArray(""), "",
                    "ERROR Decryption: cannot read key file '%D/empty.pelorium_key'", true},
        FailureCase{"key_string_short", list({"A"}), {}, {}, true, 1, "", {}, "MTIzNDU2Nw==",
                    "ERROR Encryption: key string decodes to fewer than 8 bytes", true},
        FailureCase{"key_string_empty", list({"A"}), {}, {}, false, 7, "", {}, "",
                    "ERROR Decryption: key string decodes to fewer than 8 bytes", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// The column and the key file are both absent, yet nothing is reported: without a first row
// neither names nor key are checked. The run status stays 0, so an empty input counts as a normal
// run.
TEST(SetUp, EmptyInputLooksAtNothing) {
    Job job;
    job.table(list({"A"}), {});
    job.action.columnNames = list({"missing"});
    job.action.fileNameKey = QStringLiteral("absent.pelorium_key");
    job.run();
    EXPECT_TRUE(job.log.empty());
    EXPECT_EQ(job.params.runStatus(), 0);
    EXPECT_TRUE(job.output.rows().empty());
}

// ---- keys

TEST(Key, FileOf24BytesUsesFirst8AndStringKeyMatchesFile) {
    // Variant 0 uses the 8-byte file from Job, variant 1 a file of 24 bytes, variant 2 a Base64
    // text taken from an environment variable. The three must give the same cell.
    const std::vector<Value> row{QStringLiteral("abc")};
    QStringList results;
    for (int variant = 0; variant < 3; ++variant) {
        Job job;
        job.table(list({"A"}), {row});
        job.action.columnNames = list({"A"});
        if (variant == 1) {
            // The 16 bytes after the key are not zero, so an action that used them, for instance
            // as further DES keys, would give another result than the 8-byte file.
            job.writeFile(QStringLiteral("long.pelorium_key"), kKey + QByteArray(16, '\x55'));
            job.action.fileNameKey = QStringLiteral("long.pelorium_key");
        } else if (variant == 2) {
            // The action gets only the ${...} reference as its key text and has to replace it with
            // the variable's value before it decodes the Base64.
            qputenv("PELORIUM_TEST_KEY", kKey.toBase64());
            job.action.keyStorage = 1;
            job.action.stringKey = QStringLiteral("${PELORIUM_TEST_KEY}");
        }
        job.run();
        ASSERT_EQ(job.output.rows().size(), 1u) << variant;
        results << job.text(0, 0);
    }
    EXPECT_EQ(results, list({"XBOp1fsopLY=", "XBOp1fsopLY=", "XBOp1fsopLY="}));
}

// ---- encryption of one value: known answers (computed independently)

struct EncryptCase {
    // Names the case in the test list, under the same limits as for the layout cases: unique, with
    // letters, digits and underscores only.
    const char* label;
    QString clear;
    int prefixLength;
    const char* encrypted; // nullptr: only its length is checked
    // Follows from the padding to blocks of 8 bytes and then Base64, 4 characters for each 3 bytes
    // begun: 3 clear bytes make one block and 12 characters, 9 bytes make two blocks and 24
    // characters. Exactly 8 bytes stay one block, as no extra padding block is added.
    int encryptedLength;
    QString prefix;
    // Counts UTF-16 units as QString does, neither bytes nor visible characters.
    qint64 length;
};
void PrintTo(const EncryptCase& c, std::ostream* os) { *os << c.label; }


// Fixture without state; each case is a table of one row.
class EncryptValue : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(EncryptValue, CellsOfValuePrefixAndLength) {
    const EncryptCase& t = GetParam();
    Job job;
    // The second column is not processed. It shows that its neighbour's encryption leaves it
    // alone, and it puts the prefix at index 2 and the length at index 3.
    job.table(list({"v", "other"}), {{t.clear, QStringLiteral("kept")}});
    job.action.columnNames = list({"v"});
    job.action.extractPrefix = job.action.extractLength = true;
    job.action.prefixLength = t.prefixLength;
    job.run();
    ASSERT_EQ(job.output.rows().size(), 1u);
    const QString enc = job.text(0, 0);
    if (t.encrypted) {
        EXPECT_EQ(enc, QString::fromLatin1(t.encrypted));
    }
    EXPECT_EQ(enc.size(), t.encryptedLength);
    EXPECT_EQ(job.text(0, 1), QStringLiteral("kept"));
    // The kind is checked besides the text, because a prefix of length 0 must be an empty text and
    // not a missing value.
    EXPECT_EQ(cellKind(job.row(0).cell(2)), CellKind::String);
    EXPECT_EQ(job.text(0, 2), t.prefix);
    ASSERT_EQ(cellKind(job.row(0).cell(3)), CellKind::Int64);
    EXPECT_EQ(intFromCell(job.row(0).cell(3)), t.length);
}

// "é😀" is 1 + 2 = 3 units, so a prefix of 3 holds it whole, and its 2 + 4 = 6 bytes of UTF-8 fit
// one block. A prefix of 1 on the emoji alone cuts the pair and leaves the half D83D: the cut goes
// by units and does not respect pairs. A negative prefix length acts as 0, not as "no limit".
INSTANTIATE_TEST_SUITE_P(
    PerRow, EncryptValue,
    ::testing::Values(
        EncryptCase{"abc", QStringLiteral("abc"), 3, "XBOp1fsopLY=", 12, QStringLiteral("abc"), 3},
        EncryptCase{"eight_bytes_one_block", QStringLiteral("12345678"), 3, "i5a3lSnMohg=", 12,
                    QStringLiteral("123"), 8},
        EncryptCase{"nine_bytes_two_blocks", QStringLiteral("123456789"), 3, "i5a3lSnMohgwlI2r9z6ooA==", 24,
                    QStringLiteral("123"), 9},
        EncryptCase{"shorter_than_prefix", QStringLiteral("ab"), 3, nullptr, 12, QStringLiteral("ab"), 2},
        EncryptCase{"emoji_counts_two_units", QString::fromUtf8("é😀"), 3, "gTnE8/knBIM=", 12,
                    QString::fromUtf8("é😀"), 3},
        EncryptCase{"prefix_cuts_surrogate_pair", QString::fromUtf8("😀"), 1, nullptr, 12, QString(QChar(0xD83D)),
                    2},
        EncryptCase{"negative_prefix_length_is_zero", QStringLiteral("abc"), -4, "XBOp1fsopLY=", 12,
                    QLatin1String(""), 3}),
    [](const ::testing::TestParamInfo<EncryptCase>& info) { return std::string(info.param.label); });

// ---- empty and missing values, both directions

TEST(PerRow, EmptyAndMissingPassThroughWithMissingExtras) {
    Job job;
    job.table(list({"v"}), {{QLatin1String("")}, {std::nullopt}});
    job.action.columnNames = list({"v"});
    job.action.extractPrefix = job.action.extractLength = true;
    job.run();
    ASSERT_EQ(job.output.rows().size(), 2u);
    // The first byte of the cell tells the two apart: 81 here for an empty text, 80 below for a
    // missing value.
    EXPECT_EQ(job.row(0).cell(0)[0], 0x81); // empty text stays empty
    EXPECT_EQ(cellKind(job.row(1).cell(0)), CellKind::Missing);
    for (size_t r = 0; r < 2; ++r)
        for (int c = 1; c <= 2; ++c) {
            // A missing value, not an empty text or a 0.
            EXPECT_EQ(cellKind(job.row(r).cell(c)), CellKind::Missing) << r << c;
            EXPECT_EQ(job.row(r).cell(c)[0], 0x80) << r << c;
        }
    // The action hands out the shared constant itself (the queue keeps copies).
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(job.action.getOutputRowForOutputPin(0)->cell(c), missingCell) << c;

    // The other way round: an empty text is not taken for broken Base64, so decryption neither
    // logs anything nor turns it into a missing value.
    Job back;
    back.table(list({"v"}), {{QLatin1String("")}, {std::nullopt}});
    back.action.columnNames = list({"v"});
    back.action.jobIsToEncrypt = false;
    back.run();
    ASSERT_EQ(back.output.rows().size(), 2u);
    EXPECT_EQ(back.row(0).cell(0)[0], 0x81);
    EXPECT_EQ(cellKind(back.row(1).cell(0)), CellKind::Missing);
    EXPECT_TRUE(back.log.empty());
}

// ---- decryption

TEST(PerRow, RoundTripOfMixedScripts) {
    // Chosen for their edges: a text of exactly one block, 500 characters of 3 bytes each (1500
    // bytes, 188 blocks), characters beyond 16 bits, and an unpaired surrogate, which strict UTF-8
    // has no form for and which must still come back unchanged. No text ends in a NUL, because
    // zero padding can't be told from it.
    const QStringList texts{QString::fromUtf8("Zoë Łukasiewicz"), QString::fromUtf8("Дмитрий"),
                            QString::fromUtf8("Αθήνα"), QString::fromUtf8("東京都"),
                            QString::fromUtf8("القاهرة"), QString::fromUtf8("👩‍💻 🎉"),
                            QString(QChar(0xDC00)) + QStringLiteral("lone"), QString(500, QChar(0x263A)),
                            QStringLiteral("exactly8"), QStringLiteral("a\nb,\"c\"")};
    Job enc;
    std::vector<std::vector<Value>> rows;
    // The same text goes into both columns; x is never processed and serves as the control.
    for (const QString& t : texts) rows.push_back({t, t});
    enc.table(list({"x", "y"}), rows);
    enc.action.columnNames = list({"y"});
    enc.run();
    ASSERT_EQ(enc.output.rows().size(), rows.size());

    Job dec;
    // The encrypted rows are passed on as they came out, so the second job also depends on the
    // names and types the first one wrote.
    for (const OneRow& r : enc.output.rows()) dec.input.putRow(r);
    dec.action.columnNames = list({"y"});
    dec.action.jobIsToEncrypt = false;
    dec.run();
    ASSERT_EQ(dec.output.rows().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Without this check the round trip would also succeed if neither direction did anything.
        EXPECT_NE(enc.text(i, 1), texts[static_cast<int>(i)]);
        EXPECT_EQ(dec.text(i, 1), texts[static_cast<int>(i)]) << i;
        EXPECT_EQ(dec.text(i, 0), texts[static_cast<int>(i)]);
    }
    EXPECT_TRUE(dec.log.empty());
    EXPECT_FALSE(dec.action.hasWarning());
}

struct DecryptCase {
    const char* label;
    QString input;
    QString clear;
};
void PrintTo(const DecryptCase& c, std::ostream* os) { *os << c.label; }


// Fixture without state; decrypts a single cell under the key file Job writes.
class DecryptValue : public ::testing::TestWithParam<DecryptCase> {};

TEST_P(DecryptValue, ClearText) {
    const DecryptCase& t = GetParam();
    Job job;
    job.table(list({"v"}), {{t.input}});
    job.action.columnNames = list({"v"});
    job.action.jobIsToEncrypt = false;
    job.run();
    ASSERT_EQ(job.output.rows().size(), 1u);
    EXPECT_EQ(job.text(0, 0), t.clear);
    // Blanks and line breaks within the Base64 must not even cause a warning.
    EXPECT_TRUE(job.log.empty());
}

// White space is dropped before decoding, wherever it stands, and a value of nothing but blanks
// becomes an empty text. In the last case "ab" with two NULs pads to the same block as "ab" alone,
// so the two encrypt alike and the NULs can't be recovered.
INSTANTIATE_TEST_SUITE_P(
    PerRow, DecryptValue,
    ::testing::Values(DecryptCase{"plain", QStringLiteral("XBOp1fsopLY="), QStringLiteral("abc")},
                      DecryptCase{"blanks_and_line_breaks_inside", QStringLiteral(" i5a3l\r\nSnMoh gwlI2r9z6\too A==\n"),
                                  QStringLiteral("123456789")},
                      DecryptCase{"only_blanks_is_empty_text", QStringLiteral("  \t "), QLatin1String("")},
                      DecryptCase{"trailing_nul_dropped", encryptedBytes(QByteArray("ab\0\0", 4)),
                                  QStringLiteral("ab")}),
    [](const ::testing::TestParamInfo<DecryptCase>& info) { return std::string(info.param.label); });

TEST(PerRow, InvalidBase64StopsTheRunAfterEarlierRows) {
    Job job;
    // The middle value differs from its neighbours by one character, the ! in place of 1. The good
    // row after it shows that the run ends there instead of skipping the bad row.
    job.table(list({"v"}), {{QStringLiteral("XBOp1fsopLY=")}, {QStringLiteral("XBOp!fsopLY=")},
                            {QStringLiteral("XBOp1fsopLY=")}});
    job.action.columnNames = list({"v"});
    job.action.jobIsToEncrypt = false;
    job.run();
    ASSERT_EQ(job.log.size(), 1u);
    EXPECT_EQ(job.log[0].level, 1);
    EXPECT_EQ(job.log[0].text, QStringLiteral("ERROR: error decoding base64.\n"));
    EXPECT_EQ(job.params.runStatus(), 5);
    EXPECT_TRUE(job.action.hasError());
    // Only the row before the bad one comes out: the failing row is not passed on half done, and
    // the third is not reached.
    EXPECT_EQ(job.output.rows().size(), 1u);
}

TEST(PerRow, MalformedBase64StopsTheRun) {
    // These use only characters known to Base64, but in a wrong shape: the first lacks its closing
    // =, the second is a single character, too few for one byte, and the third starts with the
    // padding.
    for (const char* bad : {"XBOp1fsopLY", "Q", "=AAA"}) {
        Job job;
        job.table(list({"v"}), {{QString::fromLatin1(bad)}});
        job.action.columnNames = list({"v"});
        job.action.jobIsToEncrypt = false;
        job.run();
        ASSERT_EQ(job.log.size(), 1u) << bad;
        EXPECT_EQ(job.log[0].text, QStringLiteral("ERROR: error decoding base64.\n"));
        EXPECT_TRUE(job.output.rows().empty());
    }
}

TEST(PerRow, DecodedLengthNotAMultipleOf8StillGivesARow) {
    // 'QUJD' decodes to 3 bytes: the last block is completed with zeros.
    Job job;
    // The second value decodes to 4 bytes. The clear text is not compared, as such short blocks
    // decrypt to arbitrary bytes; what counts is that both rows arrive and the run status stays 0.
    job.table(list({"v"}), {{QStringLiteral("QUJD")}, {QStringLiteral("QUJDRA==")}});
    job.action.columnNames = list({"v"});
    job.action.jobIsToEncrypt = false;
    job.run();
    ASSERT_EQ(job.output.rows().size(), 2u);
    EXPECT_EQ(job.params.runStatus(), 0);
}

TEST(PerRow, SixtyInvalidRowsWarnFiftyTimesThenOnce) {
    Job job;
    // A9 alone is a continuation byte without a lead byte, so it is not valid UTF-8 and calls for
    // the warning.
    const QString bad = encryptedBytes(QByteArray("\xA9", 1));
    // Both columns are bad in each of the 60 rows, 120 values in all. That tells a warning per row
    // from one per value, which would name row 0 twice.
    std::vector<std::vector<Value>> rows(60, std::vector<Value>{bad, bad});
    job.table(list({"a", "b"}), rows);
    job.action.columnNames = list({"a", "b"});
    job.action.jobIsToEncrypt = false;
    job.run();
    EXPECT_EQ(job.output.rows().size(), 60u);
    // Rows 0 to 49 warn once each, row 50 brings the closing notice, and rows 51 to 59 are silent.
    ASSERT_EQ(job.log.size(), 51u);
    for (int r = 0; r < 50; ++r) {
        EXPECT_EQ(job.log[static_cast<size_t>(r)].level, 2);
        EXPECT_EQ(job.log[static_cast<size_t>(r)].text,
                  QStringLiteral("Warning: invalid character after decryption on row %1.\n").arg(r));
    }
    EXPECT_EQ(job.log[50].level, 2);
    EXPECT_EQ(job.log[50].text, QStringLiteral("Warning: additional decryption error won't be reported.\n"));
    EXPECT_TRUE(job.action.hasWarning());
    EXPECT_FALSE(job.action.hasError());
    EXPECT_EQ(job.params.runStatus(), 0);
    // The last row is still converted although warnings have ceased. The invalid byte comes out as
    // the character with the same number, U+00A9.
    EXPECT_EQ(job.text(59, 0), QString(QChar(0xA9)));
}

TEST(Lifecycle, SecondRunAfterCloseIsTheSame) {
    Job job;
    job.table(list({"A", "B"}), {{QStringLiteral("abc"), QStringLiteral("abc")}});
    job.action.columnNames = list({"B"});
    job.action.extractPrefix = true;
    job.run();
    // The first run has emptied the input queue, so it is filled again. The output queue is not
    // cleared, which is why the second run's row is at index 1.
    job.table(list({"A", "B"}), {{QStringLiteral("abc"), QStringLiteral("abc")}});
    job.run();
    ASSERT_EQ(job.output.rows().size(), 2u);
    // Column lists left over from the first run would show here as a second Prefix_B.
    EXPECT_EQ(job.row(1).columnNames(), list({"A", "B", "Prefix_B"}));
    EXPECT_EQ(job.text(1, 1), QStringLiteral("XBOp1fsopLY="));
}


// ---- AES-SIV

// Key bytes 00 01 .. 3F, whose check value is 700B4C.
QByteArray sivKey(int bytes = 64) {
    // SIV splits its key into two halves, so 64 bytes mean AES-256 and 32 bytes AES-128.
    QByteArray key(bytes, '\0');
    for (int i = 0; i < bytes; ++i) key[i] = static_cast<char>(i);
    return key;
}

// V || C of the bytes under key, by OpenSSL's EVP (the engine the action
// does not take where the processor has AES-NI), as Base64.
QString sivValue(const QByteArray& key, const QByteArray& clear, const QString& column = QString()) {
    // A null column means no associated data at all, which differs from a column whose name is the
    // empty text: that one still counts as one item. The check is therefore isNull, not isEmpty.
    // ad only points into name, so name has to live as long as ad is used.
    const QByteArray name = column.toUtf8();
    const SivBytes ad{reinterpret_cast<const uint8_t*>(name.constData()), static_cast<size_t>(name.size())};
    AesSiv siv;
    // EXPECT is used because the ASSERT macros can't stand in a function that returns a value.
    EXPECT_TRUE(siv.setKey(reinterpret_cast<const uint8_t*>(key.constData()), static_cast<size_t>(key.size()),
                           column.isNull() ? nullptr : &ad, column.isNull() ? 0 : 1, SivEngine::OpenSsl));
    // The result is V followed by as many bytes as the clear text has; nothing is padded.
    QByteArray out(clear.size() + static_cast<int>(kSivIvBytes), '\0');
    EXPECT_TRUE(siv.encrypt(reinterpret_cast<const uint8_t*>(clear.constData()), static_cast<size_t>(clear.size()),
                            reinterpret_cast<uint8_t*>(out.data())));
    return QString::fromLatin1(out.toBase64());
}

// A job whose action runs AES-SIV under the key file siv.pelorium_key.
void useSiv(Job& job, const QByteArray& key = sivKey(), bool columnContext = false) {
    // Replaces the DES key file name that Job has set. sivContext is touched only when asked for,
    // so otherwise the action keeps its default.
    job.writeFile(QStringLiteral("siv.pelorium_key"), key);
    job.action.fileNameKey = QStringLiteral("siv.pelorium_key");
    job.action.cipher = QStringLiteral("aes-siv");
    if (columnContext) job.action.sivContext = QStringLiteral("column");
}

TEST(Siv, EncryptsTheExactUtf8BytesWithPrefixAndLength) {
    // Both key sizes go through the same six rows.
    for (int keyBytes : {64, 32}) {
        SCOPED_TRACE(keyBytes);
        Job job;
        useSiv(job, sivKey(keyBytes));
        // Two NULs at the end are part of the value here: it is encrypted as 4 bytes and its
        // length is 4, whereas DES padding would swallow them.
        const QString nuls = QStringLiteral("ab") + QChar(0) + QChar(0);
        const QString long_ = QString(1000, QLatin1Char('x')) + QStringLiteral("Zoë");
        job.table(list({"v"}), {{QStringLiteral("abc")}, {nuls}, {QString::fromUtf8("😀")}, {long_}, {Value()},
                                {QString(QLatin1String(""))}});
        job.action.columnNames = list({"v"});
        job.action.extractPrefix = job.action.extractLength = true;
        job.run();
        EXPECT_TRUE(job.log.empty());
        ASSERT_EQ(job.output.rows().size(), 6u);
        const QByteArray key = sivKey(keyBytes);
        EXPECT_EQ(job.text(0, 0), sivValue(key, "abc"));
        EXPECT_EQ(job.text(1, 0), sivValue(key, QByteArray("ab\0\0", 4)));
        EXPECT_EQ(job.text(2, 0), sivValue(key, "\xF0\x9F\x98\x80"));
        EXPECT_EQ(job.text(3, 0), sivValue(key, long_.toUtf8()));
        EXPECT_EQ(job.text(0, 1), QStringLiteral("abc"));
        EXPECT_EQ(intFromCell(job.row(1).cell(2)), 4);
        EXPECT_EQ(cellKind(job.row(4).cell(0)), CellKind::Missing);
        EXPECT_EQ(cellKind(job.row(4).cell(1)), CellKind::Missing);
        // An empty text stays a text cell and is not encrypted to a bare V, and like a missing
        // value it gets missing extras.
        EXPECT_EQ(cellKind(job.row(5).cell(0)), CellKind::String);
        EXPECT_TRUE(job.text(5, 0).isEmpty());
        EXPECT_EQ(cellKind(job.row(5).cell(2)), CellKind::Missing);
    }
}

TEST(Siv, DecryptsBackTrailingNulsIncluded) {
    // With DES both this value and the single NUL below would lose their NULs; AES-SIV stores the
    // exact length, so they must come back whole.
    const QString nuls = QStringLiteral("x") + QChar(0) + QChar(0);
    const QStringList clear{QStringLiteral("abc"), nuls, QString(QChar(0)), QString::fromUtf8("田中 美咲😀")};
    Job job;
    useSiv(job);
    std::vector<std::vector<Value>> rows;
    for (const QString& c : clear) rows.push_back({sivValue(sivKey(), c.toUtf8())});
    rows.push_back({Value()});
    job.table(list({"v"}), rows);
    job.action.columnNames = list({"v"});
    job.action.jobIsToEncrypt = false;
    job.run();
    EXPECT_TRUE(job.log.empty());
    ASSERT_EQ(job.output.rows().size(), clear.size() + 1u);
    for (int r = 0; r < clear.size(); ++r) EXPECT_EQ(job.text(static_cast<size_t>(r), 0), clear[r]) << r;
    EXPECT_EQ(cellKind(job.row(4).cell(0)), CellKind::Missing);
}

TEST(Siv, TheColumnContextBindsEachValueToItsColumn) {
    Job job;
    useSiv(job, sivKey(), true);
    // The same text in both columns: AES-SIV is deterministic, so without the column name as
    // associated data the two cells would be equal.
    job.table(list({"a", "b"}), {{QStringLiteral("same"), QStringLiteral("same")}});
    job.action.columnNames = list({"a", "b"});
    job.run();
    ASSERT_EQ(job.output.rows().size(), 1u);
    EXPECT_EQ(job.text(0, 0), sivValue(sivKey(), "same", QStringLiteral("a")));
    EXPECT_EQ(job.text(0, 1), sivValue(sivKey(), "same", QStringLiteral("b")));
    EXPECT_NE(job.text(0, 0), job.text(0, 1));
}

// A value that does not decrypt stops the run at its row, naming the row and
// the column, after the rows before it.
TEST(Siv, AValueThatDoesNotDecryptStopsTheRun) {
    const QString good = sivValue(sivKey(), "fine");
    QString changed = sivValue(sivKey(), "secret");
    // Picks whichever of A and B is not there already, so the value is sure to change. Character
    // 20 carries bits 120 to 125, which lie in the last byte of the 16-byte V, so the text stays
    // valid Base64 and only the check of V can catch it.
    changed[20] = changed[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // "secret" gives 16 + 6 = 22 bytes, or 32 characters; cutting 4 leaves valid Base64 of 21
    // bytes, so only the check fails. Twenty times A decodes to 15 bytes, one short of V. Text
    // that is not Base64 gets the same message as the others, not the separate one DES has.
    const struct {
        const char* what;
        QString value;
        bool columnContext;
        QByteArray key;
    } table[] = {
        {"wrong key", sivValue(sivKey(32), "secret"), false, sivKey()},
        {"changed", changed, false, sivKey()},
        {"truncated", sivValue(sivKey(), "secret").chopped(4), false, sivKey()},
        {"shorter than V", QStringLiteral("AAAAAAAAAAAAAAAAAAAA"), false, sivKey()},
        {"not Base64", QStringLiteral("AAAA!AAA"), false, sivKey()},
        {"moved from column a", sivValue(sivKey(), "secret", QStringLiteral("a")), true, sivKey()},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        Job job;
        useSiv(job, t.key, t.columnContext);
        // The good cells must be made with the same context as the job uses, or the run would stop
        // at the first row instead of at the value under test.
        const QString aGood = t.columnContext ? sivValue(sivKey(), "fine", QStringLiteral("a")) : good;
        const QString bGood = t.columnContext ? sivValue(sivKey(), "fine", QStringLiteral("b")) : good;
        // With the wrong key no value would decrypt, so one row is enough and the first cell,
        // column a of row 100, is reported. The other cases put the bad value in column b of the
        // second row, which is row 101 and leaves one row put out before it.
        if (std::string(t.what) == "wrong key") {
            job.table(list({"a", "b"}), {{t.value, t.value}});
        } else {
            job.table(list({"a", "b"}), {{aGood, bGood}, {aGood, t.value}, {aGood, bGood}});
        }
        job.action.columnNames = list({"a", "b"});
        job.action.jobIsToEncrypt = false;
        // A start other than 0 shows that the message counts from the given first row number and
        // not from the rows this action has seen.
        job.action.setFirstRowNumber(100);
        job.run();
        const bool first = std::string(t.what) == "wrong key";
        ASSERT_EQ(job.log.size(), 1u);
        EXPECT_EQ(job.log[0].level, 1);
        EXPECT_EQ(job.log[0].text, QStringLiteral("ERROR: the value in column '%1' on row %2 does not decrypt: the key "
                                                  "is not the one it was encrypted with, or the value was changed.\n")
                                       .arg(first ? QStringLiteral("a") : QStringLiteral("b"))
                                       .arg(first ? 100 : 101));
        EXPECT_EQ(job.output.rows().size(), first ? 0u : 1u);
        EXPECT_EQ(job.params.runStatus(), 5);
        EXPECT_TRUE(job.action.hasError());
    }
}

TEST(Siv, AKeyOfAnotherSizeOrAnUnknownCipherStopsTheSetUp) {
    const struct {
        const char* what;
        // With null, useSiv still writes an empty file, but keyStorage is then set to 1 and the
        // key text is what counts.
        QByteArray keyFile; // null: the key text holds 8 bytes
        const char* cipher;
        // nullptr leaves the context unset.
        const char* context;
        QString message;
    } table[] = {
        {"a DES long key", QByteArray(24, 'k'), "aes-siv", nullptr,
         QStringLiteral("ERROR Encryption: key file '%1' holds 24 bytes: an AES-SIV key has 32 or 64")},
        {"a longer file", QByteArray(100, 'k'), "aes-siv", nullptr,
         QStringLiteral("ERROR Encryption: key file '%1' holds more than 64 bytes: an AES-SIV key has 32 or 64")},
        {"a DES key text", QByteArray(), "aes-siv", nullptr,
         QStringLiteral("ERROR Encryption: key string decodes to 8 bytes: an AES-SIV key has 32 or 64")},
        {"unknown cipher", sivKey(), "aes-gcm", nullptr,
         QStringLiteral("ERROR: cipher 'aes-gcm' is not known (des or aes-siv).\n")},
        {"unknown context", sivKey(), "aes-siv", "row",
         QStringLiteral("ERROR: sivContext 'row' is not known (column).\n")},
        {"a context for DES", kKey, "des", "column",
         QStringLiteral("ERROR: sivContext='column' goes with cipher='aes-siv'.\n")},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        Job job;
        useSiv(job, t.keyFile);
        if (t.keyFile.isNull()) {
            // Set after useSiv, which prepares the key for reading from a file.
            job.action.keyStorage = 1;
            job.action.stringKey = QString::fromLatin1(kKey.toBase64());
        }
        // Overrides what useSiv has set. The DES case gives a key of 8 bytes, valid for that
        // cipher, so the context is the only thing left to refuse.
        job.action.cipher = QString::fromLatin1(t.cipher);
        job.action.sivContext = t.context ? QString::fromLatin1(t.context) : QString();
        job.table(list({"v"}), {{QStringLiteral("abc")}});
        job.action.columnNames = list({"v"});
        job.run();
        ASSERT_EQ(job.log.size(), 1u);
        QString expected = t.message;
        // replace changes expected in place; messages without %1 pass through as they are.
        EXPECT_EQ(job.log[0].text, expected.replace(QStringLiteral("%1"), job.dir.filePath(QStringLiteral("siv.pelorium_key"))));
        EXPECT_TRUE(job.output.rows().empty());
        EXPECT_EQ(job.params.runStatus(), 5);
    }
}

} // namespace

// PELORIUM_AES_ENGINE=openssl keys AES-SIV on OpenSSL, with the same values.
TEST(Siv, TheEnvironmentChoosesThePortableEngine) {
    QStringList values;
    for (const char* engine : {"openssl", "auto"}) {
        SCOPED_TRACE(engine);
        // Set before the run, because the engine is picked when the key schedule is made.
        qputenv("PELORIUM_AES_ENGINE", engine);
        Job job;
        useSiv(job, sivKey(), true);
        // The second column has an empty name, which must work as a column context too.
        job.table(list({"v", ""}), {{QStringLiteral("abc"), QStringLiteral("d")}});
        job.action.columnNames = list({"v", ""});
        // Not closed yet: close releases the key schedule, and the engine name has to be read from
        // it first.
        job.run(false);
        ASSERT_TRUE(job.action.keySchedule);
        // "auto" takes AES-NI only where the processor has it. Elsewhere both rounds run on
        // OpenSSL, and the comparison at the end then says little.
        EXPECT_STREQ(job.action.keySchedule->engine(),
                     QByteArray(engine) == "openssl" || !sivNiSupported() ? "OpenSSL" : "AES-NI");
        values << job.text(0, 0) + job.text(0, 1);
        job.action.close();
        EXPECT_FALSE(job.action.keySchedule);
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    qunsetenv("PELORIUM_AES_ENGINE");
    EXPECT_EQ(values[0], values[1]);
}

// A key the host read for the run is the one the run takes: the key file it
// names is not read again (here it is gone), and close lets the key go.
TEST(RunKey, AKeyGivenForTheRunIsUsedAndLetGo) {
    Job job;
    auto key = std::make_shared<contract::RunKey>();
    // The same path that the action gets from its folder and the file name Job has set.
    key->path = job.dir.filePath(QStringLiteral("demo.pelorium_key"));
    key->bytes = contract::SecretBytes(kKey.constData(), kKey.size());
    job.action.setRunKey(key);
    // Job's constructor wrote this file. Once it is gone, only the given key can lead to the known
    // answer; reading the file again would end in the "cannot open key file" error.
    QFile::remove(key->path);
    job.table(list({"v"}), {{QStringLiteral("abc")}});
    job.action.columnNames = list({"v"});
    job.run();
    EXPECT_TRUE(job.log.empty());
    EXPECT_EQ(job.text(0, 0), QStringLiteral("XBOp1fsopLY="));
    // The local pointer still holds the key, so this shows only that the action has dropped its
    // own share.
    EXPECT_FALSE(job.action.runKey());
}
