#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "../FileLimit.h"
#include "../OtherUser.h"
#include "contract/KeyFile.h"

namespace {

contract::SecretBytes secret(const QByteArray& bytes) {
    return contract::SecretBytes(bytes.constData(), bytes.size());
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

const QByteArray kKey8("\x01\x00\xff\x7f\x80\x10\x20\x00", 8);
const QByteArray kKey24 = QByteArray("\x00\x11\x22\x33\x44\x55\x66\x77", 8).repeated(3);

} // namespace

TEST(KeyFile, NewFileHoldsExactlyTheBytesForItsOwnerOnly) {
    for (const QByteArray& key : {kKey8, kKey24}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("new.pelorium_key");
        ASSERT_EQ(writeKeyFile(path, secret(key)), KeyFileResult::Written);
        EXPECT_EQ(readAll(path), key);
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(entries(dir.path()), QStringList{"new.pelorium_key"});
    }
}

TEST(KeyFile, ReplacesAnOlderFileAndTightensItsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("k.pelorium_key");
    writeRaw(path, QByteArray(40, 'o'), 0644);
    ASSERT_EQ(writeKeyFile(path, secret(kKey8)), KeyFileResult::Written);
    EXPECT_EQ(readAll(path), kKey8);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(entries(dir.path()), QStringList{"k.pelorium_key"});
}

TEST(KeyFile, ALinkKeepsPointingAtTheReplacedFile) {
    QTemporaryDir dir;
    const QString real = dir.filePath("real.pelorium_key");
    const QString link = dir.filePath("link.pelorium_key");
    writeRaw(real, "old", 0600);
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_EQ(writeKeyFile(link, secret(kKey8)), KeyFileResult::Written);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real), kKey8);
}

TEST(KeyFile, NamesThatCannotBeOpenedLeaveEverythingAsItWas) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    writeRaw(dir.filePath("folder/inside"), "keep", 0600);
    const QStringList before = entries(dir.path());

    for (const QString& name : {dir.filePath("missing/k.pelorium_key"), dir.filePath("folder"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(writeKeyFile(name, secret(kKey8)), KeyFileResult::CannotOpen);
        EXPECT_EQ(entries(dir.path()), before);
    }
    EXPECT_EQ(readAll(dir.filePath("folder/inside")), "keep");
}

TEST(KeyFile, AFailedWriteKeepsTheOldKeyAndLeavesNoTemporaryFile) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.pelorium_key");
    const QByteArray oldKey("\x09\x08\x07\x06\x05\x04\x03\x02", 8);
    writeRaw(existing, oldKey, 0600);
    const QString fresh = dir.filePath("fresh.pelorium_key");

    {
        // Files may grow to 4 bytes only: the 8-byte key cannot be completed.
        FileSizeLimit limit(4);
        EXPECT_EQ(writeKeyFile(existing, secret(kKey8)), KeyFileResult::CannotWrite);
        EXPECT_EQ(writeKeyFile(fresh, secret(kKey8)), KeyFileResult::CannotWrite);
    }
    EXPECT_EQ(readAll(existing), oldKey);
    EXPECT_EQ(entries(dir.path()), QStringList{"old.pelorium_key"});
}

// In a sticky folder that everyone may write to, a link of another user is
// never followed (whatever fs.protected_symlinks says); one's own still is.
TEST(KeyFile, AnotherUsersLinkInASharedFolderIsRefused) {
    const QString why = otheruser::unavailable();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0); // nobody gets to shared/
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(otheruser::sharedFolder(shared));
    const QString victim = dir.filePath("victim");
    writeRaw(victim, "precious", 0644);
    ASSERT_TRUE(otheruser::link(victim, shared + "/theirs.pelorium_key"));
    ASSERT_TRUE(otheruser::link(dir.filePath("made"), shared + "/dangling.pelorium_key"));

    for (const char* name : {"theirs.pelorium_key", "dangling.pelorium_key"}) {
        SCOPED_TRACE(name);
        QString reason;
        EXPECT_EQ(writeKeyFile(shared + "/" + name, secret(kKey8), &reason), KeyFileResult::CannotOpen);
        EXPECT_EQ(reason, QStringLiteral("refusing to follow a symbolic link owned by another user in a shared folder"));
    }
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("made")));
    EXPECT_EQ(entries(shared), (QStringList{"dangling.pelorium_key", "theirs.pelorium_key"}));

    ASSERT_TRUE(QFile::link(victim, shared + "/mine.pelorium_key"));
    ASSERT_EQ(writeKeyFile(shared + "/mine.pelorium_key", secret(kKey8)), KeyFileResult::Written);
    EXPECT_EQ(readAll(victim), kKey8);
    EXPECT_EQ(modeOf(victim), mode_t(0600));
    EXPECT_TRUE(QFileInfo(shared + "/mine.pelorium_key").isSymLink());
}
