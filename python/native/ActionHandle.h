// One action of the plug-in, made the way `pelorium run` and `pelorium new`
// make it (host/run/ActionFile.h): from a saved file, or from parameters.
// Every action of the process comes from one load of the plug-in, kept to the
// end: its plug-in object is one for the library, whoever loads it.
#pragma once

#include <QString>
#include <memory>
#include <mutex>

#include "contract/Parameters.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"
#include "host/run/ActionFile.h"

// One call into the platform at a time (a load, a save, a run): the
// plug-in's loads and the run's memory are the process's. Taken without the
// GIL.
std::unique_lock<std::mutex> platformTurn();

class ActionHandle {
public:
    // The action saved in path; relative names in it are taken from its folder.
    static std::unique_ptr<ActionHandle> load(const QString& path, const QString& plugin, QString* error);
    // An action of the parameters; relative names taken from baseFolder.
    static std::unique_ptr<ActionHandle> make(const contract::Parameters& p, const QString& baseFolder,
                                              const QString& plugin, QString* error);

    // Writes the action as `pelorium new` does (ActionFile.h: complete or not
    // at all, owner-only with a key in clear). A key file named relative to
    // the action's folder is named relative to the new file's folder.
    bool save(const QString& path, QString* error);

    // What the action tells of its parameters, read once when it is made.
    const contract::Parameters& parameters() const { return m_values; }
    // What the loaded file holds that the action does not know or cannot
    // read (elementWarnings), one line each.
    const QStringList& warnings() const { return m_warnings; }
    ActionItem* action() const { return m_action.get(); }
    GlobalParameters* globals() const { return m_globals.get(); }

private:
    ActionHandle() = default;
    // From element, or from the file at path when element is null.
    static std::unique_ptr<ActionHandle> fromElement(const QString& plugin, const XMLNode* element,
                                                     const QString& path, const QString& folder, QString* error);

    QString m_plugin;
    QStringList m_warnings;
    contract::Parameters m_values;
    std::unique_ptr<GlobalParameters> m_globals;
    std::unique_ptr<ActionItem> m_action; // after m_globals: deleted first
};
