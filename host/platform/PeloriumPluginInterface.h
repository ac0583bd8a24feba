// The interface a Pelorium plug-in offers its host, and what the host checks
// before it asks a library for its plug-in object.
#pragma once

#include <QtPlugin>

#include "host/platform/XMLNode.h"

class ActionItem;

// Identifies the interface in the meta-object system.
#define PeloriumPluginInterface_iid "PeloriumPluginInterface/1.0"

// The build key that the host and its plug-ins must share.
#define PELORIUM_PLUGIN_BUILD_KEY "x86_64 linux g++-4 full-config"

// The verification text a plug-in built for this host exports.
#define PELORIUM_PLUGIN_VERIFICATION_DATA                                                                   \
    "pattern=QT_PLUGIN_VERIFICATION_DATA\n"                                                               \
    "version=4.8.7\n"                                                                                      \
    "debug=false\n"                                                                                        \
    "buildkey=" PELORIUM_PLUGIN_BUILD_KEY

// Flags of createAction.
enum {
    PluginCreateEditable = 0x200, // the host asks for an action it can place in a graph
    PluginCreateProbe = 0x2,      // the host only asks what the plug-in offers
};

class PeloriumPluginInterface {
public:
    virtual ~PeloriumPluginInterface() {}
    // A new action of the plug-in's kind number index, or null.
    virtual ActionItem* createAction(int index, int flags) = 0;
    virtual void reservedHook() = 0;
    virtual double interfaceVersion() = 0;
    virtual void* reservedQueryA() = 0;
    virtual void* reservedQueryB() = 0;
    virtual void* actionFromXML(XMLNode node) = 0;
};

Q_DECLARE_INTERFACE(PeloriumPluginInterface, PeloriumPluginInterface_iid)

// The library's exported entry points.
extern "C" {
typedef const char* (*PluginVerificationFunction)();
typedef QObject* (*PluginInstanceFunction)();
}
