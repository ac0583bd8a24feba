#include "host/platform/HostUtils.h"

#include <QPixmap>

#include "host/platform/MainUI.h"

void openHelp(const QString& helpId, const QString&) {
    // No help pages ship with this host (a folder compiled in would name a
    // place that an installed program does not have): the log says so; the
    // README and `pelorium COMMAND --help` describe the action.
    MainUI::addLog(MainUI::LogWarning, QStringLiteral("Help page '%1' is not available.").arg(helpId));
}

QPixmap* resizeIcon(double size, QPixmap* source, QPixmap* cache) {
    if (!source || !cache) return cache;
    const int side = size > 0 ? static_cast<int>(size + 0.5) : source->width();
    if (cache->isNull() || cache->width() != side)
        *cache = source->isNull() ? QPixmap()
                                  : source->scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return cache;
}

QString stringFromStringList(const QStringList& list, int maxLength) {
    const QString joined = list.join(QStringLiteral(", "));
    if (maxLength <= 0 || joined.size() <= maxLength) return joined;
    const QChar ellipsis(0x2026);
    return joined.left(maxLength - 1) + ellipsis;
}
