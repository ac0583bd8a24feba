// "Did you mean ...?": the known name closest to a mistyped one.
#pragma once

#include <QString>
#include <QStringList>

// The name of known closest to typed: one that differs only in case, or by
// a few letters missing, extra, changed or swapped (fewer for a short
// name); null when none is that close. The first of equally close ones.
QString closestName(const QString& typed, const QStringList& known);

// " (did you mean 'NAME'?)" for the closest name, or an empty text.
QString didYouMean(const QString& typed, const QStringList& known);
