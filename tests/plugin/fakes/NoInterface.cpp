// A library that passes verification but whose object is no Pelorium plug-in.
#include <QObject>

#include "host/platform/PeloriumPluginInterface.h"

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    return PELORIUM_PLUGIN_VERIFICATION_DATA;
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    return new QObject;
}
