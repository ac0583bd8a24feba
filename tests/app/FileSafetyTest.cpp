// The files pelorium writes, in a hostile environment: other users' links in
// a shared folder, full disks and closed outputs, the key file as output, a
// deeply nested action file, signals, and the modes files get. Each refusal:
// its message and exit status, nothing written and nothing changed.
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../OtherUser.h"
#include "Pelorium.h"

namespace {

// Eight bytes, written as the key file by most tests. The same key returns below as the action's
// stringKey and as octal printf escapes in the pipe tests. Those runs are compared with kEncrypted
// too, so the three spellings must change together.
const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");
const QByteArray kEncrypt = "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n";
const QByteArray kTable = "name,age\nabc,1\ndef,2\n";
// What a run makes of kTable with kEncrypt and kKey: the header and the ages unchanged, each name
// replaced by its encrypted text. It is compared byte for byte, so a change to any of those three
// constants needs a new value here.
const QByteArray kEncrypted = "name,age\nXBOp1fsopLY=,1\n0mRxRe+/dg8=,2\n";

// A table of about `bytes` bytes.
QByteArray bigTable(int bytes) {
    QByteArray t = "name,age\n";
    // The size is looked at before each row is added, so the table ends with a whole row and
    // overshoots by less than one. The header has 9 bytes: bigTable(9) is the header alone,
    // bigTable(10) adds "row0,1" with its line end and comes to 16.
    for (int i = 0; t.size() < bytes; ++i) t += "row" + QByteArray::number(i) + ",1\n";
    return t;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link would report its own mode and not its
    // target's. The -1 on failure lies outside the 07777 range of real results, so a missing file
    // fails a comparison with an expected mode.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

void setMode(const QString& path, mode_t mode) {
    // chmod sets the mode exactly, whatever the umask of the test process. A failed ASSERT leaves
    // only this helper: the test is marked as failed, but its body goes on.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

void prepare(const Pelorium& p, const QMap<QString, QByteArray>& files) {
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) p.write(it.key(), it.value());
}

// Runs and checks a refusal: status, message, nothing on standard output,
// every file as it was.
void expectRefused(const Pelorium& p, const QStringList& args, int exitCode, const QString& message) {
    // Taken before the run and compared as a whole map afterwards, so a file that appeared or
    // vanished fails the test just like a changed one. Whatever a test sets up must be in the
    // folder before it calls this.
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    const Result r = p.run(args);
    EXPECT_EQ(r.exitCode, exitCode) << r.err.toStdString();
    // The message only has to be contained, so callers pass the part that matters to them. The
    // exit status, the empty standard output and the folder are compared in full.
    EXPECT_TRUE(r.err.contains(message.toUtf8())) << "standard error: " << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.left(200).toStdString();
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
}

// --- Other users' links in a shared folder ---------------------------------

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const QString why = otheruser::unavailable();
        // GTEST_SKIP returns from SetUp, and the test body does not run. The reason from
        // unavailable() is shown, so a machine that cannot act as another user reports a skip
        // instead of a failure.
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        // nobody must get to the shared folder.
        setMode(p.dir.path(), 0755);
        ASSERT_TRUE(otheruser::sharedFolder(p.path("shared")));
        prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}, {"victim", "precious\n"}});
    }
    // GoogleTest builds a new fixture object for each test, so each case starts with its own
    // folder and files.
    Pelorium p;
};

// One link planted by the other user and one command that meets it. The target decides what
// following the link would damage: an existing file, a file that would be created, a folder or a
// device.
struct LinkCase {
    const char* label;
    const char* link;   // made by nobody in shared/
    const char* target; // what it names, absolute or in the test's folder
    QStringList args;
    const char* message;
};
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// struct. Without it a parameter is printed as raw bytes, pointers included, which differ from run
// to run. The other case structs have one for the same reason.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

// SharedFolder already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ForeignLink : public SharedFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ForeignLink, IsNotFollowed) {
    const LinkCase& t = GetParam();
    const QString target = QString::fromUtf8(t.target);
    // A relative text in a symbolic link is resolved from the link's own folder: "victim" would
    // mean shared/victim. The target is therefore made a full path in the test's folder, unless it
    // starts with "/" as /dev/null does.
    ASSERT_TRUE(otheruser::link(target.startsWith(QLatin1Char('/')) ? target : p.path(target),
                                p.path(QStringLiteral("shared/") + t.link)));
    expectRefused(p, t.args, 2, QString::fromUtf8(t.message));
    EXPECT_EQ(p.read("victim"), "precious\n");
    // This matters for the dangling link: a program that opened shared/b.xml for writing through
    // it would create "made", although no existing file had changed.
    EXPECT_FALSE(QFileInfo::exists(p.path("made")));
}

const char kRefusal[] = "refusing to follow a symbolic link owned by another user in a shared folder";

