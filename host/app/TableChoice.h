// The table the edit window previews and runs on, and how it is read, as
// `pelorium run` reads a table.
#pragma once

#include <QHash>
#include <QString>

#include "MetaInfo.h"

struct TableChoice {
    QString path;
    char delimiter = ',';
    QHash<QString, MetaTypeColumn> types;
    quint64 rows = 200; // the preview's
};
