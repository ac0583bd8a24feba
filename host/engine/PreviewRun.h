// A table's first rows through an action as `pelorium run` runs them, into
// memory: what the edit window's preview shows. The same engine, settings and
// road (the batch path on several threads), so the bytes are those a run
// writes for those rows, and the messages those it gives for them.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "host/engine/RunEngine.h"
#include "host/platform/MainUI.h"

class ActionItem;

struct PreviewMessage {
    int level = 0;
    QString text;
    // What it is about, when the action says (kind 0: nothing said).
    MainUI::LogRecord record;
};

// A value as the reader takes it: a missing value is no empty text.
struct PreviewCell {
    QString text;
    bool missing = false;
};

struct PreviewTable {
    QStringList columns;
    std::vector<std::vector<PreviewCell>> rows;
};

// The cells of a CSV text, every column read as text: the rows before a
// record that cannot be read, and then false with *error.
bool readPreviewTable(const std::string& text, char delimiter, const QString& displayName, PreviewTable* table,
                      QString* error);

struct PreviewOutput {
    RunResult result;   // how the run ended, its error and hints
    std::string output; // the table as the run writes it, header first
    std::vector<PreviewMessage> messages;
    // The host's lines: those told while the run went, then the result's.
    std::vector<contract::Record> hostLines;
    PreviewTable input;  // the table's head as the run read it
    PreviewTable written; // output's cells
};

// Runs action over table (a whole CSV text: header and rows, as TableHead
// gives it) with settings' reading options, thread count and types;
// displayName names the table in messages. Nothing goes to a file or to
// standard error.
PreviewOutput runPreview(ActionItem* action, const std::string& table, const QString& displayName,
                         RunSettings settings);
