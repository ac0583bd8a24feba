// The host's file layer (host/base): the temporary files of a safe write and
// what removes them (commit, discard, a signal, a later write after a
// SIGKILL), where a write goes through links, and compressed streams read
// in any piece sizes, and a table's header read for the column chooser.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../PieceSource.h"
#include "host/base/AtomicFile.h"
#include "host/base/Compression.h"
#include "host/base/FileStreams.h"
#include "host/base/Interrupt.h"
#include "host/base/OutputPlace.h"
#include "host/base/WriteTarget.h"
#include "host/csv/TableColumns.h"

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::string readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll().toStdString();
}

void writeFile(const QString& path, const std::string& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The temporary names in folder.
QStringList temporaries(const QString& folder) {
    QStringList names;
    for (const QString& name : entries(folder))
        if (name.contains(QStringLiteral(".pelorium-"))) names << name;
    return names;
}

std::string readAll(ByteSource& source, size_t piece, bool* failed) {
    std::string out;
    std::vector<char> buffer(piece);
    long n;
    while ((n = source.read(buffer.data(), buffer.size())) > 0) out.append(buffer.data(), static_cast<size_t>(n));
    *failed = n < 0;
    return out;
}

std::string compressed(Compression kind, const std::string& bytes) {
    MemorySink stored;
    std::unique_ptr<ByteSink> sink = compressingSink(kind, &stored);
    EXPECT_TRUE(sink->write(bytes.data(), bytes.size()));
    EXPECT_TRUE(sink->finish());
    return stored.bytes();
}

std::string text(int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i) t += "line " + std::to_string(i * 7919 % 10007) + ",some text\n";
    return t;
}

// --- Safe writes ---------------------------------------------------------------

TEST(AtomicFile, ANamedTemporaryFileExistsOnlyUntilCommitOrDiscard) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QFile::remove(path);
    for (bool commit : {false, true}) {
        AtomicFile file;
        file.setNamedTemporary(true);
        std::string error;
        ASSERT_TRUE(file.open(local(path), FileMode{}, &error)) << error;
        ASSERT_TRUE(file.sink().write("new\n", 4));
        const QStringList during = temporaries(dir.path());
        ASSERT_EQ(during.size(), 1);
        EXPECT_TRUE(during[0].startsWith(QStringLiteral(".out.csv.pelorium-"))) << during[0].toStdString();
        EXPECT_TRUE(during[0].contains(QStringLiteral("-%1-").arg(::getpid()))) << during[0].toStdString();
        if (commit) {
            ASSERT_TRUE(file.commit(&error)) << error;
            EXPECT_EQ(readFile(path), "new\n");
        } else {
            file.discard();
        }
        EXPECT_EQ(entries(dir.path()), commit ? QStringList{"out.csv"} : QStringList());
    }
}

// What a SIGKILL leaves is removed by the next write of the same file, when
// its process is gone; the files of live processes and of other names stay.
// A file that comes while a no-replace write is under way stays, for an
// anonymous and for a named temporary file.
TEST(AtomicFile, NoReplaceKeepsAFileThatCameMeanwhile) {
    for (bool named : {false, true}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("k.pelorium_key");
        AtomicFile file;
        file.setNamedTemporary(named);
        file.setNoReplace(true);
        std::string error;
        ASSERT_TRUE(file.open(local(path), FileMode{}, &error)) << error;
        ASSERT_TRUE(file.sink().write("new", 3));
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("theirs");
        other.close();
        EXPECT_FALSE(file.commit(&error));
        EXPECT_NE(error.find(std::strerror(EEXIST)), std::string::npos) << error;
        // Told as a value, not only in words.
        EXPECT_EQ(file.failedErrno(), EEXIST);
        EXPECT_EQ(readFile(path), "theirs");
        EXPECT_EQ(entries(dir.path()), QStringList{"k.pelorium_key"}) << named;

        AtomicFile fresh;
        fresh.setNamedTemporary(named);
        fresh.setNoReplace(true);
        ASSERT_TRUE(fresh.open(local(dir.filePath("new.key")), FileMode{}, &error)) << error;
        ASSERT_TRUE(fresh.sink().write("new", 3));
        EXPECT_TRUE(fresh.commit(&error)) << error;
        EXPECT_EQ(fresh.failedErrno(), 0);
        EXPECT_EQ(readFile(dir.filePath("new.key")), "new");
    }
}

