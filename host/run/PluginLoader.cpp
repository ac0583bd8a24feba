/*
 * Opens a plug-in library, checks that it was built for this host, and obtains its object and
 * interface. load() goes from one check to the next and, on a failure once the library is open,
 * unloads it before returning false. The interface pointer belongs to the same object as the
 * instance, so the instance is what gets deleted, and before the unload.
 */
#include "host/run/PluginLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "host/platform/PeloriumPluginInterface.h"

PluginLoader::~PluginLoader() {
    // The plug-in object goes before its code does.
    delete m_instance;
    m_instance = nullptr;
    m_plugin = nullptr;
    if (m_library.isLoaded()) m_library.unload();
}

bool PluginLoader::load(const QString& path, QString* error) {
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("%1: no such plug-in file").arg(path);
        return false;
    }
    m_library.setFileName(path);
    if (!m_library.load()) {
        *error = QStringLiteral("%1: cannot load the library: %2").arg(path, m_library.errorString());
        return false;
    }
    auto verify = reinterpret_cast<PluginVerificationFunction>(m_library.resolve("qt_plugin_query_verification_data"));
    auto instance = reinterpret_cast<PluginInstanceFunction>(m_library.resolve("qt_plugin_instance"));
    if (!verify || !instance) {
        *error = QStringLiteral("%1: not a Pelorium plug-in (no plug-in entry points)").arg(path);
        m_library.unload();
        return false;
    }
    const char* data = verify();
    // The text is compared before instance() is called, so a library with another text does not
    // get to make its object.
    if (!data || qstrcmp(data, PELORIUM_PLUGIN_VERIFICATION_DATA) != 0) {
        *error = QStringLiteral("%1: the plug-in was built for another host (verification text differs)").arg(path);
        m_library.unload();
        return false;
    }
    m_instance = instance();
    if (!m_instance) {
        *error = QStringLiteral("%1: the plug-in gave no plug-in object").arg(path);
        m_library.unload();
        return false;
    }
    // qt_metacast returns a void pointer already adjusted to the interface named, or null, which
    // is why a static_cast is enough.
    m_plugin = static_cast<PeloriumPluginInterface*>(m_instance->qt_metacast(PeloriumPluginInterface_iid));
    if (!m_plugin) {
        *error = QStringLiteral("%1: the plug-in object does not offer %2").arg(path, QLatin1String(PeloriumPluginInterface_iid));
        delete m_instance; // its code goes with the library
        m_instance = nullptr;
        m_library.unload();
        return false;
    }
    return true;
}

QString PluginLoader::defaultPluginPath() {
    // Where this program lies, without an application object: the options
    // (--plugin among them) are read before one exists.
    const QString programFolder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    // Beside the program in the build, below ../lib/pelorium once installed.
    for (const char* relative : {"libEncrypt.so", "../lib/pelorium/libEncrypt.so"}) {
        const QString candidate = QDir(programFolder).filePath(QString::fromLatin1(relative));
        // cleanPath folds the dots: a program in /usr/bin gives /usr/lib/pelorium/libEncrypt.so.
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    // This path is returned without a test; load() reports it when no file is there.
    return QStringLiteral(PELORIUM_DEFAULT_PLUGIN);
}
