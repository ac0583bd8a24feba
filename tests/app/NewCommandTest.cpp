// pelorium new: the file holds what the action saves.
#include "Pelorium.h"

namespace {

// Runs `pelorium new` in a new folder and compares the action file it writes, or the refusal it
// prints, with the expected text. NewFile holds option lists with the exact file each must give;
// NewRefused holds command lines that must end with status 2 and leave an existing old.xml as it
// was. The plain tests at the end cover replacing a file and running it, a key written into the
// file itself, and the help text.
struct NewCase {
    const char* label;
    QStringList args;
    // The whole file, byte for byte. Options left at their defaults do not appear, apart from
    // jobIsToEncrypt, and markup characters in names come out as entities: P& becomes P&amp;.
    QByteArray file;
};
void PrintTo(const NewCase& c, std::ostream* os) { *os << c.label; }

class NewFile : public ::testing::TestWithParam<NewCase> {};

TEST_P(NewFile, IsWhatSaveWrites) {
    Pelorium p;
    QStringList args{"new", "a.xml"};
    args << GetParam().args;
    Result r = p.run(args);
    // ASSERT, because without a written file the comparison below would say nothing new.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The keys these cases name must not be readable where the tests run: a key that `new` can
    // read adds a keyCheck attribute, and the texts would differ.
    EXPECT_EQ(p.read("a.xml"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    App, NewFile,
    ::testing::Values(
        NewCase{"defaults_but_the_key", {"--key-file", "k", "--columns-from-names"},
                "<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='k'>\n</Encrypt>\n"},
        NewCase{"everything",
                {"--column", "b", "--column", "it's <a>", "--key-file", "keys/k.pelorium_key", "--prefix",
                 "--length", "--prefix-length", "5", "--prefix-name", "P&", "--length-name", "Prefix_"},
                "<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='keys/k.pelorium_key' extractPrefix='1' "
                "extractLength='1' colNameForPrefix='P&amp;' colNameForLength='Prefix_' prefixLength='5'>\n"
                "  <column name='b'/>\n  <column name='it&apos;s &lt;a&gt;'/>\n</Encrypt>\n"},
        NewCase{"decrypt_with_key_string", {"--decrypt", "--key-string", "${MY_KEY}", "--column", "x"},
                "<Encrypt version='2.51' jobIsToEncrypt='0' keyStorage='1' stringKey='${MY_KEY}'>\n"
                "  <column name='x'/>\n</Encrypt>\n"},
        NewCase{"key_file_outside_the_folder", {"--key-file", "/etc/demo.pelorium_key", "--columns-from-names"},
                "<Encrypt version='2.51' jobIsToEncrypt='1' fileNameKey='/etc/demo.pelorium_key'>\n</Encrypt>\n"}),
    [](const ::testing::TestParamInfo<NewCase>& info) { return std::string(info.param.label); });

struct BadCase {
    const char* label;
    QStringList args;
    // Only the start of standard error, so a case can stop at the part that tells it from the
    // others.
    const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.label; }

class NewRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(NewRefused, ExitTwoAndNothingWritten) {
    Pelorium p;
    // The target of the case that must not overwrite it; for the other cases it shows that a
    // refusal leaves the folder alone.
    p.write("old.xml", "<Encrypt version='2.51'/>");
    QStringList args{"new"};
    args << GetParam().args;
    Result r = p.run(args);
    EXPECT_EQ(r.exitCode, 2);
    // Some cases have more than one fault, and the message shows which is reported first:
    // '--prefix-length 0' comes without key and column, yet the length is what is named.
    EXPECT_TRUE(r.err.startsWith(GetParam().message)) << r.err.toStdString();
    EXPECT_EQ(p.files(), QStringList({"old.xml"}));
    EXPECT_EQ(p.read("old.xml"), "<Encrypt version='2.51'/>");
}

INSTANTIATE_TEST_SUITE_P(
    App, NewRefused,
    ::testing::Values(
        BadCase{"exists", {"old.xml", "--column", "a", "--key-file", "k"}, "pelorium new: old.xml: exists (use --force to replace it)"},
        BadCase{"prefix_length_not_a_number", {"a.xml", "--prefix-length", "3x"}, "pelorium new: --prefix-length '3x'"},
        BadCase{"prefix_length_zero", {"a.xml", "--prefix-length", "0"}, "pelorium new: --prefix-length '0'"},
        BadCase{"prefix_length_missing", {"a.xml", "--prefix-length"}, "pelorium new: --prefix-length needs a value"},
        BadCase{"no_key", {"a.xml", "--column", "a"}, "pelorium new: a key is needed: --key-file PATH or --key-string TEXT"},
        BadCase{"key_file_empty", {"a.xml", "--key-file="}, "pelorium new: --key-file needs a path"},
        BadCase{"both_keys", {"a.xml", "--key-file", "k", "--key-string", "x"}, "pelorium new: --key-file and --key-string"},
        BadCase{"no_file", {"--prefix"}, "pelorium new: expected ACTION.xml"},
        BadCase{"folder_missing", {"no/such/a.xml", "--key-file", "k", "--column", "a"}, "pelorium new: no/such/a.xml: the folder"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.label); });

TEST(New, ForceReplacesAndTheResultRuns) {
    Pelorium p;
    p.write("a.xml", "old");
    p.writeKey();
    // The key file is given by its full path, though it lies in the same folder as the action.
    Result r = p.run({"new", "a.xml", "--force", "--column", "v", "--key-file", p.path("k.pelorium_key")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Stored as the bare name, so action and key can be moved together. A key file outside the
    // folder keeps its full path, as a case of NewFile shows.
    EXPECT_TRUE(p.read("a.xml").contains("fileNameKey='k.pelorium_key'"));
    p.write("in.csv", "v\nabc\n");
    r = p.run({"run", "a.xml", "in.csv"});
    // Running the new file proves more than its text: the stored name really leads to the key.
    EXPECT_EQ(r.out, "v\nXBOp1fsopLY=\n");
}

TEST(New, LiteralKeyStringIsOwnerOnlyAndNoted) {
    Pelorium p;
    Result r = p.run({"new", "a.xml", "--key-string", "EzRXeZu83/E=", "--column", "a"});
    ASSERT_EQ(r.exitCode, 0);
    // The mask leaves only the read rights of group and others, and both must be off, since the
    // file now contains the key.
    EXPECT_EQ(QFile(p.path("a.xml")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(r.err.contains("holds the key itself"));
    // The note must warn about the key without printing it.
    EXPECT_FALSE(r.err.contains("EzRXeZu83/E="));
}

TEST(New, HelpListsEveryOption) {
    Pelorium p;
    Result r = p.run({"new", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // '--prefix ' and '--length ' end in a blank on purpose: without it '--prefix-length' and
    // '--length-name' would satisfy the check even if the short options were not listed.
    for (const char* o : {"--decrypt", "--column", "--key-file", "--key-string", "--prefix ", "--prefix-length",
                          "--prefix-name", "--length ", "--length-name", "--force", "--plugin", "--help"})
        EXPECT_TRUE(r.out.contains(o)) << o;
}

} // namespace
