// A library with the entry points but built for another host.
#include <QObject>

extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    return "pattern=QT_PLUGIN_VERIFICATION_DATA\nversion=4.8.7\ndebug=false\nbuildkey=arm linux g++-4 full-config";
}

extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    static QObject object;
    return &object;
}