INSTANTIATE_TEST_SUITE_P(
    App, ForeignLink,
    ::testing::Values(
        LinkCase{"run_output", "report.csv", "victim", {"run", "a.xml", "in.csv", "-o", "shared/report.csv"},
                 "pelorium run: shared/report.csv: refusing to follow a symbolic link owned by another user"},
        LinkCase{"run_compressed_output", "report.csv.gz", "victim",
                 {"run", "a.xml", "in.csv", "-o", "shared/report.csv.gz"}, kRefusal},
        LinkCase{"run_output_below_a_linked_folder", "folder", ".", {"run", "a.xml", "in.csv", "-o", "shared/folder/out.csv"},
                 "shared/folder/out.csv: refusing to follow a symbolic link owned by another user in a shared folder "
                 "(shared/folder)"},
        LinkCase{"run_output_to_a_device", "device", "/dev/null", {"run", "a.xml", "in.csv", "-o", "shared/device"},
                 "pelorium run: shared/device: refusing to follow"},
        LinkCase{"new_over_a_file", "a.xml", "victim", {"new", "shared/a.xml", "--force", "--key-file", "k", "--column", "a"},
                 "pelorium new: shared/a.xml: refusing to follow"},
        LinkCase{"new_through_a_dangling_link", "b.xml", "made", {"new", "shared/b.xml", "--key-file", "k", "--column", "a"},
                 "pelorium new: shared/b.xml: refusing to follow"},
        LinkCase{"key_new", "k", "victim", {"key", "new", "-o", "shared/k", "--force"},
                 "pelorium key: shared/k: cannot create the key file: refusing to follow"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// Links of one's own, and links of the shared folder's owner, lead where
// they point: the file they name is replaced, the link stays.
TEST_F(SharedFolder, OwnLinksAndTheFolderOwnersLinksAreFollowed) {
    // This link is made by the test's own user, unlike those from otheruser::link. The output has
    // to land in victim.
    ASSERT_TRUE(QFile::link(p.path("victim"), p.path("shared/mine.csv")));
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "shared/mine.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("victim"), kEncrypted);
    // A temporary file renamed over the given name would replace the link with a regular file and
    // leave victim as it was. So the link must be resolved first and its target replaced.
    EXPECT_TRUE(QFileInfo(p.path("shared/mine.csv")).isSymLink());

    ASSERT_TRUE(otheruser::sharedFolder(p.path("nobodys"), true));
    // A second target is needed: victim already holds kEncrypted from the first half and could not
    // show whether the second run wrote anything.
    p.write("target.csv", "old\n");
    ASSERT_TRUE(otheruser::link(p.path("target.csv"), p.path("nobodys/theirs.csv")));
    r = p.run({"run", "a.xml", "in.csv", "-o", "nobodys/theirs.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("target.csv"), kEncrypted);
}

// A device or a FIFO is written in place, also through /proc's links.
TEST(RunDirectOutput, DevicesAreWrittenInPlace) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    // /dev/stdout is a link to the process's own descriptor 1, here a pipe to the test. There is
    // no file to rename over, so the table has to be written into the descriptor.
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "/dev/stdout"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kEncrypted);
    r = p.run({"run", "a.xml", "in.csv", "-o", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The full list of files shows that neither device output left a temporary file or a stray
    // result in the folder.
    EXPECT_EQ(p.files(), (QStringList{"a.xml", "in.csv", "k.pelorium_key"}));
}

// --- Every write, the final flush and the close checked --------------------

struct WriteCase {
    const char* label;
    const char* before;      // shell commands before the run
    QStringList output;      // "-o" FILE, or nothing
    const char* redirection; // of the program's standard output
    // The case picks between kTable and bigTable(600 * 1024). A small table can wait in a buffer
    // until the last flush, while a large one also meets the error during the writing, so both
    // moments are covered.
    int tableBytes;          // 0: three rows
    const char* message;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class RunWriteFailure : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RunWriteFailure, ExitTwoWithTheSystemsReason) {
    const WriteCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", t.tableBytes ? bigTable(t.tableBytes) : kTable}});
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    // An empty output list adds no arguments, so the table goes to standard output, which the
    // redirection then fills or closes. The shell commands in "before" run in the same shell, so
    // limits and traps set there reach the program.
    const Result r = p.runShell(QString::fromUtf8(t.before), QStringList{"run", "a.xml", "in.csv"} << t.output,
                                QString::fromUtf8(t.redirection));
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    // The whole of standard error is compared: one line and its line end. A second message, for
    // instance from a later flush or close that fails again, would break this.
    EXPECT_EQ(r.err, QByteArray(t.message) + "\n");
    // For out.csv under the size limit this means that the part already written must be gone as
    // well.
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
}

// ">&-" starts the program without descriptor 1. The next file it opens would get that number, and
// the table could end up there instead of failing with "Bad file descriptor". In the last row
// ulimit -f counts blocks of 512 bytes, 64 * 512 = 32768. The ignored XFSZ signal is inherited by
// the program, so the write returns an error instead of killing it.
INSTANTIATE_TEST_SUITE_P(
    App, RunWriteFailure,
    ::testing::Values(
        WriteCase{"full_device_few_rows", "", {"-o", "/dev/full"}, "", 0,
                  "pelorium run: /dev/full: cannot write: No space left on device"},
        WriteCase{"full_device_many_rows", "", {"-o", "/dev/full"}, "", 600 * 1024,
                  "pelorium run: /dev/full: cannot write: No space left on device"},
        WriteCase{"standard_output_full_few_rows", "", {}, ">/dev/full", 0,
                  "pelorium run: standard output: cannot write: No space left on device"},
        WriteCase{"standard_output_full_many_rows", "", {}, ">/dev/full", 600 * 1024,
                  "pelorium run: standard output: cannot write: No space left on device"},
        WriteCase{"standard_output_closed_few_rows", "", {}, ">&-", 0,
                  "pelorium run: standard output: cannot write: Bad file descriptor"},
        WriteCase{"standard_output_closed_many_rows", "", {}, ">&-", 600 * 1024,
                  "pelorium run: standard output: cannot write: Bad file descriptor"},
        // A file that may not grow past 32 KiB: a short write, then EFBIG.
        WriteCase{"file_size_limit", "trap '' XFSZ; ulimit -f 64", {"-o", "out.csv"}, "", 600 * 1024,
                  "pelorium run: out.csv: cannot write: File too large"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

// Nor do a closed standard error and input take a file's place: the
// warnings of this run go nowhere, and never into the table.
TEST(RunWriteFailure, ClosedStandardErrorAndInputAreNoOutput) {
    Pelorium p;
    // Two different keys of eight bytes: enc.xml encrypts with one and dec.xml decrypts with the
    // other. That mismatch produces the warnings this test needs, while the run itself still ends
    // with 0.
    prepare(p, {{"k.pelorium_key", kKey}, {"other.pelorium_key", "\x01\x02\x03\x04\x05\x06\x07\x08"},
                {"enc.xml", "<Encrypt version='2.51' fileNameKey='other.pelorium_key'><column name='v'/></Encrypt>"},
                {"dec.xml", "<Encrypt version='2.51' jobIsToEncrypt='0' fileNameKey='k.pelorium_key'>"
                            "<column name='v'/></Encrypt>"},
                {"in.csv", "v\nvalue number 1\nvalue number 2\nvalue number 3\n"}});
    ASSERT_EQ(p.run({"run", "enc.xml", "in.csv", "-o", "enc.csv"}).exitCode, 0);
    // Decrypted under the wrong key: a warning per row, as the plain run shows.
    ASSERT_TRUE(p.run({"run", "dec.xml", "enc.csv"}).err.contains("Warning"));
    // With descriptors 0 and 2 closed, the next files opened would get these numbers. If dec.csv
    // received number 2, each warning written to standard error would land between the rows.
    const Result r = p.runShell("", {"run", "dec.xml", "enc.csv", "-o", "dec.csv"}, "2>&- <&-");
    EXPECT_EQ(r.exitCode, 0);
    // The header and the three rows, so no record was lost and none was added by a warning.
    EXPECT_EQ(csvRecords(p.read("dec.csv")), 4);
    EXPECT_FALSE(p.read("dec.csv").contains("Warning")) << p.read("dec.csv").toStdString();
}

// --- The action's key file is no output ------------------------------------

TEST(RunKeyFileAsOutput, IsRefusedHoweverItIsNamed) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    ASSERT_TRUE(QDir(p.dir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(p.path("k.pelorium_key"), p.path("key-link")));
    // Four spellings of one file: as in the action, through "..", as an absolute path and through
    // a symbolic link. A comparison of the texts would catch only the first.
    for (const QString& name : {QStringLiteral("k.pelorium_key"), QStringLiteral("sub/../k.pelorium_key"),
                                p.path("k.pelorium_key"), QStringLiteral("key-link")}) {
        SCOPED_TRACE(name.toStdString());
        expectRefused(p, {"run", "a.xml", "in.csv", "-o", name}, 2,
                      name + ": the output would overwrite the action's key file");
    }
    // With the key in the action, a file of that name is just a file.
    p.write("s.xml", "<Encrypt version='2.51' keyStorage='1' stringKey='EzRXeZu83/E=' fileNameKey='k.pelorium_key'>"
                     "<column name='name'/></Encrypt>");
    // keyStorage='1' makes stringKey the key in use, so the file that fileNameKey still names is
    // not needed and may be replaced. The run gives kEncrypted, as stringKey holds the same key as
    // kKey.
    const Result r = p.run({"run", "s.xml", "in.csv", "-o", "k.pelorium_key"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("k.pelorium_key"), kEncrypted);
}

// An action file written over its own key file would leave every table
// encrypted with the key unreadable: refused whatever the names, --force or
// not, and for a key file that is not there yet. It used to be written.
TEST(NewOverItsKeyFile, IsRefusedEvenWithForce) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}});
    ASSERT_TRUE(QDir(p.dir.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(p.path("k.pelorium_key"), p.path("key-link")));
    // QFile::link makes a symbolic link, ::link a second name for the same inode. Resolving paths
    // does not show that hard.key and k.pelorium_key are one file; that takes a comparison of
    // device and inode.
    ASSERT_EQ(::link(QFile::encodeName(p.path("k.pelorium_key")).constData(),
                     QFile::encodeName(p.path("hard.key")).constData()),
              0);
    struct Case {
        QString target, keyFile;
        QStringList more;
    };
    // The second case leaves out --force and still expects the key file's message, so this check
    // must come before any complaint that the target exists. In the last case neither name exists
    // yet, so there is no inode to compare and the names alone must decide.
    for (const Case& c : {Case{"k.pelorium_key", "k.pelorium_key", {"--force"}},
                          Case{"k.pelorium_key", "k.pelorium_key", {}},
                          Case{"sub/../k.pelorium_key", "k.pelorium_key", {"--force"}},
                          Case{p.path("k.pelorium_key"), "sub/../k.pelorium_key", {"--force"}},
                          Case{"key-link", "k.pelorium_key", {"--force"}},
                          Case{"hard.key", "k.pelorium_key", {"--force"}},
                          Case{"new.key", "new.key", {}}}) {
        SCOPED_TRACE((c.target + " --key-file " + c.keyFile + " " + c.more.join(' ')).toStdString());
        expectRefused(p, QStringList{"new", c.target, "--key-file", c.keyFile, "--column", "name"} << c.more, 2,
                      c.target + ": the action file would overwrite its own key file ");
        // Run once more because expectRefused only looks for the start of the message; this checks
        // its end, the key file's name. Only the last part of the path is compared: for
        // "sub/../k.pelorium_key" that is "k.pelorium_key". The repeat is possible because a
        // refusal changes nothing.
        const Result r = p.run(QStringList{"new", c.target, "--key-file", c.keyFile, "--column", "name"} << c.more);
        EXPECT_TRUE(r.err.endsWith(QFileInfo(c.keyFile).fileName().toUtf8() + "\n")) << r.err.toStdString();
    }
    // Another file, or the key in the action: written.
    EXPECT_EQ(p.run({"new", "a.xml", "--key-file", "k.pelorium_key", "--column", "name"}).exitCode, 0);
    // This replaces the key file itself, so it has to stay the last step: afterwards
    // k.pelorium_key holds an action and no key.
    EXPECT_EQ(p.run({"new", "k.pelorium_key", "--key-string", "EzRXeZu83/E=", "--column", "name", "--force"}).exitCode, 0);
    EXPECT_TRUE(p.read("k.pelorium_key").startsWith("<Encrypt"));
}

// --- Deeply nested action files --------------------------------------------

QByteArray nested(int levels) {
    return "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/>" + QByteArray("<x>").repeated(levels) +
           QByteArray("</x>").repeated(levels) + "</Encrypt>\n";
}

TEST(DeepActionFile, IsRefusedBeforeItsTreeIsBuilt) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"deep.xml", nested(40000)}, {"in.csv", kTable}});
    // The column is left open here; the next check looks for the reason that follows it. Two runs
    // with different arguments also show that the refusal does not depend on -o.
    expectRefused(p, {"run", "deep.xml", "in.csv", "-o", "out.csv"}, 2,
                  "pelorium run: deep.xml: not well-formed XML: line 1, column ");
    expectRefused(p, {"run", "deep.xml", "in.csv"}, 2, "elements nested more than 256 levels deep");
    expectRefused(p, {"edit", "deep.xml"}, 2, "pelorium edit: deep.xml: not well-formed XML: ");
    // new does not read the file it replaces.
    const Result r = p.run({"new", "deep.xml", "--force", "--key-file", "k.pelorium_key", "--column", "name"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The same name now holds a plain action, so a correct table proves that new replaced the
    // whole file and kept nothing of the deep one.
    EXPECT_EQ(p.run({"run", "deep.xml", "in.csv"}).out, kEncrypted);
    // Nesting an action file really has is taken.
    p.write("ok.xml", nested(200));
    // The x elements mean nothing to the action: they are accepted, and the table comes out as
    // with kEncrypt.
    EXPECT_EQ(p.run({"run", "ok.xml", "in.csv"}).out, kEncrypted);
}

TEST(DeepActionFile, DocumentTypeDeclarationsAreRefused) {
    Pelorium p;
    // If the entity were expanded, this would be a valid action with the usual key file, so only
    // the declaration itself can be the cause of the refusal. Column 49 is the ">" that closes the
    // declaration on the first line.
    prepare(p, {{"k.pelorium_key", kKey}, {"in.csv", kTable},
                {"a.xml", "<!DOCTYPE Encrypt [<!ENTITY k 'k.pelorium_key'>]>\n"
                          "<Encrypt version='2.51' fileNameKey='&k;'><column name='name'/></Encrypt>\n"}});
    expectRefused(p, {"run", "a.xml", "in.csv", "-o", "out.csv"}, 2,
                  "a.xml: not well-formed XML: line 1, column 49: a document type declaration is not allowed here");
}

// --- Modes of action files holding a key ------------------------------------

struct ModeCase {
    const char* label;
    QStringList args; // of new, after a.xml
    int existing;     // mode of an a.xml there before (--force), -1 none
    mode_t mode;      // under umask 022
    // Whether standard error must warn that the file holds the key itself. It is compared for
    // equality, so a warning in a case without a literal key fails as well.
    bool note;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class NewActionMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NewActionMode, OwnerOnlyWhenTheFileHoldsKeyMaterial) {
    const ModeCase& t = GetParam();
    Pelorium p;
    // The old file and its mode must be in place before the run, since the mode of the new file
    // depends on them. With -1 there is no a.xml, and the --force given to all cases has nothing
    // to replace.
    if (t.existing >= 0) {
        p.write("a.xml", "old");
        setMode(p.path("a.xml"), mode_t(t.existing));
    }
    QStringList args{"new", "a.xml", "--force", "--columns-from-names"};
    // The umask is set in the shell that starts the program, so the expected modes do not depend
    // on the umask of whoever runs the tests.
    const Result r = p.runShell("umask 022", args << t.args, "");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(modeOf(p.path("a.xml")), t.mode);
    EXPECT_EQ(r.err.contains("holds the key itself"), t.note) << r.err.toStdString();
    // The warning may say that a key is in the file, but it must not print the key: standard error
    // often ends up in logs.
    EXPECT_FALSE(r.err.contains("pIPAKtll9Do=")) << r.err.toStdString();
}

// Without key material a new file gets 0666 less umask 022, so 0644, and an old 0640 is kept. With
// a literal key only the owner's bits survive: 0644 becomes 0600, and 0400 stays 0400 instead of
// being widened. Text beside a variable counts as a literal key, while "${A} ${B}" does not.
INSTANTIATE_TEST_SUITE_P(
    App, NewActionMode,
    ::testing::Values(ModeCase{"literal_key", {"--key-string", "pIPAKtll9Do="}, -1, 0600, true},
                      ModeCase{"literal_part_after_a_variable", {"--key-string", "${UNSET}pIPAKtll9Do="}, -1, 0600, true},
                      ModeCase{"variables_only", {"--key-string", "${A} ${B}"}, -1, 0644, false},
                      ModeCase{"key_file", {"--key-file", "k"}, -1, 0644, false},
                      ModeCase{"literal_key_over_a_readable_file", {"--key-string", "pIPAKtll9Do="}, 0644, 0600, true},
                      ModeCase{"narrower_mode_kept", {"--key-string", "pIPAKtll9Do="}, 0400, 0400, true},
                      ModeCase{"existing_mode_kept", {"--key-file", "k"}, 0640, 0640, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.label); });

// An option's value after "=" is taken, and a key given so is never echoed.
TEST(NewActionMode, KeyStringAfterAnEqualsSign) {
    Pelorium p;
    // Only the first "=" separates the option from its value. The one at the end belongs to the
    // key and must reach stringKey, as the next check shows.
    const Result r = p.run({"new", "a.xml", "--key-string=pIPAKtll9Do=", "--column=name"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(p.read("a.xml").contains("stringKey='pIPAKtll9Do='")) << p.read("a.xml").toStdString();
    EXPECT_FALSE(r.err.contains("pIPAKtll9Do=")) << r.err.toStdString();
    EXPECT_EQ(modeOf(p.path("a.xml")), mode_t(0600));
}

// --- Modes of output tables --------------------------------------------------

struct OutputModeCase {
    const char* label;
    int inputMode;  // -1: standard input
    int outputMode; // of an existing output, -1 none
    const char* umask;
    mode_t expected;
};
void PrintTo(const OutputModeCase& c, std::ostream* os) { *os << c.label; }

class RunOutputMode : public ::testing::TestWithParam<OutputModeCase> {};

TEST_P(RunOutputMode, InputBitsLessTheUmaskOrTheOldMode) {
    const OutputModeCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    // Set after the file is written, since the output takes its permission bits from the input.
    if (t.inputMode >= 0) setMode(p.path("in.csv"), mode_t(t.inputMode));
    if (t.outputMode >= 0) {
        p.write("out.csv", "old");
        setMode(p.path("out.csv"), mode_t(t.outputMode));
    }
    // Without an input file the table is passed on standard input and "-" stands for it. There are
    // then no input bits to copy.
    const Result r = p.runShell(QStringLiteral("umask ") + t.umask,
                                {"run", "a.xml", t.inputMode >= 0 ? "in.csv" : "-", "-o", "out.csv"}, "",
                                t.inputMode >= 0 ? QByteArray() : kTable);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(p.read("out.csv"), kEncrypted);
    EXPECT_EQ(modeOf(p.path("out.csv")), t.expected);
}

// A new output gets the input's bits less the umask: 0666 under 022 gives 0644, 0644 under 077
// gives 0600, and 0640 under 027 stays 0640. Standard input counts as 0666, so 0644. An existing
// output keeps 0664, though the input has 0600 and the umask would take the group's write bit.
INSTANTIATE_TEST_SUITE_P(
    App, RunOutputMode,
    ::testing::Values(OutputModeCase{"owner_only_input", 0600, -1, "022", 0600},
                      OutputModeCase{"group_readable_input", 0640, -1, "027", 0640},
                      OutputModeCase{"input_writable_by_all", 0666, -1, "022", 0644},
                      OutputModeCase{"narrow_umask", 0644, -1, "077", 0600},
                      OutputModeCase{"standard_input", -1, -1, "022", 0644},
                      OutputModeCase{"existing_output_keeps_its_mode", 0600, 0664, "022", 0664}),
    [](const ::testing::TestParamInfo<OutputModeCase>& info) { return std::string(info.param.label); });

// --- Signals -------------------------------------------------------------------

// Until the process holds its output's temporary file (an anonymous one shows
// as "FOLDER/#INODE (deleted)").
bool waitForTemporaryOutput(qint64 pid, const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    // Looks again every 10 ms for up to 30 seconds. If the process has already ended, its fd
    // folder is gone, the list is empty and the result is false once the time is up.
    while (clock.elapsed() < 30000) {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        // Entries in /proc/PID/fd are links, and those to pipes or deleted files look broken to
        // QDir. QDir::System makes it list them; without it an anonymous temporary file would be
        // missed.
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            // readlink does not end the text with a zero byte, so the returned length is needed. A
            // descriptor closed since the listing gives -1, which becomes an empty text that
            // matches nothing.
            const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
            const QString text = QString::fromLocal8Bit(target, n > 0 ? static_cast<int>(n) : 0);
            // The first test is for an anonymous file, the second for a named one. /proc shows
            // resolved paths, so the first matches only if folder itself is given without symbolic
            // links.
            if (text.startsWith(folder + QStringLiteral("/#")) || text.contains(QStringLiteral(".pelorium-")))
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

struct SignalCase {
    const char* label;
    int signal;
    int exitCode; // -1: killed
    const char* message;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class RunSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(RunSignal, StopsWithNothingWrittenAndNothingLeft) {
    const SignalCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"out.csv", "old output\n"}});
    // A FIFO as input holds the run in the middle: as long as the test keeps the write end open,
    // the program sees no end of input and cannot finish before the signal comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(p.path("in.csv")).constData(), 0600), 0);
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());

    QProcess run;
    run.setWorkingDirectory(p.dir.path());
    // The wrapper is an optional command to run the program under, split into words as a shell
    // would. If the variable is not set, the list is empty and the program itself comes first.
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("PELORIUM_WRAPPER"));
    command << QStringLiteral(PELORIUM_PROGRAM) << "run" << "--plugin" << QStringLiteral(PELORIUM_PLUGIN) << "a.xml"
            << "in.csv" << "-o" << "out.csv";
    // start() takes the argument list by reference and reads it only after takeFirst() has removed
    // the program from it. The order in which the two arguments are evaluated therefore does not
    // matter.
    run.start(command.takeFirst(), command);
    ASSERT_TRUE(run.waitForStarted());
    const int writer = openWriter(p.path("in.csv"), run);
    ASSERT_GE(writer, 0) << run.readAllStandardError().toStdString();
    const QByteArray rows = bigTable(200 * 1024);
    // The table is larger than the 64 KiB a Linux pipe holds by default, so writing all 200 KiB
    // succeeds only if the program has been reading meanwhile.
    ASSERT_EQ(::write(writer, rows.constData(), static_cast<size_t>(rows.size())), rows.size());
    // The rows are read and written; the input has not ended.
    ASSERT_TRUE(waitForTemporaryOutput(run.processId(), p.dir.path()));
    ::kill(static_cast<pid_t>(run.processId()), t.signal);
    // The write end is closed only after the process has ended. Closing it earlier would end the
    // input, and the run could complete normally instead of stopping because of the signal.
    EXPECT_TRUE(run.waitForFinished(30000));
    ::close(writer);

    if (t.exitCode >= 0) {
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), t.exitCode);
        EXPECT_EQ(run.readAllStandardError(), QByteArray(t.message) + "\n");
    } else {
        // QProcess reports an end by an uncaught signal as CrashExit. No message is checked, as a
        // killed process cannot write one.
        EXPECT_EQ(run.exitStatus(), QProcess::CrashExit);
    }
    // This holds even for SIGKILL, where the program cannot tidy up: an anonymous temporary file
    // has no name in the folder and disappears with its last descriptor. The old out.csv is
    // untouched because the new table was not yet put in its place.
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);

    // A later run over the same output is not hindered.
    ASSERT_TRUE(QFile::remove(p.path("in.csv")));
    // The FIFO gives way to a regular file of the same name, so this run reaches its end without a
    // writer.
    p.write("in.csv", kTable);
    EXPECT_EQ(p.run({"run", "a.xml", "in.csv", "-o", "out.csv"}).exitCode, 0);
    EXPECT_EQ(p.read("out.csv"), kEncrypted);
    EXPECT_EQ(p.files(), (QStringList{"a.xml", "in.csv", "k.pelorium_key", "out.csv"}));
}

// The status is 128 plus the signal's number, as shells report it: SIGINT 2 gives 130, SIGTERM 15
// gives 143, SIGHUP 1 gives 129. SIGKILL cannot be caught, hence the -1.
INSTANTIATE_TEST_SUITE_P(
    App, RunSignal,
    ::testing::Values(SignalCase{"sigint", SIGINT, 130, "pelorium run: interrupted by SIGINT"},
                      SignalCase{"sigterm", SIGTERM, 143, "pelorium run: interrupted by SIGTERM"},
                      SignalCase{"sighup", SIGHUP, 129, "pelorium run: interrupted by SIGHUP"},
                      SignalCase{"sigkill", SIGKILL, -1, ""}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.label); });

