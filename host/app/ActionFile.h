// Reading an action file and loading the plug-in that makes its action.
#pragma once

#include <QString>
#include <memory>

#include "GlobalParameters.h"
#include "PluginLoader.h"
#include "XMLNode.h"
#include "contract/Parameters.h"

class ActionItem;

struct LoadedAction {
    // Shared by the actions of one run: the plug-in's object is one for the
    // library, unloaded with the last of them.
    std::shared_ptr<PluginLoader> loader;
    std::unique_ptr<GlobalParameters> parameters;
    ActionItem* action = nullptr;
    // What the file holds that the action does not know or cannot read, one
    // line each ("unknown attribute 'x' (did you mean 'y'?)").
    QStringList warnings;
    ~LoadedAction();
};

// Loads the plug-in at pluginPath into out.loader, unless out holds one
// already (another action's).
bool loadPlugin(const QString& pluginPath, LoadedAction& out, QString* error);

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
bool knownCipher(ActionItem* action, const QString& path, QString* error);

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
// expands them from the folder, without its warnings.
struct KnownKey {
    QString checkValue;         // empty when the key cannot be read now
    QStringList unsetVariables; // named by the key file's name or the key text
    bool notRegularFile = false; // a key file that is a FIFO or a device: not read
    QString path;               // the key file, expanded (empty for a key text)
};
KnownKey knownKey(const contract::Parameters& p, const GlobalParameters& folder);

// Why the key a run of the parameters would read is not the one the action
// was made with (its stored check value is another), or an empty text. The
// key, when the action stores a check value, goes to *known.
QString keyCheckMismatch(const contract::Parameters& p, const GlobalParameters& folder, KnownKey* known);

// The folder the action takes relative names from (the working folder when
// it has none).
const GlobalParameters* globalParametersOf(ActionItem* action);

// The action's parameters as it tells them (ActionItem::parameterValues).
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