TEST(AtomicFile, StaleTemporaryFilesOfGoneProcessesAreRemoved) {
    QTemporaryDir dir;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    // The names a process of that pid gave: the prefix, this host, the pid.
    AtomicFile probe;
    probe.setNamedTemporary(true);
    std::string error;
    ASSERT_TRUE(probe.open(local(dir.filePath("out.csv")), FileMode{}, &error)) << error;
    const QString own = temporaries(dir.path()).value(0);
    probe.discard();
    const QString ownPid = QStringLiteral("-%1-").arg(::getpid());
    ASSERT_TRUE(own.contains(ownPid));
    const QString stale = QString(own).replace(ownPid, QStringLiteral("-%1-").arg(gone));
    const QString live = QString(own).replace(ownPid, QStringLiteral("-%1-").arg(::getppid()));
    const QString otherName = QString(stale).replace(QStringLiteral(".out.csv."), QStringLiteral(".other.csv."));
    const QString otherHost = QString(stale).replace(QStringLiteral(".pelorium-"), QStringLiteral(".pelorium-elsewhere"));
    for (const QString& name : {stale, live, otherName, otherHost}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    ASSERT_TRUE(writeFileAtomically(local(dir.filePath("out.csv")), "x", 1, FileMode{}, &error)) << error;
    QStringList expected{live, otherHost, otherName, QStringLiteral("out.csv")};
    QStringList found = entries(dir.path());
    expected.sort();
    found.sort();
    EXPECT_EQ(found, expected);
}

// The child's fate after a signal in the middle of a write through a named
// temporary file: 0 when it went as it should.
int writeThenSignal(const std::string& path, bool stop, int sig) {
    const pid_t child = fork();
    if (child == 0) {
        installInterruptHandlers();
        if (stop) stopOnInterrupt();
        AtomicFile file;
        file.setNamedTemporary(true);
        std::string error;
        if (!file.open(path, FileMode{}, &error) || !file.sink().write("partial", 7)) _exit(3);
        ::raise(sig);
        // Only with stop: the flag is set, the name gone, writes fail.
        const bool ok = interruptRequested() && interruptSignal() == sig && !file.sink().write("more", 4) &&
                        file.sink().error() == kInterruptedReason && !file.commit(&error);
        _exit(ok ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (stop) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return WIFSIGNALED(status) && WTERMSIG(status) == sig ? 0 : 101;
}

TEST(AtomicFile, ASignalRemovesTheTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::to_string(sig) + (stop ? " stop" : " default"));
            QTemporaryDir dir;
            QFile old(dir.filePath("out.csv"));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old\n");
            old.close();
            EXPECT_EQ(writeThenSignal(local(dir.filePath("out.csv")), stop, sig), 0);
            EXPECT_EQ(entries(dir.path()), QStringList{"out.csv"});
            EXPECT_EQ(readFile(dir.filePath("out.csv")), "old\n");
        }
    }
}