// --- Outputs named through descriptors -----------------------------------------

namespace {

// Runs script under /bin/sh in the test's folder; in it, P runs pelorium with
// the built plug-in, the command first ("P run a.xml in.csv -o out.csv").
Result shell(const Pelorium& p, const QString& script, const QStringList& env = {}) {
    QProcess sh;
    sh.setWorkingDirectory(p.dir.path());
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PELORIUM"), QStringLiteral(PELORIUM_PROGRAM));
    e.insert(QStringLiteral("PLUGIN"), QStringLiteral(PELORIUM_PLUGIN));
    // Split at the first "=" only, so a value may contain more of them: "ASAN_OPTIONS=a=1:b=0"
    // sets ASAN_OPTIONS to "a=1:b=0".
    for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    sh.setProcessEnvironment(e);
    // P takes the command off its arguments so that --plugin can be put right behind it.
    // $PELORIUM_WRAPPER stands without quotes on purpose: it splits into words, and if it is empty
    // it vanishes instead of becoming an empty command name.
    const QString prelude = QStringLiteral("P() { c=$1; shift; $PELORIUM_WRAPPER \"$PELORIUM\" \"$c\" --plugin \"$PLUGIN\" \"$@\"; }\n");
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), prelude + script});
    // Standard input is empty unless the script redirects it. The status is that of the script's
    // last command, which is why some scripts end in "&& test ...".
    return Pelorium::finish(sh, QByteArray());
}

