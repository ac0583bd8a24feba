// Base of every action of a graph: its pins, its run state, the host's
// substitutions and the opening of its saved element.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "host/platform/MainUI.h"
#include "host/platform/OneRow.h"
#include "host/platform/XMLNode.h"

class GlobalParameters;
class QPixmap;
class QWidget;
class RowSink;
class RowSource;
class UpdateClassWidget;
class ActionItem;
class BatchTransform;
namespace contract {
struct RunKey;
}

// Called once per input row; true means the action has finished (no more
// input, or an error).
typedef bool (*RowFunction)(ActionItem* action);

// Where an action's messages go while a host runs it (ActionItem::setLog):
// each message with what it is about, on the thread the action logs on. Each
// host has its own, so that two runs at once (the window's preview beside
// its run on the table) never share one.
class ActionLogReceiver {
public:
    virtual ~ActionLogReceiver() = default;
    // record: what the message is about, null when the action did not say.
    virtual void logged(int level, const QString& text, const MainUI::LogRecord* record) = 0;
};

class ActionItem {
public:
    // The values of the base's run mode: how the host may schedule the row
    // function.
    enum RunMode { kRunModeUnset = 0, kRunModeRowAtATime = 2 };

    ActionItem(XMLNode node, GlobalParameters* parameters);

    virtual const char* typeName() = 0;
    virtual UpdateClassWidget* createEditor(QWidget* parent);
    virtual QPixmap* icon(double size);
    virtual bool addPinIn();
    virtual bool addPinOut();
    virtual bool removePinIn(int pin);
    virtual bool removePinOut(int pin);
    virtual QString description();
    virtual void showHelp();
    virtual QStringList getFileTypes();
    virtual QStringList categories();
    virtual QStringList keywords();
    virtual QStringList classIds();
    // A new action with the same parameters (through save and newFromXML).
    virtual ActionItem* clone();
    virtual void save(XMLOutputStream& stream, QString text) = 0;
    virtual char init();
    virtual char close();
    virtual void installRowFunction();
    virtual void wakeAll();
    virtual double computeCompletion();
    virtual bool completionIn2Pass();
    virtual bool canRunInParallel();
    virtual bool fullTableRequiredToComputeMetas();
    virtual QString getHDFile();
    virtual qint64 getHDTime();
    virtual void clearHDFile();
    virtual ~ActionItem();
    virtual ActionItem* newFromXML(XMLNode node, GlobalParameters* parameters) = 0;
    // The action's batch path for the run engine (BatchTransform.h), valid
    // while the action lives; null when it has none, and then its rows go
    // through the row function, one thread whatever the engine could use.
    virtual std::unique_ptr<BatchTransform> newBatchTransform();
    // The action's parameters by the names of its saved element's
    // attributes, for a host that reads them without saving and parsing the
    // action (which key file a run reads, say); empty when it tells none.
    virtual QVariantMap parameterValues();
    // The inverse: sets the parameters that values names (a value of the
    // parameter's type), the others stay. False when the action takes none.
    virtual bool setParameterValues(const QVariantMap& values);

    // Rows. The host connects the pins before a run.
    void connectInputPin(int pin, RowSource* source);
    void connectOutputPin(int pin, RowSink* sink);
    OneRow* getNextRowFromInPin(int pin);
    OneRow* getOutputRowForOutputPin(int pin);
    void setRowReadyForOutput(int pin);

    // Runs the installed row function once.
    bool processNextRow() { return m_rowFunction ? m_rowFunction(this) : true; }

    // "${NAME}" becomes the environment variable NAME (empty when unset, with
    // a warning in the log that names it).
    QString expandString(const QString& text) const;
    // The same substitution without an action; the names of the variables
    // that are not set go to *unset.
    static QString expandVariables(const QString& text, QStringList* unset = nullptr);
    // A stored file name as a usable path: "${NAME}" as in expandString,
    // then GlobalParameters::expandFile.
    QString expandFile(const QString& name) const;
    // The warnings of expandString for text, without expanding it.
    void warnUnsetVariables(const QString& text) const;

    // Where the action's messages go (null: the host log, MainUI::addLog),
    // set by the host around a run.
    void setLog(ActionLogReceiver* log) { m_log = log; }
    // A message of the action, and what it is about.
    void log(int level, const QString& text) const;
    void log(int level, const QString& text, const MainUI::LogRecord& record) const;

    // The key of the action's next run, read once by the host before it (to
    // compare its check value): the action keys the run with it and reads no
    // key of its own, so that a key file replaced in between is not used.
    // Null, the default: the action reads its key itself. close() lets it go.
    void setRunKey(std::shared_ptr<const contract::RunKey> key) { m_runKey = std::move(key); }
    const std::shared_ptr<const contract::RunKey>& runKey() const { return m_runKey; }

    // Writes the opening of the action's element, up to its own attributes:
    // "<Type version='V'", and " name='text'" when text is not empty.
    void saveAI(XMLOutputStream& stream, const QString& text, double version);
    // The version the action's last save wrote (saveAI's), as it wrote it;
    // empty before its first save.
    const QString& savedVersion() const { return m_savedVersion; }

    GlobalParameters* globalParameters() const { return m_parameters; }
    // The number the run's first row has in the whole table: not 0 when the
    // rows are a part of a larger table (a cluster runs parts apart), so
    // that messages name the rows the whole table's run would name.
    qint64 firstRowNumber() const { return m_firstRowNumber; }
    void setFirstRowNumber(qint64 number) { m_firstRowNumber = number; }
    bool hasWarning() const { return m_warningFlag != 0; }
    bool hasError() const { return m_errorFlag != 0; }

protected:
    GlobalParameters* m_parameters;
    char m_warningFlag = 0;
    char m_errorFlag = 0;
    RowFunction m_rowFunction = nullptr;
    // How the scheduler may run the action (RunMode).
    RunMode m_runMode = kRunModeUnset;
    XMLNode m_node;

private:
    qint64 m_firstRowNumber = 0;
    ActionLogReceiver* m_log = nullptr;
    QString m_savedVersion;
    std::shared_ptr<const contract::RunKey> m_runKey;
    std::vector<RowSource*> m_inputs;
    std::vector<RowSink*> m_outputSinks;
    std::vector<OneRow> m_outputRows;
};