TEST(AtomicFile, ModesOfNewAndExistingFiles) {
    QTemporaryDir dir;
    const mode_t mask = currentUmask();
    const mode_t old = ::umask(mask); // as it was: read without changing it
    EXPECT_EQ(old, mask);
    struct Case {
        int existing; // -1: a new file
        FileMode mode;
        mode_t expected;
    };
    for (const Case& c : {Case{-1, FileMode{0666, false}, mode_t(0666 & ~mask)},
                          Case{-1, FileMode{0640, false}, mode_t(0640 & ~mask)},
                          Case{-1, FileMode{0666, true}, mode_t(0600 & ~mask)},
                          Case{0604, FileMode{0600, false}, 0604},
                          Case{0644, FileMode{0600, true}, 0600},
                          Case{0400, FileMode{0600, true}, 0400}}) {
        SCOPED_TRACE(c.existing);
        const QString path = dir.filePath("f");
        QFile::remove(path);
        if (c.existing >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing)), 0);
        }
        std::string error;
        ASSERT_TRUE(writeFileAtomically(local(path), "x", 1, c.mode, &error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

// --- Where a write goes ----------------------------------------------------------

TEST(WriteTarget, OwnLinksLeadToTheirTargetAndBadPathsAreRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
    ASSERT_TRUE(QFile::link("a/b/real", dir.filePath("rel")));        // relative, dangling
    ASSERT_TRUE(QFile::link(dir.filePath("rel"), dir.filePath("abs"))); // a link to a link
    ASSERT_TRUE(QFile::link("a", dir.filePath("folder")));
    ASSERT_TRUE(QFile::link("loop", dir.filePath("loop")));
    for (const char* name : {"rel", "abs", "folder/b/real", "a/b/../b/real"}) {
        SCOPED_TRACE(name);
        WriteTarget target;
        std::string error;
        ASSERT_TRUE(target.resolve(local(dir.filePath(name)), &error)) << error;
        EXPECT_EQ(target.name(), "real");
        struct stat folder {}, expected {};
        ASSERT_EQ(::fstat(target.folder(), &folder), 0);
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("a/b")).constData(), &expected), 0);
        EXPECT_EQ(folder.st_ino, expected.st_ino);
    }
    struct Bad {
        std::string path;
        const char* error;
    };
    for (const Bad& b : {Bad{local(dir.filePath("loop")), "cannot write: Too many levels of symbolic links"},
                         Bad{local(dir.filePath("a/")), "cannot write: Is a directory"},
                         Bad{local(dir.path()) + "/.", "cannot write: Is a directory"},
                         Bad{local(dir.filePath("missing/x")), "cannot write: No such file or directory"},
                         Bad{"", "cannot write: No such file or directory"}}) {
        SCOPED_TRACE(b.path);
        WriteTarget target;
        std::string error;
        EXPECT_FALSE(target.resolve(b.path, &error));
        EXPECT_EQ(error, b.error);
    }
}