QStringList temporaryFiles(const Pelorium& p) {
    // The hyphen matters: "k.pelorium_key" goes on with an underscore and is not counted as a
    // temporary file.
    return p.files().filter(QStringLiteral(".pelorium-"));
}

} // namespace

struct DescriptorCase {
    const char* label;
    const char* script;
    const char* file; // what holds the table and the lines around it
    QByteArray expected;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.label; }

class RunToDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

// Written at the descriptor's offset with its flags, never renamed over the
// file behind it.
TEST_P(RunToDescriptor, WritesWhereTheDescriptorIs) {
    const DescriptorCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    const Result r = shell(p, QString::fromUtf8(t.script));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole file is compared, with the lines around the table. A truncated file loses the line
    // in front, and a wrong offset puts the table over it.
    EXPECT_EQ(p.read(t.file), t.expected);
    EXPECT_EQ(p.read("in.csv"), kTable);
    EXPECT_TRUE(temporaryFiles(p).isEmpty()) << temporaryFiles(p).join(' ').toStdString();
}

// ">>" opens the log for appending, and its first line must survive. In the "{ ...; } > log" case
// the shell and the program share one offset; on Linux, opening /dev/stdout anew would start at 0
// and overwrite "before". The last script ends with test -L, so the status is not 0 if the link
// out.csv was replaced by a file.
INSTANTIATE_TEST_SUITE_P(
    App, RunToDescriptor,
    ::testing::Values(
        DescriptorCase{"standard_output_appending", "echo log > log\nP run a.xml in.csv -o /dev/stdout >> log", "log",
                       "log\n" + kEncrypted},
        DescriptorCase{"standard_output_between_other_lines",
                       "{ echo before; P run a.xml in.csv -o /dev/stdout; echo after; } > log", "log",
                       "before\n" + kEncrypted + "after\n"},
        DescriptorCase{"standard_error_appending", "echo log > log\nP run a.xml in.csv -o /dev/stderr 2>> log", "log",
                       "log\n" + kEncrypted},
        DescriptorCase{"dev_fd", "echo log > log\nP run a.xml in.csv -o /dev/fd/3 3>> log", "log", "log\n" + kEncrypted},
        DescriptorCase{"proc_self_fd", "echo log > log\n{ echo before >&3; P run a.xml in.csv -o /proc/self/fd/3; } 3>> log",
                       "log", "log\nbefore\n" + kEncrypted},
        DescriptorCase{"own_link_to_standard_output", "ln -s /dev/stdout out.csv\necho log > log\n"
                                                      "P run a.xml in.csv -o out.csv >> log && test -L out.csv",
                       "log", "log\n" + kEncrypted}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.label); });

