// Keys that leave no copies and no traces: a run that holds a key writes no
// core file and cannot be read by another process of its user; the key is
// read once, before the table, so a key file replaced later is not used; a
// key's text given where a file name goes is neither echoed nor stored.
#include <QElapsedTimer>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../OtherUser.h"
#include "Pelorium.h"

namespace {

const QByteArray kKey = QByteArray::fromHex("133457799BBCDFF1");
const QByteArray kOtherKey = QByteArray::fromHex("0123456789ABCDEF");
const QByteArray kTable = "name,age\nabc,1\ndef,2\n";
const QByteArray kEncrypted = "name,age\nXBOp1fsopLY=,1\n0mRxRe+/dg8=,2\n";
// The demo key's text, and an AES-SIV key's (bytes 00 01 .. 3F).
const char kKeyText[] = "EzRXeZu83/E=";
const char kSivKeyText[] =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";

void writeAll(int fd, const QByteArray& bytes) {
    ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
}

// `pelorium run` of e.xml over the FIFO table.fifo, as `nobody` when the
// test runs as root (so that what only root may read shows).
void startRun(const Pelorium& p, QProcess& run, bool asNobody) {
    run.setWorkingDirectory(p.dir.path());
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("PELORIUM_WRAPPER"));
    command << QStringLiteral(PELORIUM_PROGRAM) << "run" << "--plugin" << QStringLiteral(PELORIUM_PLUGIN) << "e.xml"
            << "table.fifo";
    if (asNobody)
        command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command;
    run.start(command.takeFirst(), command);
    ASSERT_TRUE(run.waitForStarted());
}

// What /proc says of a process: its core file limit, and the owner of its
// entries (root for a process that is not dumpable).
QByteArray coreLimit(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) return "<unreadable>";
    for (const QByteArray& line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size")) return line.simplified();
    return "<none>";
}

uid_t ownerOfEntries(qint64 pid) {
    struct stat st {};
    return ::stat(QFile::encodeName(QStringLiteral("/proc/%1/environ").arg(pid)).constData(), &st) == 0 ? st.st_uid
                                                                                                          : 12345;
}

class KeyedRun : public ::testing::Test {
protected:
    void SetUp() override {
        p.write("k.pelorium_key", kKey);
        p.write("e.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n");
        ASSERT_EQ(::mkfifo(QFile::encodeName(p.path("table.fifo")).constData(), 0666), 0);
    }
    Pelorium p;
};

// While it holds a key the run writes no core file, and its memory is not
// open to another process of its user (nor /proc's views of it).
TEST_F(KeyedRun, HoldingAKeyTheProcessIsNotDumpable) {
    QString why = otheruser::unavailable();
    if (why.isEmpty()) why = otheruser::cannotRun(QStringLiteral(PELORIUM_PROGRAM));
    const bool asNobody = ::geteuid() == 0 && why.isEmpty();
    if (asNobody) {
        ASSERT_EQ(::chmod(QFile::encodeName(p.dir.path()).constData(), 0755), 0);
        for (const char* name : {"k.pelorium_key", "e.xml"})
            ASSERT_EQ(::chmod(QFile::encodeName(p.path(name)).constData(), 0644), 0);
    } else if (::geteuid() == 0) {
        GTEST_SKIP() << "as root, the owner of /proc's entries tells nothing without another user: "
                     << why.toStdString();
    }
    QProcess run;
    startRun(p, run, asNobody);
    const int fd = openWriter(p.path("table.fifo"), run);
    ASSERT_GE(fd, 0) << run.readAllStandardError().toStdString();
    // setpriv runs the program in its own process.
    const qint64 pid = run.processId();
    EXPECT_EQ(coreLimit(pid).split(' ').value(4), "0") << coreLimit(pid).toStdString();
    EXPECT_EQ(ownerOfEntries(pid), 0u);
    writeAll(fd, kTable);
    ::close(fd);
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput(), kEncrypted);
}

// The key read once, before the table: a key file replaced while the run
// waits for its table is not read again, and the table goes out under the
// key the run read (and checked) first.
TEST_F(KeyedRun, AKeyFileReplacedDuringTheRunIsNotUsed) {
    for (const bool withCheck : {false, true}) {
        SCOPED_TRACE(withCheck ? "keyCheck stored" : "no keyCheck");
        p.write("k.pelorium_key", kKey);
        p.write("e.xml", withCheck ? "<Encrypt version='2.51' fileNameKey='k.pelorium_key' keyCheck='948A43'>"
                                     "<column name='name'/></Encrypt>\n"
                                   : "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/>"
                                     "</Encrypt>\n");
        QProcess run;
        startRun(p, run, false);
        const int fd = openWriter(p.path("table.fifo"), run);
        ASSERT_GE(fd, 0) << run.readAllStandardError().toStdString();
        // As `pelorium key new --force` would: a new file renamed into place.
        const Result replaced = p.run({"key", "new", "--force", "-o", "k.pelorium_key"});
        ASSERT_EQ(replaced.exitCode, 0);
        writeAll(fd, kTable);
        ::close(fd);
        ASSERT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        EXPECT_EQ(run.readAllStandardOutput(), kEncrypted);
    }
}

// A key's text given as a file name is refused without being echoed, and
// never stored as a file's name.
TEST(KeyText, GivenAsAFileNameItIsNeitherEchoedNorStored) {
    Pelorium p;
    p.writeKey();
    p.write("in.csv", kTable);
    p.write("e.xml", "<Encrypt version='2.51' fileNameKey='k.pelorium_key'><column name='name'/></Encrypt>\n");
    for (const char* text : {kKeyText, kSivKeyText}) {
        SCOPED_TRACE(text);
        Result r = p.run({"new", "x.xml", "--key-file", text, "--column", "name"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE(r.err.contains(text)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("reads as a key's Base64 text")) << r.err.toStdString();
        EXPECT_FALSE(p.files().contains(QStringLiteral("x.xml")));
        const QList<QStringList> runs{{"run", text, "in.csv"}, {"run", "e.xml", text}, {"run", "e.xml", "in.csv", "--names", text}};
        for (const QStringList& args : runs) {
            r = p.run(args);
            EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
            EXPECT_FALSE(r.err.contains(text)) << r.err.toStdString();
        }
    }
    // A file of such a name that is there is a key file like any other.
    p.write("ASNFZ4mrze8=", kOtherKey);
    const Result r = p.run({"new", "x.xml", "--key-file", "ASNFZ4mrze8=", "--column", "name"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(p.read("x.xml").contains("fileNameKey='ASNFZ4mrze8='"));
}

// A key given on the command line is seen by other users: new says so.
TEST(KeyText, OnTheCommandLineNewSaysOthersCanSeeIt) {
    Pelorium p;
    Result r = p.run({"new", "x.xml", "--key-string", kKeyText, "--column", "name"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("pelorium new: note: other users of this machine can see a key given on the command "
                               "line; --key-string '${NAME}' takes it from the environment instead\n"))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(kKeyText));
    r = p.run({"new", "y.xml", "--key-string", "${PELORIUM_KEY}", "--column", "name"});
    EXPECT_FALSE(r.err.contains("can see a key")) << r.err.toStdString();
}

} // namespace