// A name that leads to one of this process's descriptors names no file to
// replace: the output is written to the descriptor, a safe write refuses it.
TEST(OutputPlace, DescriptorsDevicesAndFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/stderr"), dir.filePath("err")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/fd/1"), dir.filePath("out")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath("null")));
    QFile plain(dir.filePath("plain.csv"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const int fd = ::open(QFile::encodeName(dir.filePath("plain.csv")).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    struct Case {
        std::string path;
        OutputPlace::Kind kind;
        int fd;
    };
    for (const Case& c : {Case{"", OutputPlace::Descriptor, 1}, Case{"-", OutputPlace::Descriptor, 1},
                          Case{"/dev/stdout", OutputPlace::Descriptor, 1}, Case{"/dev/stdin", OutputPlace::Descriptor, 0},
                          Case{"/dev/fd/" + std::to_string(fd), OutputPlace::Descriptor, fd},
                          Case{"/proc/self/fd/" + std::to_string(fd), OutputPlace::Descriptor, fd},
                          Case{"/proc/" + std::to_string(::getpid()) + "/fd/2", OutputPlace::Descriptor, 2},
                          Case{local(dir.filePath("err")), OutputPlace::Descriptor, 2},
                          Case{local(dir.filePath("out")), OutputPlace::Descriptor, 1},
                          Case{"/dev/null", OutputPlace::InPlace, -1}, Case{local(dir.filePath("null")), OutputPlace::InPlace, -1},
                          Case{local(dir.filePath("plain.csv")), OutputPlace::Replaced, -1},
                          Case{local(dir.filePath("new.csv")), OutputPlace::Replaced, -1}}) {
        SCOPED_TRACE(c.path);
        OutputPlace place;
        std::string error;
        ASSERT_TRUE(findOutputPlace(c.path, &place, &error)) << error;
        EXPECT_EQ(place.kind, c.kind);
        EXPECT_EQ(place.fd, c.fd);
    }
    // Only the descriptor's file: the same one through a descriptor is an input.
    EXPECT_TRUE(outputWritesInto("/dev/fd/" + std::to_string(fd), local(dir.filePath("plain.csv"))));
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
        WriteTarget target;
        std::string error;
        EXPECT_FALSE(target.resolve(name, &error));
        EXPECT_EQ(error, "cannot write: the name leads to descriptor 1 of this process, not to a file");
    }
    ::close(fd);
}

TEST(OutputPlace, TheSameFileWhateverItsNames) {
    QTemporaryDir dir;
    QFile a(dir.filePath("a.csv")), b(dir.filePath("b.csv"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
    a.close();
    b.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("a.csv")).constData(), QFile::encodeName(dir.filePath("hard")).constData()), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("a.csv"), dir.filePath("soft")));
    const auto into = [&](const char* output, const char* other) {
        return outputWritesInto(local(dir.filePath(output)), local(dir.filePath(other)));
    };
    EXPECT_TRUE(into("hard", "a.csv"));
    EXPECT_TRUE(into("soft", "a.csv"));
    EXPECT_TRUE(into("sub/../a.csv", "a.csv"));
    EXPECT_FALSE(into("b.csv", "a.csv"));
    // Names of files still to be made: the same folder and name.
    EXPECT_TRUE(into("sub/../new.csv", "new.csv"));
    EXPECT_FALSE(into("sub/new.csv", "new.csv"));
    EXPECT_FALSE(into("new.csv", "a.csv"));
}

// --- Compressed streams and the byte-order mark -----------------------------------

TEST(Compression, RoundTripsInAnyPieceSizes) {
    const std::string bytes = text(50000);
    for (Compression kind : {Compression::Gzip, Compression::Zstd}) {
        const std::string stored = compressed(kind, bytes);
        EXPECT_LT(stored.size(), bytes.size() / 3);
        const auto* head = reinterpret_cast<const unsigned char*>(stored.data());
        EXPECT_EQ(compressionOfBytes(head, stored.size()), kind);
        for (size_t storedPiece : {size_t(1), size_t(7), size_t(100000)}) {
            for (size_t readPiece : {size_t(1), size_t(4096), size_t(1 << 20)}) {
                if (storedPiece == 1 && readPiece == 1) continue; // minutes under a sanitizer
                SCOPED_TRACE(std::to_string(storedPiece) + " " + std::to_string(readPiece));
                std::unique_ptr<ByteSource> source =
                    decompressingSource(kind, std::make_unique<PieceSource>(stored, storedPiece));
                bool failed = false;
                EXPECT_EQ(readAll(*source, readPiece, &failed), bytes);
                EXPECT_FALSE(failed) << source->error();
            }
        }
    }
}

TEST(Compression, ConcatenatedStreamsAreOneAndEmptyOnesCount) {
    for (Compression kind : {Compression::Gzip, Compression::Zstd}) {
        const std::string stored = compressed(kind, "a,b\n") + compressed(kind, "") + compressed(kind, "1,2\n");
        std::unique_ptr<ByteSource> source = decompressingSource(kind, std::make_unique<PieceSource>(stored, 3));
        bool failed = false;
        EXPECT_EQ(readAll(*source, 2, &failed), "a,b\n1,2\n");
        EXPECT_FALSE(failed) << source->error();
    }
}

