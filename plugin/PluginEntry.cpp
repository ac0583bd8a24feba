// The library's entry points.
#include <QPointer>
#include <new>

#include "plugin/PeloriumPluginCrypt.h"

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    static const char data[] = PELORIUM_PLUGIN_VERIFICATION_DATA;
    return data;
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    static QPointer<QObject> instance;
    if (!instance) instance = new (std::nothrow) PeloriumPluginCrypt;
    return instance;
}
