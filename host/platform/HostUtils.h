// Small services of the host that actions and panels call.
#pragma once

#include <QString>
#include <QStringList>

class QPixmap;

// Shows the help page of that id (and anchor, when not empty); this host
// has none and says so in the log.
void openHelp(const QString& helpId, const QString& anchor);

// source scaled to size x size pixels, kept in cache; returns cache. The
// scaled picture is made again only when the size changes.
QPixmap* resizeIcon(double size, QPixmap* source, QPixmap* cache);

// The entries joined by ", ", cut to maxLength characters with an ellipsis.
QString stringFromStringList(const QStringList& list, int maxLength);