TEST(Compression, DamageIsAnErrorOfTheData) {
    for (Compression kind : {Compression::Gzip, Compression::Zstd}) {
        const std::string whole = compressed(kind, text(1000));
        for (size_t cut : {size_t(4), whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(cut);
            std::unique_ptr<ByteSource> source =
                decompressingSource(kind, std::make_unique<PieceSource>(whole.substr(0, cut), 1000));
            bool failed = false;
            readAll(*source, 4096, &failed);
            EXPECT_TRUE(failed);
            EXPECT_TRUE(source->damaged());
            EXPECT_EQ(source->error().rfind("damaged compressed data: ", 0), 0u) << source->error();
        }
    }
}

// A damaged stream gives the same bytes before its damage however it is read:
// what a failing call of the decoder had decoded is read before the failure.
TEST(Compression, EveryByteBeforeADamageIsReadInAnyPieceSizes) {
    const std::string bytes = text(50000);
    for (Compression kind : {Compression::Gzip, Compression::Zstd}) {
        std::string badCheck = compressed(kind, bytes);
        // The last bytes are gzip's length and CRC, zstd's checksum.
        badCheck[badCheck.size() - (kind == Compression::Gzip ? 6 : 2)] ^= 0x55;
        const std::string whole = compressed(kind, bytes);
        for (const std::string& stored : {badCheck, whole.substr(0, whole.size() * 3 / 4), whole + std::string(99, '\0')}) {
            std::string first;
            for (size_t storedPiece : {size_t(7), size_t(65536), size_t(1 << 20)}) {
                for (size_t readPiece : {size_t(3), size_t(4096), size_t(1 << 20)}) {
                    SCOPED_TRACE(std::to_string(storedPiece) + " " + std::to_string(readPiece));
                    std::unique_ptr<ByteSource> source =
                        decompressingSource(kind, std::make_unique<PieceSource>(stored, storedPiece));
                    bool failed = false;
                    const std::string read = readAll(*source, readPiece, &failed);
                    EXPECT_TRUE(failed);
                    EXPECT_TRUE(source->damaged());
                    EXPECT_EQ(bytes.compare(0, read.size(), read), 0);
                    if (first.empty()) first = read;
                    EXPECT_EQ(read.size(), first.size());
                }
            }
            EXPECT_GT(first.size(), 0u);
        }
        // A bad check comes after all the data.
        std::unique_ptr<ByteSource> source = decompressingSource(kind, std::make_unique<PieceSource>(badCheck, 65536));
        bool failed = false;
        EXPECT_EQ(readAll(*source, 1 << 16, &failed), bytes);
    }
}

TEST(Compression, NamesAndMagicBytes) {
    EXPECT_EQ(compressionOfName("t.csv.gz"), Compression::Gzip);
    EXPECT_EQ(compressionOfName("T.CSV.GZ"), Compression::Gzip);
    EXPECT_EQ(compressionOfName("t.csv.zst"), Compression::Zstd);
    EXPECT_EQ(compressionOfName("t.csv"), Compression::None);
    EXPECT_EQ(compressionOfName("gz"), Compression::None);
    const unsigned char skippable[] = {0x50, 0x2a, 0x4d, 0x18};
    EXPECT_EQ(compressionOfBytes(skippable, 4), Compression::Zstd);
    const unsigned char plain[] = {'n', 'a', 'm', 'e'};
    EXPECT_EQ(compressionOfBytes(plain, 4), Compression::None);
    EXPECT_EQ(compressionOfBytes(plain, 0), Compression::None);
}

TEST(OpenInput, ByteOrderMarkIsLeftOutAndReported) {
    QTemporaryDir dir;
    struct Case {
        std::string bytes;
        std::string read;
        bool mark;
    };
    const std::string bom = "\xEF\xBB\xBF";
    for (const Case& c : {Case{bom + "a,b\n", "a,b\n", true}, Case{bom, "", true}, Case{"\xEF\xBB", "\xEF\xBB", false},
                          Case{"a", "a", false}, Case{"", "", false}, Case{"a" + bom, "a" + bom, false},
                          Case{compressed(Compression::Gzip, bom + "x\n"), "x\n", true},
                          Case{compressed(Compression::Zstd, "x\n"), "x\n", false}}) {
        SCOPED_TRACE(c.read);
        const QString path = dir.filePath("in");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        f.close();
        std::string error;
        std::unique_ptr<ByteSource> source = openInput(local(path), &error);
        ASSERT_TRUE(source) << error;
        bool failed = false;
        EXPECT_EQ(readAll(*source, 1, &failed), c.read);
        EXPECT_FALSE(failed);
        EXPECT_EQ(source->hadByteOrderMark(), c.mark);
        EXPECT_EQ(source->storedSize(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(source->storedPosition(), static_cast<int64_t>(c.bytes.size()));
    }
}

// Write-back in steps keeps every byte in its place.
TEST(FileSink, WriteBackInStepsKeepsTheBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
        FileSink sink(fd, true);
        sink.setWriteBack(64 * 1024);
        std::string block(10000, '\0');
        for (int i = 0; i < 300; ++i) {
            for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>('a' + (i + j) % 26);
            ASSERT_TRUE(sink.write(block.data(), block.size()));
            expected += block;
        }
        ASSERT_TRUE(sink.finish());
        ASSERT_TRUE(sink.close());
    }
    EXPECT_EQ(readFile(path), expected);
}

// --- The columns a table's header offers the column chooser -----------------------

TEST(TableColumns, AsARunReadsTheHeader) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* label;
        std::string bytes;
        char delimiter;
        QStringList columns;
    } table[] = {
        {"plain", "id,name\n1,x\n", ',', {"id", "name"}},
        {"byte_order_mark", bom + "id,name\r\n1,x\r\n", ',', {"id", "name"}},
        {"quoted", "\"a,b\",\"say \"\"hi\"\"\"\n", ',', {"a,b", "say \"hi\""}},
        {"line_break_and_utf8", "\"two\nlines\",caf\xC3\xA9,\n", ',', {"two\nlines", QString::fromUtf8("caf\xC3\xA9"), ""}},
        {"semicolons", "id;name\n", ';', {"id", "name"}},
        {"gzip", compressed(Compression::Gzip, bom + "id;name\n1;x\n"), ';', {"id", "name"}},
        {"zstd", compressed(Compression::Zstd, "id\tname\n"), '\t', {"id", "name"}},
        {"no_line_end", "only", ',', {"only"}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    for (const auto& t : table) {
        SCOPED_TRACE(t.label);
        writeFile(path, t.bytes);
        QStringList columns;
        QString error;
        ASSERT_TRUE(readTableColumns(path, t.delimiter, &columns, &error)) << error.toStdString();
        EXPECT_EQ(columns, t.columns);
    }
}

TEST(TableColumns, BadTablesSayWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.csv"));
    const std::string gz = compressed(Compression::Gzip, "id,name\n");
    const struct {
        std::string bytes;
        const char* message;
    } table[] = {
        {gz.substr(0, 12), ": damaged compressed data"},
        {"\"never closed,b\n", ": line 1: "},
        {"a\xFF,b\n", ": line 1: "},
        {"", ": no header line"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.message);
        writeFile(path, t.bytes);
        QStringList columns;
        QString error;
        EXPECT_FALSE(readTableColumns(path, ',', &columns, &error));
        EXPECT_TRUE(error.startsWith(path + QLatin1String(t.message))) << error.toStdString();
    }
    QStringList columns;
    QString error;
    EXPECT_FALSE(readTableColumns(dir.filePath(QStringLiteral("absent.csv")), ',', &columns, &error));
    EXPECT_TRUE(error.endsWith(QLatin1String("absent.csv: cannot open: No such file or directory"))) << error.toStdString();
}

} // namespace
