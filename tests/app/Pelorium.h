// Runs the built pelorium in a temporary folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class Pelorium {
public:
    Pelorium() { EXPECT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The files of the folder, to see that nothing was left behind.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    Result run(QStringList args, const QByteArray& input = QByteArray(), const QStringList& env = {}) const {
        // Right after the command: an option at the end may be a test's
        // option without its value.
        int at = args.isEmpty() ? 0 : 1;
        if (at == 1 && args[0] == QLatin1String("key")) // after "key new" or "key check", if any
            at = args.size() > 1 && (args[1] == QLatin1String("new") || args[1] == QLatin1String("check")) ? 2 : -1;
        if (at >= 0) {
            args.insert(at, QStringLiteral(PELORIUM_PLUGIN));
            args.insert(at, QStringLiteral("--plugin"));
        }
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        // PELORIUM_WRAPPER runs the program under a tool such as valgrind.
        QStringList wrapper = QProcess::splitCommand(e.value(QStringLiteral("PELORIUM_WRAPPER")));
        if (wrapper.isEmpty()) {
            p.start(QStringLiteral(PELORIUM_PROGRAM), args);
        } else {
            const QString tool = wrapper.takeFirst();
            p.start(tool, wrapper << QStringLiteral(PELORIUM_PROGRAM) << args);
        }
        return finish(p, input);
    }

    // The same through /bin/sh: `before` runs first (umask, ulimit, trap),
    // and `redirection` applies to the program (">&-", ">/dev/full").
    Result runShell(const QString& before, const QStringList& args, const QString& redirection,
                    const QByteArray& input = QByteArray()) const {
        QStringList command = QProcess::splitCommand(qEnvironmentVariable("PELORIUM_WRAPPER"));
        command << QStringLiteral(PELORIUM_PROGRAM) << args.value(0) << QStringLiteral("--plugin")
                << QStringLiteral(PELORIUM_PLUGIN) << args.mid(1);
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                       before + QStringLiteral("\nexec \"$@\" ") + redirection,
                                                       QStringLiteral("sh")}
                                               << command);
        return finish(p, input);
    }

    // Gives the started program its input and waits for its end.
    static Result finish(QProcess& p, const QByteArray& input) {
        EXPECT_TRUE(p.waitForStarted());
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(600000));
        Result r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // The demo key: 13 34 57 79 9B BC DF F1.
    void writeKey(const QString& name = QStringLiteral("k.pelorium_key")) const {
        write(name, QByteArray::fromHex("133457799BBCDFF1"));
    }

    QTemporaryDir dir;
};

// Every file under the folder with its bytes; folders as entries of their
// own, links as what they lead to.
inline QMap<QString, QByteArray> folderSnapshot(const QString& root) {
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        QFile f(path);
        if (it.fileInfo().isDir())
            all.insert(name + QLatin1Char('/'), QByteArray());
        else if (!it.fileInfo().isFile() && it.fileInfo().exists())
            all.insert(name, QByteArray("<not a regular file>")); // a FIFO would wait for a writer
        else
            all.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return all;
}

inline QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> l = text.split('\n');
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
}

// Records of a CSV text: line ends outside quotes.
inline int csvRecords(const QByteArray& text) {
    int records = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == '\n' && !quoted) ++records;
    }
    return records;
}

// Key bytes 00 01 .. 3F (or their first `bytes`): an AES-SIV key of known
// check value.
inline QByteArray countingKey(int bytes = 64) {
    QByteArray key(bytes, '\0');
    for (int i = 0; i < bytes; ++i) key[i] = static_cast<char>(i);
    return key;
}

// The write end of a FIFO once the process has opened its read end; -1 when
// it ends or 30 s go by first.
inline int openWriter(const QString& fifo, QProcess& process) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        QThread::msleep(10);
    }
    return -1;
}