// Refusals of a run or a command through the shell: the status, the one
// message, nothing on standard output, every file as it was.
struct ShellRefusal {
    const char* label;
    const char* setup; // shell lines before the files are looked at
    const char* script;
    const char* message;
};
void PrintTo(const ShellRefusal& c, std::ostream* os) { *os << c.label; }

// Instantiated twice: for outputs that are also inputs or the key file, and for output that never
// arrived. Both expect status 2 and exactly one line on standard error.
class Refused : public ::testing::TestWithParam<ShellRefusal> {};

TEST_P(Refused, WithItsMessageAndNothingChanged) {
    const ShellRefusal& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}, {"n.csv", "n\nage\n"}});
    // An empty setup leaves only the definition of P, which ends with 0. The snapshot follows the
    // setup, so hard links made there belong to the expected state.
    ASSERT_EQ(shell(p, QString::fromUtf8(t.setup)).exitCode, 0);
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    // The scripts redirect into an input with ">>" and not ">": the shell opens the file before
    // the program starts, and ">" would already have emptied it.
    const Result r = shell(p, QString::fromUtf8(t.script));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, QByteArray(t.message) + "\n");
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
}

// The same file (device and inode) whatever its names.
INSTANTIATE_TEST_SUITE_P(
    OutputIsAnInput, Refused,
    ::testing::Values(
        ShellRefusal{"standard_input_as_output_file", "", "P run a.xml - -o in.csv < in.csv",
                     "pelorium run: in.csv: the output would overwrite an input"},
        ShellRefusal{"dev_stdin", "", "P run a.xml - -o /dev/stdin < in.csv",
                     "pelorium run: /dev/stdin: the output would overwrite an input"},
        ShellRefusal{"hard_link_to_the_input", "ln in.csv other.csv", "P run a.xml in.csv -o other.csv",
                     "pelorium run: other.csv: the output would overwrite an input"},
        ShellRefusal{"standard_output_appending_to_the_input", "", "P run a.xml in.csv >> in.csv",
                     "pelorium run: standard output: the output would overwrite an input"},
        ShellRefusal{"names_through_a_descriptor", "", "P run a.xml in.csv --names n.csv -o /dev/fd/3 3>> n.csv",
                     "pelorium run: /dev/fd/3: the output would overwrite an input"},
        ShellRefusal{"hard_link_to_the_key_file", "ln k.pelorium_key other.key", "P run a.xml in.csv -o other.key",
                     "pelorium run: other.key: the output would overwrite the action's key file"}),
    [](const ::testing::TestParamInfo<ShellRefusal>& info) { return std::string(info.param.label); });

