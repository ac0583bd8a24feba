// The table the edit window previews and runs on, and how it is read, as
// `pelorium run` reads a table.
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>

#include "host/platform/MetaInfo.h"

struct TableChoice {
    QString path;
    char delimiter = ',';
    QHash<QString, MetaTypeColumn> types;
    quint64 rows = 200; // the preview's
};

// What the window says of a table that is not a regular file, which it never
// opens: a FIFO or a device could keep its reader waiting for ever.
inline QString notRegularTable(const QString& path) {
    return QCoreApplication::translate("PreviewRunner", "%1: not a regular file: the preview reads files only").arg(path);
}
