// Reading an action file and loading the plug-in that makes its action.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "contract/KeyMaterial.h"
#include "contract/Parameters.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/XMLNode.h"
#include "host/run/PluginLoader.h"

class ActionItem;

struct LoadedAction {
    // Shared by the actions of one run: the plug-in's object is one for the
    // library, unloaded with the last of them.
    std::shared_ptr<PluginLoader> loader;
    std::unique_ptr<GlobalParameters> parameters;
    ActionItem* action = nullptr;
    // What the action tells of its parameters (ActionItem::parameterValues),
    // read once when it is made: a loaded action is not edited.
    contract::Parameters values;
    // What the file holds that the action does not know or cannot read, one
    // line each ("unknown attribute 'x' (did you mean 'y'?)").
    QStringList warnings;
    ~LoadedAction();
};

// Loads the plug-in at pluginPath into out.loader, unless out holds one
// already (another action's).
bool loadPlugin(const QString& pluginPath, LoadedAction& out, QString* error);

// A file name as messages show it: a name given where a file goes that is
// not there and reads as a key's Base64 text is not echoed (whoever reads the
// message or the terminal would see the key).
QString shownPath(const QString& path);

// Parses the file and finds its element named elementName. On failure one
// line naming the file and what is wrong.
XMLNode readActionElement(const QString& path, const QString& elementName, QString* error);

// What of an Encrypt element the action does not know (attributes, child
// elements, with the closest known name) or cannot read (a value that is not
// its number or flag, with the value used instead). Warnings, not errors:
// files of other versions may hold more.
QStringList elementWarnings(const XMLNode& element);

// The action saved in path, made by the plug-in (which is loaded first) with
// the file's folder as base for relative names.
bool loadActionFile(const QString& path, const QString& pluginPath, LoadedAction& out, QString* error);

// False with *error ("PATH: cipher 'x' is not known ...") when the action's
// cipher is none this version knows: refused as its file is loaded, never
// run as DES.
bool knownCipher(const contract::Parameters& p, const QString& path, QString* error);

// A new default action from the loaded plug-in.
ActionItem* createDefaultAction(LoadedAction& loaded, QString* error);

// What save writes for the action.
QString savedText(ActionItem* action);

// An element holding the parameters as the action's save writes them, for
// the plug-in to make an action of (newFromXML).
XMLNode elementOf(const contract::Parameters& p);

// The key file the loaded action reads, its name expanded as the run expands
// it; empty when the key is in the action.
QString keyFilePath(const LoadedAction& loaded);
// The same for an action whose relative names are taken from parameters.
QString keyFilePath(ActionItem* action, const GlobalParameters& parameters);
// The same for parameters whose relative names are taken from folder.
QString keyFilePath(const contract::Parameters& p, const GlobalParameters& folder);

// Why an action file may not be written to path: it is the action's own key
// file (keyFile; the same file whatever the names, as a run compares its
// output with its inputs), and the key would be lost with every table
// encrypted with it. Empty when it may be.
QString ownKeyFileRefusal(const QString& path, const QString& keyFile);

// The key a run of the parameters reads, its names expanded as the run
// expands them from the folder (without its warnings), read now: once for
// the run, whose action is handed these bytes (ActionItem::setRunKey). A key
// file is read whatever it is (a FIFO's bytes are the run's); *unset gets the
// variables its names use that are not set.
std::shared_ptr<contract::RunKey> readRunKey(const contract::Parameters& p, const GlobalParameters& folder,
                                             QStringList* unset = nullptr);

// The same outside a run, for its check value: a key file that is not a
// regular file (a FIFO would wait for a writer) is not read.
struct KnownKey {
    QString checkValue;         // empty when the key cannot be read now
    QStringList unsetVariables; // named by the key file's name or the key text
    bool notRegularFile = false; // a key file that is a FIFO or a device: not read
    QString path;               // the key file, expanded (empty for a key text)
    std::shared_ptr<contract::RunKey> key; // what was read (null when nothing was)
};
KnownKey knownKey(const contract::Parameters& p, const GlobalParameters& folder);

// The check value of the key the parameters name, when it can be read now
// with every variable its names use set; empty otherwise. What a new action
// stores unless it is given one (contract::NewAction::currentCheckValue).
QString readableCheckValue(const contract::Parameters& p, const GlobalParameters& folder);

// What the host says of the key a run reads, before the table: a refusal
// when it is not the one the action was made with (its stored check value is
// another's), and warnings, one line each without a prefix (a stored value
// of an earlier version's rule, a key of another size than the cipher's).
// Nothing for a key the action will refuse itself.
struct KeyVerdict {
    QString refusal;
    QStringList warnings;
};
KeyVerdict judgeRunKey(const contract::Parameters& p, const contract::RunKey& key);

// The key of the action's next run read once (readRunKey) and judged; handed
// to the action (whose parameters p are) unless refused.
KeyVerdict prepareRunKey(ActionItem* action, const contract::Parameters& p, const GlobalParameters& folder);

// The folder the action takes relative names from (the working folder when
// it has none).
const GlobalParameters* globalParametersOf(ActionItem* action);

// The action's parameters as it tells them (ActionItem::parameterValues):
// for an action being edited, whose parameters change; a loaded action
// carries them (LoadedAction::values).
contract::Parameters parametersOf(ActionItem* action);

// True when the action holds key material in clear: a key string with
// anything of a key outside its "${NAME}" references. An action that tells
// nothing of its parameters is judged the safe way.
bool holdsKeyInClear(ActionItem* action);

// Writes what the action saves to path as every file is written (a temporary
// file put in place once complete; see AtomicFile.h), readable by the owner
// only when it holds key material in clear; never over the action's own key
// file (ownKeyFileRefusal). *written (when given) is the text written. On
// failure the one line "PATH: what is wrong".
bool writeActionFile(const QString& path, ActionItem* action, QString* error, QString* written = nullptr);
