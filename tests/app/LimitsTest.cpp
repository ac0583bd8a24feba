// pelorium run under limits, each in a child process with the limit set by
// the shell: a record without a line end is refused once it is longer than
// any reader holds; threads the system will not start make the run use fewer;
// the default thread count fits in the address space that one thread needs;
// an allocation that fails ends the run with "out of memory" and nothing
// written. Address-space limits mean nothing under AddressSanitizer (its
// shadow memory alone exceeds them) or valgrind: those tests skip there.
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../OtherUser.h"
#include "Pelorium.h"

namespace {

const QByteArray kEncrypt =
    "<Encrypt version='2.51' fileNameKey='k.pelorium_key' extractPrefix='1'><column name='name'/></Encrypt>\n";

QByteArray table(int rows) {
    QByteArray t = "id,name,note\n";
    for (int i = 0; i < rows; ++i) t += QByteArray::number(i) + ",name " + QByteArray::number(i) + ",n\n";
    return t;
}

// Why an address-space limit cannot be tested here; empty when it can.
QString addressLimitsUnavailable() {
#if defined(__SANITIZE_ADDRESS__)
    return QStringLiteral("AddressSanitizer's shadow memory exceeds any address-space limit");
#else
    if (!qEnvironmentVariableIsEmpty("PELORIUM_WRAPPER")) return QStringLiteral("the program runs under a wrapper");
    return QString();
#endif
}

// The program with its plug-in, as the shell should run it.
QString program(const QStringList& args) {
    QStringList words{QStringLiteral(PELORIUM_PROGRAM), args.value(0), QStringLiteral("--plugin"),
                      QStringLiteral(PELORIUM_PLUGIN)};
    words << args.mid(1);
    for (QString& w : words) w = QLatin1Char('\'') + w + QLatin1Char('\'');
    return words.join(QLatin1Char(' '));
}

// sh -c script in the test's folder; the script ends with the program.
Result shell(const Pelorium& p, const QString& script) {
    QProcess process;
    process.setWorkingDirectory(p.dir.path());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    return Pelorium::finish(process, QByteArray());
}

// --- A record without a line end -------------------------------------------

struct EndlessCase {
    const char* label;
    const char* head; // printed before the endless bytes
    const char* message;
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.label; }

class RunEndlessRecord : public ::testing::TestWithParam<EndlessCase> {};

// Bytes without a line end come for ever: the run stops once the record is
// longer than 64 MiB, with the rows before it written, in every thread count.
// Before the limit, the record grew until memory ran out.
TEST_P(RunEndlessRecord, IsRefusedOnceLongerThanTheLimit) {
    const EndlessCase& t = GetParam();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    p.write("head.csv", t.head);
    // A bound on memory for the run that does not stop (it would take all).
    const QString limit = addressLimitsUnavailable().isEmpty() ? QStringLiteral("ulimit -v 2000000; ") : QString();
    QByteArray out;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const Result r = shell(p, limit + QStringLiteral("{ cat head.csv; exec cat /dev/zero; } | exec %1")
                                              .arg(program({"run", "a.xml", "-", "--threads", threads})));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: standard input: " + QByteArray(t.message) + "\n");
        if (out.isNull()) out = r.out;
        EXPECT_EQ(r.out, out);
    }
    EXPECT_EQ(csvRecords(out), csvRecords(t.head) > 1 ? csvRecords(t.head) : 0);
}

INSTANTIATE_TEST_SUITE_P(
    App, RunEndlessRecord,
    ::testing::Values(EndlessCase{"header", "", "line 1: a record longer than 64 MiB"},
                      EndlessCase{"after_rows", "id,name,note\n1,a,b\n2,c,d\n", "line 4: a record longer than 64 MiB"},
                      EndlessCase{"in_a_quoted_field", "id,name,note\n1,a,b\n2,\"c\nd", "line 3: a record longer than 64 MiB"}),
    [](const ::testing::TestParamInfo<EndlessCase>& info) { return std::string(info.param.label); });

// A record of a file, long but with a line end: the same limit, the line
// where it starts, the rows before it.
TEST(RunLongRecord, IsRefusedWhereItStarts) {
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    p.write("in.csv", table(3) + "3,\"" + QByteArray(65 << 20, 'x') + "\",z\n4,e,f\n");
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const Result r = p.run({"run", "a.xml", "in.csv", "--threads", threads});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: in.csv: line 5: a record longer than 64 MiB\n");
        EXPECT_EQ(csvRecords(r.out), 4);
    }
}

// --- Threads and memory ------------------------------------------------------

