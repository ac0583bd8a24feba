#include "python/native/ActionHandle.h"

#include <QDir>
#include <QFileInfo>
#include <map>

#include "contract/KeyMaterial.h"
#include "host/platform/ActionItem.h"
#include "host/platform/GlobalParameters.h"

namespace {

// A name the folder of the action file decides: not absolute, not in the
// home folder, no variable.
bool relativeToFolder(const QString& name) {
    return !name.isEmpty() && !contract::namesVariable(name) && !name.startsWith(QLatin1String("~/")) &&
           QDir::isRelativePath(name);
}

// The plug-in at path, loaded once (never unloaded: actions may outlive any
// Python object); the caller has the platform's turn.
LoadedAction* plugin(const QString& path, QString* error) {
    static auto* loaded = new std::map<QString, LoadedAction*>;
    const auto found = loaded->find(path);
    if (found != loaded->end()) return found->second;
    auto* p = new LoadedAction;
    if (!loadPlugin(path, *p, error)) {
        delete p;
        return nullptr;
    }
    loaded->emplace(path, p);
    return p;
}

} // namespace

std::unique_lock<std::mutex> platformTurn() {
    static std::mutex turn;
    return std::unique_lock<std::mutex>(turn);
}

std::unique_ptr<ActionHandle> ActionHandle::fromElement(const QString& plugin, const XMLNode* element,
                                                        const QString& path, const QString& folder, QString* error) {
    LoadedAction* loaded = ::plugin(plugin, error);
    if (!loaded) return nullptr;
    ActionItem* probe = createDefaultAction(*loaded, error);
    if (!probe) return nullptr;
    XMLNode read;
    if (!element) {
        // The plug-in's own type name says which element holds its action.
        read = readActionElement(path, QString::fromUtf8(probe->typeName()), error);
        if (read.isEmpty()) {
            delete probe;
            return nullptr;
        }
        element = &read;
    }
    std::unique_ptr<ActionHandle> handle(new ActionHandle);
    handle->m_plugin = plugin;
    if (!read.isEmpty())
        for (const QString& w : elementWarnings(read)) handle->m_warnings << QStringLiteral("%1: %2").arg(path, w);
    handle->m_globals.reset(new GlobalParameters(folder));
    handle->m_action.reset(probe->newFromXML(*element, handle->m_globals.get()));
    delete probe;
    if (!handle->m_action) {
        *error = QStringLiteral("%1: the plug-in could not make the action").arg(path);
        return nullptr;
    }
    handle->m_values = parametersOf(handle->m_action.get());
    return handle;
}

std::unique_ptr<ActionHandle> ActionHandle::load(const QString& path, const QString& plugin, QString* error) {
    std::unique_ptr<ActionHandle> handle = fromElement(plugin, nullptr, path, QFileInfo(path).absolutePath(), error);
    if (handle && !knownCipher(handle->parameters(), path, error)) return nullptr;
    return handle;
}

std::unique_ptr<ActionHandle> ActionHandle::make(const contract::Parameters& p, const QString& baseFolder,
                                                 const QString& plugin, QString* error) {
    const XMLNode element = elementOf(p);
    return fromElement(plugin, &element, QStringLiteral("the parameters"), baseFolder, error);
}

bool ActionHandle::save(const QString& path, QString* error) {
    contract::Parameters p = parameters();
    const QString folder = QFileInfo(path).absolutePath();
    if (p.keyInFile() && relativeToFolder(p.fileNameKey)) {
        const QString rebased = GlobalParameters(folder).contractFile(globals()->expandFile(p.fileNameKey));
        if (rebased != p.fileNameKey) {
            p.fileNameKey = rebased;
            std::unique_ptr<ActionHandle> moved = make(p, folder, m_plugin, error);
            return moved && writeActionFile(path, moved->action(), error);
        }
    }
    return writeActionFile(path, m_action.get(), error);
}
