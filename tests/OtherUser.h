// Files of another user for the tests: made by `nobody` through runuser or
// setpriv. The tests run as root in CI; elsewhere they are skipped with the
// reason unavailable() gives.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace otheruser {

inline QStringList searchPath() {
    return {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
}

// Empty when commands can run as nobody; otherwise why not.
inline QString unavailable() {
    if (::geteuid() != 0) return QStringLiteral("acting as another user needs root");
    if (!::getpwnam("nobody")) return QStringLiteral("there is no user nobody");
    if (QStandardPaths::findExecutable(QStringLiteral("runuser"), searchPath()).isEmpty() &&
        QStandardPaths::findExecutable(QStringLiteral("setpriv"), searchPath()).isEmpty())
        return QStringLiteral("neither runuser nor setpriv is installed");
    return QString();
}

// Empty when another user can run program: every folder above it lets
// others through (a clone under /root does not); otherwise why not.
inline QString cannotRun(const QString& program) {
    for (QDir folder = QFileInfo(program).absoluteDir();; folder.cdUp()) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder.path()).constData(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return QStringLiteral("%1 lets no other user through: the program cannot run as another user")
                .arg(folder.path());
        if (folder.isRoot()) return QString();
    }
}

// Runs command as nobody; true when it exits with 0.
inline bool run(const QStringList& command) {
    QString tool = QStandardPaths::findExecutable(QStringLiteral("runuser"), searchPath());
    QStringList args;
    if (!tool.isEmpty()) {
        args << QStringLiteral("-u") << QStringLiteral("nobody") << QStringLiteral("--");
    } else {
        tool = QStandardPaths::findExecutable(QStringLiteral("setpriv"), searchPath());
        const passwd* pw = ::getpwnam("nobody");
        args << QStringLiteral("--reuid=%1").arg(pw->pw_uid) << QStringLiteral("--regid=%1").arg(pw->pw_gid)
             << QStringLiteral("--clear-groups") << QStringLiteral("--");
    }
    QProcess p;
    p.start(tool, args << command);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A symbolic link at link to target, owned by nobody. The folders above it
// must let nobody through.
inline bool link(const QString& target, const QString& link) {
    return run({QStringLiteral("ln"), QStringLiteral("-s"), target, link});
}

// A sticky folder that everyone may write to, as /tmp is; given to nobody
// when ownedByNobody.
inline bool sharedFolder(const QString& path, bool ownedByNobody = false) {
    const QByteArray name = QFile::encodeName(path);
    if (!QDir().mkpath(path) || ::chmod(name.constData(), 01777) != 0) return false;
    const passwd* pw = ::getpwnam("nobody");
    return !ownedByNobody || (pw && ::chown(name.constData(), pw->pw_uid, pw->pw_gid) == 0);
}

} // namespace otheruser