// Every command's last flush: what never arrived is no success.
INSTANTIATE_TEST_SUITE_P(
    OutputLost, Refused,
    ::testing::Values(
        ShellRefusal{"info_full", "", "P info > /dev/full",
                     "pelorium info: standard output: cannot write: No space left on device"},
        ShellRefusal{"info_closed", "", "P info >&-", "pelorium info: standard output: cannot write: Bad file descriptor"},
        ShellRefusal{"help_full", "", "P --help > /dev/full",
                     "pelorium: standard output: cannot write: No space left on device"},
        ShellRefusal{"version_full", "", "P --version > /dev/full",
                     "pelorium: standard output: cannot write: No space left on device"},
        ShellRefusal{"run_help_full", "", "P run --help > /dev/full",
                     "pelorium run: standard output: cannot write: No space left on device"},
        ShellRefusal{"new_version_full", "", "P new --version > /dev/full",
                     "pelorium new: standard output: cannot write: No space left on device"},
        ShellRefusal{"run_to_dev_stdout_closed", "", "P run a.xml in.csv -o /dev/stdout >&-",
                     "pelorium run: /dev/stdout: cannot write: Bad file descriptor"},
        ShellRefusal{"run_to_a_closed_descriptor", "", "P run a.xml in.csv -o /dev/fd/7 7>&-",
                     "pelorium run: /dev/fd/7: cannot write: Bad file descriptor"}),
    [](const ::testing::TestParamInfo<ShellRefusal>& info) { return std::string(info.param.label); });

// --- A signal during the final sync -----------------------------------------------

struct SyncSignalCase {
    const char* label;
    // True asks for a temporary file with a name, through PELORIUM_TEST_NO_TMPFILE. Unlike an
    // anonymous one it does not disappear by itself, so the program has to remove it when it is
    // interrupted.
    bool namedTemporary;
    int signal;
    int exitCode;
};
void PrintTo(const SyncSignalCase& c, std::ostream* os) { *os << c.label; }

class RunSignalInSync : public ::testing::TestWithParam<SyncSignalCase> {};

