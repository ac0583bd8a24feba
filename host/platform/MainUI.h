// Services of the host's main window, reached through statics.
#pragma once

#include <QString>
#include <QStringList>

namespace contract {
struct Record;
}
class QWidget;
class ActionItem;
class PeloriumGraph;
class PinOutMetaData;

class MainUI {
public:
    enum { LogError = 1, LogWarning = 2 };

    // Writes a message to the host log: standard error, as it stands, with a
    // newline added when it has none. A host that runs an action hears its
    // messages through the action's own log (ActionItem::setLog), so that
    // runs at once never share one.
    static void addLog(int level, const QString& text);
    // The same for a host's note.
    static void printLog(const QString& text);

    // How a run's messages go to standard error: as text, or as one JSON
    // object each (`pelorium run --messages jsonl`). The program's choice,
    // made once before the run.
    enum class MessageForm { Text, Jsonl };
    static void setMessageForm(MessageForm form);
    static MessageForm messageForm();
    // A message of a run, in that form (printLog's text).
    static void say(const contract::Record& record);

    // What a message is about, for a host that acts on what happened rather
    // than on words: the action's own kind of message, the row it names
    // (-1: none) and the column or file.
    struct LogRecord {
        int kind = 0;
        qint64 row = -1;
        QString subject;
    };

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