// A user id with no process of its own, so that a limit on the user's
// processes counts this run's threads alone; empty when none can be had.
QString freshUser() {
    if (::geteuid() != 0) return QString();
    for (uid_t uid = 2000000000u + static_cast<uid_t>(::getpid() % 100000);; uid += 100000)
        if (!::getpwuid(uid)) return QString::number(uid);
}

// Threads the system will not start: the run uses those it can get (down to
// the one it has), says so once, and writes what one thread writes. TBB
// used to end the process when a thread it counted on could not start.
TEST(RunUnderLimits, FewerThreadsWhenNoMoreCanStart) {
    const QString uid = freshUser();
    if (uid.isEmpty()) GTEST_SKIP() << "acting as another user needs root";
    const QString why = otheruser::cannotRun(QStringLiteral(PELORIUM_PROGRAM));
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    p.write("in.csv", table(50000));
    ASSERT_EQ(::chmod(QFile::encodeName(p.dir.path()).constData(), 0755), 0);
    const Result one = p.run({"run", "a.xml", "in.csv", "--threads", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    struct Case {
        const char* processes; // of the user: this run's threads
        QStringList options;
        const char* said;
    };
    for (const Case& c : {Case{"3", {"--threads", "8"}, "pelorium run: only 3 of 8 threads could be started; the run goes on with 3\n"},
                          // The progress line needs a thread too: without one it is left out.
                          Case{"1", {"--threads", "8", "--progress"},
                               "pelorium run: only 1 of 8 threads could be started; the run goes on with 1\n"},
                          // One thread asked for: its helpers are not missed aloud.
                          Case{"1", {"--threads", "1", "--progress"}, ""}}) {
        SCOPED_TRACE(c.options.join(' ').toStdString() + ", processes " + c.processes);
        // LeakSanitizer, where it runs, needs a thread of its own at the end.
        const Result r = shell(p, QStringLiteral("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                                 "exec setpriv --reuid=%1 --regid=%1 --clear-groups prlimit --nproc=%2 %3")
                                      .arg(uid, QLatin1String(c.processes),
                                           program(QStringList{"run", "a.xml", "in.csv"} << c.options)));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QByteArray(c.said));
        EXPECT_TRUE(r.out == one.out);
    }
}

// Each thread takes little memory of its own: under the address-space limit
// of the report (400 MB), sixteen threads run where one thread runs. Each
// thread used to reserve a malloc arena of 64 MiB.
TEST(RunUnderLimits, ManyThreadsFitWhereOneFits) {
    const QString why = addressLimitsUnavailable();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    p.write("in.csv", table(200000));
    const Result one = shell(p, QStringLiteral("ulimit -v 409600; exec %1").arg(program({"run", "a.xml", "in.csv", "--threads", "1"})));
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    const Result many = shell(p, QStringLiteral("ulimit -v 409600; exec %1").arg(program({"run", "a.xml", "in.csv", "--threads", "16"})));
    EXPECT_EQ(many.exitCode, 0) << many.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A(pelorium run: only \\d+ of 16 threads could be started; "
                                                  "the run goes on with \\d+\n)?\\z"))
                    .match(QString::fromUtf8(many.err))
                    .hasMatch())
        << many.err.toStdString();
    EXPECT_TRUE(many.out == one.out);
}

// An allocation that fails: exit status 2, "out of memory", the old output
// as it was and no temporary file. It used to abort (std::bad_alloc).
TEST(RunUnderLimits, OutOfMemoryIsAnErrorWithNothingWritten) {
    const QString why = addressLimitsUnavailable();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    Pelorium p;
    p.writeKey();
    p.write("a.xml", kEncrypt);
    p.write("small.csv", table(10));
    // A value of 60 MiB: its cells, its encryption and its Base64 text need
    // far more than the limit leaves.
    p.write("in.csv", table(10) + "10," + QByteArray(60 << 20, 'v') + ",n\n");
    p.write("out.csv", "old content\n");
    const QString limit = QStringLiteral("ulimit -v 409600; exec %1");
    const Result small = shell(p, limit.arg(program({"run", "a.xml", "small.csv"})));
    ASSERT_EQ(small.exitCode, 0) << small.err.toStdString();
    const QMap<QString, QByteArray> before = folderSnapshot(p.dir.path());
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const Result r = shell(p, limit.arg(program({"run", "a.xml", "in.csv", "-o", "out.csv", "--threads", threads})));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "pelorium run: out of memory\n");
        EXPECT_TRUE(folderSnapshot(p.dir.path()) == before) << "the old output or a temporary file changed";
    }
}

