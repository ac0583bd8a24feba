/*
 * Turns file names between a short form and a full path. Both directions take the base folder, or
 * the working folder when none is set, as the starting point for relative names.
 */
#include "host/platform/GlobalParameters.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString folderOrCurrent(const QString& folder) {
    return folder.isEmpty() ? QDir::currentPath() : QFileInfo(folder).absoluteFilePath();
}

// path relative to folder when it lies below it; a null string otherwise.
QString below(const QString& folder, const QString& path) {
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    // The added slash makes "/data/inbox" fail for the folder "/data/in"; the folder itself yields
    // null too.
    if (p.startsWith(f + QLatin1Char('/')) && p.size() > f.size() + 1) return p.mid(f.size() + 1);
    return QString();
}

} // namespace

QString GlobalParameters::expandFile(const QString& name) const {
    if (name.isEmpty()) return name;
    if (name == QLatin1String("~")) return QDir::homePath();
    if (name.startsWith(QLatin1String("~/"))) return QDir::homePath() + name.mid(1);
    if (QDir::isAbsolutePath(name)) return name;
    return QDir(folderOrCurrent(m_baseFolder)).filePath(name);
}

QString GlobalParameters::contractFile(const QString& path) const {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return path;
    // The base folder goes first: with base /home/u/p, /home/u/p/a.csv becomes a.csv, not
    // ~/p/a.csv.
    const QString inBase = below(folderOrCurrent(m_baseFolder), path);
    if (!inBase.isNull()) return inBase;
    const QString inHome = below(QDir::homePath(), path);
    if (!inHome.isNull()) return QStringLiteral("~/") + inHome;
    return path;
}
