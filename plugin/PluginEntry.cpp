// The library's entry points and its static set-up. Everything that must be
// torn down in a fixed order lives in this one file: statics of one file are
// built in the order they are defined and destroyed in reverse, and those made
// on first use are destroyed before them, latest first.
#include <QPointer>

#include "PeloriumPluginCrypt.h"
#include "action/actionEncrypt.h"

// First: the escaping tool that every save uses (destroyed last).
ToXMLStringTool actionEncrypt::xmlTool;

// Second: the icon resource (":/Crypt/chest.png"), registered by the code that
// rcc generated, unregistered before the tool goes.
#include "qrc_chest.cpp"

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    static const char data[] = PELORIUM_PLUGIN_VERIFICATION_DATA;
    return data;
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    static QPointer<QObject> instance;
    if (!instance) instance = new (std::nothrow) PeloriumPluginCrypt;
    return instance;
}
