// The command line every pelorium command shares: GNU style options, values
// taken as they are, --help and --version, and the messages of a bad line.
#include "Pelorium.h"

namespace {

// What `pelorium new` saves for the arguments, or the failure.
QByteArray newAction(const Pelorium& p, const QStringList& args, Result* result = nullptr) {
    Result r = p.run(QStringList{"new", "a.xml"} << args);
    if (result) *result = r;
    const QByteArray saved = p.read("a.xml");
    QFile::remove(p.path("a.xml"));
    return saved;
}

TEST(CommandLine, ValuesAfterAnEqualsSignOrAsTheNextArgument) {
    Pelorium p;
    const QByteArray spaced = newAction(p, {"--key-file", "k", "--column", "a", "--prefix-name", "P_"});
    const QByteArray joined = newAction(p, {"--key-file=k", "--column=a", "--prefix-name=P_"});
    EXPECT_TRUE(spaced.contains("colNameForPrefix='P_'")) << spaced.toStdString();
    EXPECT_EQ(joined, spaced);
    // "--opt=" is an empty value, not a call for the next argument.
    EXPECT_TRUE(newAction(p, {"--key-file", "k", "--prefix-name=", "--column", "a"}).contains("colNameForPrefix=''"));
}

// A value is whatever follows its option, even when it looks like an option,
// and "--" ends the options.
TEST(CommandLine, ValuesThatLookLikeOptions) {
    Pelorium p;
    Result r;
    QByteArray saved = newAction(p, {"--column", "-h", "--column", "--plugin", "--key-file", "k"}, &r);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(saved.contains("<column name='-h'/>\n  <column name='--plugin'/>")) << saved.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    r = p.run({"new", "--key-file", "k", "--columns-from-names", "--", "-dash.xml"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(p.path("-dash.xml")));
}

TEST(CommandLine, ByteOrderMarkInAValueIsKept) {
    Pelorium p;
    const QByteArray saved = newAction(p, {"--column", QString(QChar(0xFEFF)) + "id", "--key-file", "k"});
    EXPECT_TRUE(saved.contains("<column name='\xEF\xBB\xBFid'/>")) << saved.toStdString();
}

TEST(CommandLine, VersionOfProgramAndAction) {
    Pelorium p;
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"run", "--version"}, QStringList{"new", "--version"}}) {
        Result r = p.run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.startsWith("pelorium 2.51\nEncrypt action 2.51")) << r.out.toStdString();
    }
}

struct LineCase {
    const char* label;
    QStringList args;
    const char* message; // the start of standard error
    const char* absent;  // what standard error must not hold
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class BadCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(BadCommandLine, OneMessageAndStatusTwo) {
    Pelorium p;
    Result r = p.run(GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith(GetParam().message)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(GetParam().absent)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(p.files().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    App, BadCommandLine,
    ::testing::Values(
        // One line and the commands, not the whole help.
        LineCase{"unknown_command", {"encrypt", "a.xml"},
                 "pelorium: unknown command 'encrypt'\nCommands: run, new, edit, info", "Usage:"},
        // The name of a mistyped option, never its value: it may be a key.
        LineCase{"unknown_option_with_a_key", {"new", "a.xml", "--key-strin=pIPAKtll9Do="},
                 "pelorium new: unknown option '--key-strin' (did you mean '--key-string'?)\nTry 'pelorium new --help'.",
                 "pIPAKtll9Do="},
        LineCase{"option_without_its_value", {"run", "a.xml", "in.csv", "-o"}, "pelorium run: --output needs a value",
                 "Usage:"},
        LineCase{"too_many_operands", {"run", "a.xml", "in.csv", "more.csv"},
                 "pelorium run: expected ACTION.xml and INPUT.csv", "Usage:"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

} // namespace
