// Services of the host's main window, reached through statics.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class ActionItem;
class PeloriumGraph;
class PinOutMetaData;

class MainUI {
public:
    enum { LogError = 1, LogWarning = 2 };

    // Writes a message to the host log: by default to standard error as it
    // stands, with a newline added when it has none.
    static void addLog(int level, const QString& text);
    typedef std::function<void(int level, const QString& text)> LogSink;
    // Replaces where messages go; an empty sink restores standard error.
    static void setLogSink(LogSink sink);
    // What addLog does without a sink.
    static void printLog(const QString& text);

    // What a message is about, for a host that acts on what happened rather
    // than on words: the action's own kind of message, the row it names
    // (-1: none) and the column or file.
    struct LogRecord {
        int kind = 0;
        qint64 row = -1;
        QString subject;
    };
    // addLog(level, text), then the record to the record sink, if any.
    static void addLog(int level, const QString& text, const LogRecord& record);
    typedef std::function<void(int level, const LogRecord& record)> RecordSink;
    // Replaces who hears the records; an empty sink: nobody.
    static void setRecordSink(RecordSink sink);

    // 1 in expert mode, 0 otherwise.
    static int userMode();
    static void setUserMode(int mode);

    static PeloriumGraph* editedGraph();
    static void setEditedGraph(PeloriumGraph* graph);

    // Lets the user pick and order columns of the graph's input table.
    // *confirmed is set to true when the user accepted the choice.
    static QStringList selectColumn(QWidget* parent, PeloriumGraph* graph, QStringList current, int pin,
                                    ActionItem* action, bool* confirmed, PinOutMetaData* metaData);
};