// --- Very wide tables ---------------------------------------------------------

// A header of `columns` columns c0, c1, ... and one row of v0, v1, ...; an
// action on every `step`-th of them.
void writeWide(const Pelorium& p, int columns, int step) {
    QByteArray header, row, action = "<Encrypt version='2.51' fileNameKey='k.pelorium_key'>\n";
    for (int i = 0; i < columns; ++i) {
        const QByteArray n = QByteArray::number(i);
        header += (i ? ",c" : "c") + n;
        row += (i ? ",v" : "v") + n;
        if (i % step == 0) action += "<column name='c" + n + "'/>\n";
    }
    p.write("wide.csv", header + "\n" + row + "\n");
    p.write("wide.xml", action + "</Encrypt>\n");
}

// The set-up looked every column of a 100,000-column action up in a
// 1,000,000-column header with list searches, for minutes, and never at the
// signal: SIGTERM went unheard until SIGKILL. Now it is linear, and the run
// ends soon after the signal, with nothing written. The table comes through
// a FIFO that stays open, the signal once the run has its row: the run is in
// its set-up or waits for more, never done before the signal.
TEST(RunWideTable, ASignalEndsTheSetUp) {
    if (!qEnvironmentVariableIsEmpty("PELORIUM_WRAPPER")) GTEST_SKIP() << "the program runs under a wrapper";
    Pelorium p;
    p.writeKey();
    writeWide(p, 1000000, 10);
    const QByteArray fifo = QFile::encodeName(p.path("in.csv"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QProcess run;
    run.setWorkingDirectory(p.dir.path());
    run.start(QStringLiteral(PELORIUM_PROGRAM), {"run", "--plugin", PELORIUM_PLUGIN, "wide.xml", "in.csv", "-o", "out.csv"});
    ASSERT_TRUE(run.waitForStarted());
    int writer = -1;
    for (int i = 0; i < 3000 && writer < 0 && run.state() != QProcess::NotRunning; ++i) {
        writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) ::usleep(10000);
    }
    ASSERT_GE(writer, 0) << run.readAllStandardError().toStdString();
    ::fcntl(writer, F_SETFL, 0);
    const QByteArray table = p.read("wide.csv");
    ASSERT_EQ(::write(writer, table.constData(), static_cast<size_t>(table.size())), table.size());
    // Once the pipe is empty the run has the whole row: its set-up starts.
    int unread = 1;
    for (int i = 0; i < 6000 && unread > 0 && ::ioctl(writer, FIONREAD, &unread) == 0; ++i) ::usleep(10000);
    ASSERT_EQ(unread, 0);
    ::usleep(300000);
    ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
    // Bounded far above the set-up's time under a sanitizer on a busy
    // machine, and far below the minutes it took with list searches.
    const bool ended = run.waitForFinished(180000);
    ::close(writer);
    if (!ended) {
        run.kill();
        run.waitForFinished();
        FAIL() << "the run did not end within three minutes of SIGTERM";
    }
    EXPECT_EQ(run.exitCode(), 128 + SIGTERM) << run.readAllStandardError().toStdString();
    EXPECT_FALSE(QFile::exists(p.path("out.csv")));
}

// What a wide run writes: the action's columns encrypted where they stand,
// the others as they were; a column missing from the table named with the
// one that differs only in case.
TEST(RunWideTable, TheColumnsAreFoundWhereTheyStand) {
    Pelorium p;
    p.writeKey();
    writeWide(p, 100000, 1000);
    const Result r = p.run({"run", "wide.xml", "wide.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> out = r.out.split('\n');
    ASSERT_EQ(out.size(), 3);
    const QList<QByteArray> cells = out[1].split(',');
    ASSERT_EQ(cells.size(), 100000);
    int encrypted = 0;
    for (int i = 0; i < cells.size(); ++i) {
        const bool mine = i % 1000 == 0;
        encrypted += mine ? 1 : 0;
        if (mine ? cells[i] == "v" + QByteArray::number(i) : cells[i] != "v" + QByteArray::number(i))
            ADD_FAILURE() << "column " << i << ": " << cells[i].toStdString();
    }
    EXPECT_EQ(encrypted, 100);
    p.write("missing.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='C99999'/>"
                           "<column name='nope'/></Encrypt>\n");
    const Result missing = p.run({"run", "missing.xml", "wide.csv"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("pelorium run: not in the table: 'C99999' (did you mean 'c99999'?), 'nope'\n"))
        << missing.err.left(400).toStdString();
}

} // namespace