TEST_P(RunSignalInSync, LeavesTheOldOutput) {
    const SyncSignalCase& t = GetParam();
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}, {"out.csv", "old output\n"}});
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    // The preloaded library raises the signal inside fdatasync; it is no
    // sanitizer's runtime and comes first.
    QStringList env{QStringLiteral("LD_PRELOAD=") + QStringLiteral(SYNC_FAULTS),
                    QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS") +
                        QStringLiteral(":verify_asan_link_order=0")};
    if (t.namedTemporary) env << QStringLiteral("PELORIUM_TEST_NO_TMPFILE=1");
    const QStringList args{"run", "a.xml", "in.csv", "-o", "out.csv"};
    // Signal 0 stands for a run without interruption. It shows that the preloaded library does no
    // harm by itself, and that a named temporary file ends up as out.csv with nothing left beside
    // it.
    if (t.signal) {
        // At this moment the table is written but has not replaced the old file, so the signal
        // still counts as an interruption and out.csv must keep its old content.
        const Result r = p.run(args, {}, env << QStringLiteral("PELORIUM_TEST_SIGNAL_IN_SYNC=%1").arg(t.signal));
        EXPECT_EQ(r.exitCode, t.exitCode) << r.err.toStdString();
        EXPECT_EQ(r.err, QByteArray("pelorium run: interrupted by ") + (t.signal == SIGINT ? "SIGINT\n" : "SIGTERM\n"));
        EXPECT_EQ(folderSnapshot(p.dir.path()), before);
    } else {
        const Result r = p.run(args, {}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(p.read("out.csv"), kEncrypted);
        EXPECT_TRUE(temporaryFiles(p).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(App, RunSignalInSync,
                         ::testing::Values(SyncSignalCase{"anonymous_temporary_sigint", false, SIGINT, 130},
                                           SyncSignalCase{"anonymous_temporary_sigterm", false, SIGTERM, 143},
                                           SyncSignalCase{"named_temporary_sigint", true, SIGINT, 130},
                                           SyncSignalCase{"named_temporary_sigterm", true, SIGTERM, 143},
                                           SyncSignalCase{"named_temporary_no_signal", true, 0, 0}),
                         [](const ::testing::TestParamInfo<SyncSignalCase>& info) { return std::string(info.param.label); });

// --- A signal once the file is in place ------------------------------------------

struct RenameSignalCase {
    const char* label;
    QStringList args;
    const char* file;    // the file the command writes
    bool existing;       // replaced, or new
    QByteArray written;  // how the new one starts
};
void PrintTo(const RenameSignalCase& c, std::ostream* os) { *os << c.label; }

class SignalAroundRename : public ::testing::TestWithParam<RenameSignalCase> {};

// After the rename the new file is in place: the command finishes and exits
// 0, as run -o does. During the final sync the old file stays and the status
// is 128 + the signal. key new and new used to end with 143 with the file
// replaced.
TEST_P(SignalAroundRename, AfterItTheCommandSucceedsBeforeItTheOldFileStays) {
    const RenameSignalCase& t = GetParam();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        // A new folder for each signal: the second run below leaves its file behind, and a command
        // without --force would then meet an existing target in the next round.
        Pelorium p;
        prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
        if (t.existing) p.write(t.file, "old content\n");
        const QStringList env{QStringLiteral("LD_PRELOAD=") + QStringLiteral(SYNC_FAULTS),
                              QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS") +
                                  QStringLiteral(":verify_asan_link_order=0")};
        const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
        // The sum makes a new list and leaves env alone, so the variable for the sync does not
        // reach the second run. With "<<" on env both signals would be asked for there.
        Result r = p.run(t.args, {}, env + QStringList{QStringLiteral("PELORIUM_TEST_SIGNAL_IN_SYNC=%1").arg(sig)});
        EXPECT_EQ(r.exitCode, 128 + sig) << r.err.toStdString();
        // This also prepares the second run, which needs the folder exactly as it was before the
        // first.
        EXPECT_EQ(folderSnapshot(p.dir.path()), before);
        r = p.run(t.args, {}, env + QStringList{QStringLiteral("PELORIUM_TEST_SIGNAL_AFTER_RENAME=%1").arg(sig)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Status 0 together with a message about an interruption would contradict itself, so the
        // late signal must not be mentioned either.
        EXPECT_FALSE(r.err.contains("interrupted")) << r.err.toStdString();
        const QByteArray now = p.read(t.file);
        EXPECT_TRUE(now.startsWith(t.written) && now != "old content\n") << now.left(80).toStdString();
        EXPECT_TRUE(temporaryFiles(p).isEmpty());
    }
}

// Commands of the key, new and run kind each replace an old file here. For key new and new this
// takes --force; run replaces an existing output without it.
INSTANTIATE_TEST_SUITE_P(
    App, SignalAroundRename,
    ::testing::Values(
        RenameSignalCase{"key_new_force", {"key", "new", "-o", "k2", "--force"}, "k2", true, ""},
        RenameSignalCase{"key_new", {"key", "new", "--siv", "-o", "k2"}, "k2", false, ""},
        RenameSignalCase{"new_force", {"new", "b.xml", "--force", "--key-file", "k.pelorium_key", "--column", "name"},
                         "b.xml", true, "<Encrypt "},
        RenameSignalCase{"new", {"new", "b.xml", "--key-file", "k.pelorium_key", "--column", "name"}, "b.xml", false,
                         "<Encrypt "},
        RenameSignalCase{"run_output", {"run", "a.xml", "in.csv", "-o", "out.csv"}, "out.csv", true, kEncrypted}),
    [](const ::testing::TestParamInfo<RenameSignalCase>& info) { return std::string(info.param.label); });

// --- Action and key files that are FIFOs without a writer -------------------------

namespace {

// Until a thread of the process waits in open(2) for a FIFO's writer.
bool waitForFifoOpen(qint64 pid) {
    QElapsedTimer clock;
    clock.start();
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    while (clock.elapsed() < 30000) {
        // Each thread is looked at, as the file need not be opened by the main one.
        // wait_for_partner is the kernel function in which an open of a FIFO sleeps until the
        // other end is opened. A signal sent before that point would not test the interrupted
        // wait.
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
            if (wchan.open(QIODevice::ReadOnly) && wchan.readAll() == "wait_for_partner") return true;
        }
        QThread::msleep(10);
    }
    return false;
}

} // namespace

struct FifoCase {
    const char* label;
    bool keyFile; // else the action file
    int signal;
    int exitCode;
    const char* message;
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.label; }

class RunFifoWithoutWriter : public ::testing::TestWithParam<FifoCase> {};

TEST_P(RunFifoWithoutWriter, ASignalEndsTheWait) {
    const FifoCase& t = GetParam();
    Pelorium p;
    // e.xml is a regular action whose key file is the FIFO. In the other cases a.xml is the FIFO,
    // and the run stops there before it knows of any key file.
    prepare(p, {{"e.xml", "<Encrypt version='2.51' fileNameKey='k.fifo'><column name='name'/></Encrypt>\n"},
                {"in.csv", kTable}, {"out.csv", "old output\n"}});
    const QString fifo = p.path(t.keyFile ? "k.fifo" : "a.xml");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());

    QProcess run;
    run.setWorkingDirectory(p.dir.path());
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("PELORIUM_WRAPPER"));
    command << QStringLiteral(PELORIUM_PROGRAM) << "run" << "--plugin" << QStringLiteral(PELORIUM_PLUGIN)
            << (t.keyFile ? "e.xml" : "a.xml") << "in.csv" << "-o" << "out.csv";
    run.start(command.takeFirst(), command);
    ASSERT_TRUE(run.waitForStarted());
    // An EXPECT, so that the signal is still sent if the wait was not seen, and the process does
    // not linger.
    EXPECT_TRUE(waitForFifoOpen(run.processId()));
    ::kill(static_cast<pid_t>(run.processId()), t.signal);
    // An open that is simply restarted after the signal would wait on, as no writer ever comes.
    // The process is then killed, and the checks below are skipped because they would only
    // describe that kill.
    if (!run.waitForFinished(15000)) {
        ADD_FAILURE() << "the signal did not end the run";
        run.kill();
        run.waitForFinished();
        return;
    }
    // The program has to leave by its own exit with its message. Dying from the signal's default
    // action would be a CrashExit.
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), t.exitCode);
    EXPECT_EQ(run.readAllStandardError(), QByteArray(t.message) + "\n");
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    App, RunFifoWithoutWriter,
    ::testing::Values(FifoCase{"action_file_sigterm", false, SIGTERM, 143, "pelorium run: interrupted by SIGTERM"},
                      FifoCase{"action_file_sighup", false, SIGHUP, 129, "pelorium run: interrupted by SIGHUP"},
                      FifoCase{"key_file_sigterm", true, SIGTERM, 143, "pelorium run: interrupted by SIGTERM"},
                      FifoCase{"key_file_sighup", true, SIGHUP, 129, "pelorium run: interrupted by SIGHUP"},
                      FifoCase{"key_file_sigint", true, SIGINT, 130, "pelorium run: interrupted by SIGINT"}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.label); });

// A key file that is a pipe or a FIFO with a writer is read as ever.
TEST(RunKeyFromAPipe, IsReadAsARegularKeyFile) {
    Pelorium p;
    prepare(p, {{"e.xml", "<Encrypt version='2.51' fileNameKey='/dev/fd/7'><column name='name'/></Encrypt>\n"},
                {"f.xml", "<Encrypt version='2.51' fileNameKey='k.fifo'><column name='name'/></Encrypt>\n"},
                {"in.csv", kTable}});
    // The octal escapes are the bytes of kKey: 023 is 0x13, 064 is 0x34, and so on to 361, 0xF1.
    // "7<&0" copies the pipe to descriptor 7, the one e.xml names through /dev/fd/7.
    Result r = shell(p, "printf '\\023\\064\\127\\171\\233\\274\\337\\361' | P run e.xml in.csv 7<&0");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kEncrypted);
    // The writer runs in the background because opening a FIFO for writing waits for a reader. In
    // the foreground the script would never reach P.
    r = shell(p, "mkfifo k.fifo\nprintf '\\023\\064\\127\\171\\233\\274\\337\\361' > k.fifo &\nP run f.xml in.csv");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kEncrypted);
    // A job's look at the key (--key-checks, before its parts) does not take
    // the key its one part will read.
    r = shell(p, "rm k.fifo; mkfifo k.fifo\nprintf '\\023\\064\\127\\171\\233\\274\\337\\361' > k.fifo &\n"
                 "P run f.xml in.csv --key-checks && P run f.xml in.csv");
    // The writer delivers the eight bytes once. Had the first command consumed them, the second
    // would find no writer and wait. "&&" also requires the check itself to succeed.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "-\n" + kEncrypted);
    // Two bytes arrive and the pipe ends, so the key is read but is neither 8 nor 24 bytes long.
    // The status is 1 here, not the 2 of the refusals above.
    r = shell(p, "printf '\\023\\064' | P run e.xml in.csv 7<&0");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR Encryption: cannot read key file '/dev/fd/7'\n"
                     "pelorium run: the key file '/dev/fd/7': 2 bytes; a key file holds 8 or 24; make one with "
                     "`pelorium key new -o FILE`\n");
}

