// The data-flow engine of `pelorium run`: reads a CSV table, runs an action
// over its rows and writes the resulting table. The command around it only
// reads options, opens the files and reports.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

#include "ByteStream.h"
#include "MetaInfo.h"

class ActionItem;
class CsvReader;
class GlobalParameters;
class RowSource;

struct RunSettings {
    // Columns declared int or float; the rest are text.
    QHash<QString, MetaTypeColumn> types;
};

struct RunResult {
    enum End {
        Done,        // every row went out
        ActionError, // the action stopped the run (its message is logged)
        InputError,  // the table could not be read: error
        OutputError, // the table could not be written: error
        Interrupted, // a signal came (interruptRequested()); the table is not whole
    };
    End end = Done;
    QString error;
    quint64 rows = 0; // rows written
};

class RunEngine {
public:
    explicit RunEngine(const RunSettings& settings);
    ~RunEngine();
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    // Takes the input and reads its header. False with the message
    // ("FILE: line N: what is wrong").
    bool openInput(std::unique_ptr<ByteSource> source, const QString& displayName, QString* error);
    QStringList columnNames() const;

    // Runs action (its row function, pin 0 the table, pin 1 names when not
    // null) and writes the table to sink. Nothing is written after the
    // end that the result gives; the sink is not finished.
    RunResult run(ActionItem* action, GlobalParameters* parameters, RowSource* names, ByteSink* sink);

private:
    RunSettings m_settings;
    std::unique_ptr<CsvReader> m_input;
};
