// How the window shows the run's words: the action's messages one a line
// (tinted by level), then the host's hints without the command's prefix, in
// the preview's list and in Run on table's.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "host/engine/PreviewRun.h"

class QListWidget;

// A message without its line end.
QString messageLine(const QString& text);
// Fills list with the messages, then the hints; an item of a message that
// names a row holds it under rowRole. Shown only when not empty.
void fillMessageList(QListWidget* list, const std::vector<PreviewMessage>& messages,
                     const std::vector<contract::Record>& hints, int rowRole);
