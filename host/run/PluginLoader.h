// Loads a plug-in library the way the host does: the library, its
// verification text, its instance, the cast to the plug-in interface.
#pragma once

#include <QLibrary>
#include <QString>
#include <memory>

class PeloriumPluginInterface;
class QObject;

class PluginLoader {
public:
    PluginLoader() = default;
    ~PluginLoader();

    // Loads path; on failure returns false and stores one line saying why.
    bool load(const QString& path, QString* error);

    PeloriumPluginInterface* plugin() const { return m_plugin; }
    QObject* instance() const { return m_instance; }
    QString path() const { return m_library.fileName(); }

    // The plug-in beside this program (a build) or in ../lib/pelorium (an
    // installed program), else the one the build produced.
    static QString defaultPluginPath();

private:
    QLibrary m_library;
    QObject* m_instance = nullptr;
    PeloriumPluginInterface* m_plugin = nullptr;
};