// --- Odd numbers, folders and tables ----------------------------------------------

TEST(RunFirstNumbers, BeyondAnyTableAreRefused) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    for (const char* option : {"--first-line", "--first-row"}) {
        SCOPED_TRACE(option);
        // This is the largest signed 64-bit number. It can still be read as a number, but counting
        // on from it would overflow, so a check of the range has to refuse it.
        expectRefused(p, {"run", "a.xml", "in.csv", option, "9223372036854775807"}, 2,
                      QStringLiteral("%1 '9223372036854775807': a whole number from ").arg(QLatin1String(option)));
        // One more than the limit of eighteen nines, so the two values test the far end and the
        // exact edge.
        expectRefused(p, {"run", "a.xml", "in.csv", option, "1000000000000000000"}, 2,
                      QStringLiteral("to 999999999999999999"));
    }
    // The limit itself is accepted. The option does not change the table, so the output equals
    // that of a plain run.
    const Result r = p.run({"run", "a.xml", "in.csv", "--first-line", "999999999999999999"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kEncrypted);
}

// A file the user may write in a folder they may not: the folder is what
// cannot take the temporary file.
TEST(ReadOnlyFolder, SaysTheFolderCannotTakeTheTemporaryFile) {
    Pelorium p;
    prepare(p, {{"k.pelorium_key", kKey}, {"a.xml", kEncrypt}, {"in.csv", kTable}});
    ASSERT_TRUE(QDir(p.dir.path()).mkdir("ro"));
    p.write("ro/out.csv", "old\n");
    p.write("ro/a.xml", "old\n");
    QStringList env;
    // Mode 0555 does not stop root from creating files, so under root the refusal would not occur.
    // The program then has to run as another user.
    if (::geteuid() == 0) {
        // Root writes everywhere: the program runs as nobody, who owns the files.
        QString why = otheruser::unavailable();
        if (why.isEmpty()) why = otheruser::cannotRun(QStringLiteral(PELORIUM_PROGRAM));
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv"), otheruser::searchPath()).isEmpty())
            GTEST_SKIP() << "setpriv is not installed";
        // The other user must be able to enter the test's folder and reach the files in it.
        setMode(p.dir.path(), 0755);
        const passwd* pw = ::getpwnam("nobody");
        // With the files owned by nobody, their own permissions cannot be the reason for the
        // refusal; only the folder's remain.
        for (const char* file : {"ro/out.csv", "ro/a.xml"})
            ASSERT_EQ(::chown(QFile::encodeName(p.path(file)).constData(), pw->pw_uid, pw->pw_gid), 0);
        env << "PELORIUM_WRAPPER=setpriv --reuid=nobody --regid=nogroup --clear-groups";
    }
    // Last of the preparations, as the two files have to be created in the folder while it can
    // still be written.
    setMode(p.path("ro"), 0555);
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    Result r = p.run({"run", "a.xml", "in.csv", "-o", "ro/out.csv"}, {}, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "pelorium run: ro/out.csv: cannot write: no temporary file can be made in the folder ro: "
                     "Permission denied\n");
    r = p.run({"new", "ro/a.xml", "--force", "--key-file", "k", "--column", "a"}, {}, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("ro/a.xml: cannot write: no temporary file can be made in the folder ro: "))
        << r.err.toStdString();
    EXPECT_EQ(folderSnapshot(p.dir.path()), before);
    // Files in a folder without write permission cannot be deleted by an ordinary user, so the
    // mode is restored for the clean-up. Only EXPECT checks stand in between, so this line is
    // reached even after one of them fails.
    setMode(p.path("ro"), 0755);
}

// The table whose columns edit offers is read as run reads it: compressed,
// with a byte-order mark, with another delimiter.
TEST(EditInput, IsReadAsRunReadsIt) {
    Pelorium p;
    // The three octal escapes are the UTF-8 byte-order mark. The second file keeps 20 bytes:
    // gzip's header of 10 is complete, so the file is recognized as compressed, and the damage
    // shows only in the data.
    ASSERT_EQ(shell(p, "printf '\\357\\273\\277id;name\\n1;x\\n' | gzip > t.csv.gz\n"
                       "head -c 20 t.csv.gz > cut.csv.gz").exitCode,
              0);
    // --screenshot lets edit end by itself after writing shot-1.png, so the window can be tested
    // without anyone to close it.
    Result r = p.run({"edit", "new.xml", "--input", "t.csv.gz", "-d", ";", "--screenshot", "shot"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(p.path("shot-1.png")));
    r = p.run({"edit", "new.xml", "--input", "cut.csv.gz", "--screenshot", "shot"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith("pelorium edit: cut.csv.gz: damaged compressed data")) << r.err.toStdString();
    // Covers both runs: neither the successful one nor the refused one may save the action.
    EXPECT_FALSE(QFileInfo::exists(p.path("new.xml")));
}

// A FIFO as the table is refused before it is opened, with the preview's
// words: opening it waited for a writer before the window appeared.
TEST(EditInput, AFifoIsRefusedBeforeItIsOpened) {
    Pelorium p;
    ASSERT_EQ(::mkfifo(QFile::encodeName(p.path("t.csv")).constData(), 0600), 0);
    QProcess edit;
    edit.setWorkingDirectory(p.dir.path());
    edit.start(QStringLiteral(PELORIUM_PROGRAM), {"edit", "--plugin", PELORIUM_PLUGIN, "new.xml", "--input", "t.csv",
                                                  "--screenshot", "shot"});
    ASSERT_TRUE(edit.waitForStarted());
    // With no writer, an edit that opened the FIFO would never end. The deadline turns that into a
    // failed test, and the process is killed first so that it does not stay behind.
    if (!edit.waitForFinished(30000)) {
        edit.kill();
        edit.waitForFinished();
        FAIL() << "edit waits on the FIFO";
    }
    EXPECT_EQ(edit.exitCode(), 2);
    EXPECT_EQ(edit.readAllStandardError(), "pelorium edit: t.csv: not a regular file: the preview reads files only\n");
    EXPECT_EQ(folderSnapshot(p.dir.path()).keys(), QStringList{"t.csv"}); // nothing written
}

} // namespace
