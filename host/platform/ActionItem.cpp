#include "host/platform/ActionItem.h"

#include <QRegularExpression>
#include <cstdlib>
#include <cstring>

#include "contract/KeyMaterial.h"
#include "host/platform/BatchTransform.h"
#include "host/platform/GlobalParameters.h"
#include "host/platform/MainUI.h"
#include "host/platform/RowPins.h"

ActionItem::ActionItem(XMLNode node, GlobalParameters* parameters) : m_parameters(parameters), m_node(node) {}

ActionItem::~ActionItem() = default;

UpdateClassWidget* ActionItem::createEditor(QWidget*) { return nullptr; }
QPixmap* ActionItem::icon(double) { return nullptr; }
bool ActionItem::addPinIn() { return false; }
bool ActionItem::addPinOut() { return false; }
bool ActionItem::removePinIn(int) { return false; }
bool ActionItem::removePinOut(int) { return false; }
QString ActionItem::description() { return QString(); }
void ActionItem::showHelp() {}
QStringList ActionItem::getFileTypes() { return QStringList(); }
QStringList ActionItem::categories() { return QStringList(); }
QStringList ActionItem::keywords() { return QStringList(); }
QStringList ActionItem::classIds() { return QStringList(); }

ActionItem* ActionItem::clone() {
    QString text;
    {
        XMLOutputStream stream(&text);
        save(stream, QString());
    }
    QString error;
    return newFromXML(XMLNode::parseString(text, &error), m_parameters);
}

char ActionItem::init() {
    m_warningFlag = 0;
    return 0;
}

char ActionItem::close() {
    // The key was for the run that ends here.
    m_runKey.reset();
    return 0;
}
void ActionItem::installRowFunction() {}
void ActionItem::wakeAll() {}
double ActionItem::computeCompletion() { return 0.0; }
bool ActionItem::completionIn2Pass() { return false; }
bool ActionItem::canRunInParallel() { return false; }
bool ActionItem::fullTableRequiredToComputeMetas() { return false; }
QString ActionItem::getHDFile() { return QString(); }
qint64 ActionItem::getHDTime() { return 0; }
void ActionItem::clearHDFile() {}
std::unique_ptr<BatchTransform> ActionItem::newBatchTransform() { return nullptr; }
QVariantMap ActionItem::parameterValues() { return QVariantMap(); }
bool ActionItem::setParameterValues(const QVariantMap&) { return false; }

void ActionItem::connectInputPin(int pin, RowSource* source) {
    if (pin < 0) return;
    if (m_inputs.size() <= static_cast<size_t>(pin)) m_inputs.resize(static_cast<size_t>(pin) + 1, nullptr);
    m_inputs[static_cast<size_t>(pin)] = source;
}

void ActionItem::connectOutputPin(int pin, RowSink* sink) {
    if (pin < 0) return;
    if (m_outputSinks.size() <= static_cast<size_t>(pin)) {
        m_outputSinks.resize(static_cast<size_t>(pin) + 1, nullptr);
        m_outputRows.resize(static_cast<size_t>(pin) + 1);
    }
    m_outputSinks[static_cast<size_t>(pin)] = sink;
}

OneRow* ActionItem::getNextRowFromInPin(int pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_inputs.size() || !m_inputs[static_cast<size_t>(pin)]) return nullptr;
    return m_inputs[static_cast<size_t>(pin)]->nextRow();
}

OneRow* ActionItem::getOutputRowForOutputPin(int pin) {
    if (pin < 0) return nullptr;
    if (m_outputRows.size() <= static_cast<size_t>(pin)) {
        m_outputRows.resize(static_cast<size_t>(pin) + 1);
        m_outputSinks.resize(static_cast<size_t>(pin) + 1, nullptr);
    }
    return &m_outputRows[static_cast<size_t>(pin)];
}

void ActionItem::setRowReadyForOutput(int pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_outputSinks.size()) return;
    if (RowSink* sink = m_outputSinks[static_cast<size_t>(pin)]) sink->putRow(m_outputRows[static_cast<size_t>(pin)]);
}

namespace {

// Said before whatever the action makes of the empty text: a key string of
// an unset variable would only be "too short". The value is never shown.
void warnUnset(const ActionItem& action, const QStringList& unset) {
    for (const QString& name : unset)
        action.log(MainUI::LogWarning,
                   QStringLiteral("Warning: the environment variable %1 is not set; it counts as empty.").arg(name));
}

QString expandWarningUnset(const ActionItem& action, const QString& text) {
    QStringList unset;
    QString expanded = ActionItem::expandVariables(text, &unset);
    warnUnset(action, unset);
    return expanded;
}

// An expanded text may be a key: its characters go before its memory does.
void wipeText(QString& text) {
    if (text.isDetached()) text.fill(QChar(0));
    text.clear();
}

} // namespace

QString ActionItem::expandString(const QString& text) const {
    return expandWarningUnset(*this, text);
}

void ActionItem::log(int level, const QString& text) const {
    if (m_log)
        m_log->logged(level, text, nullptr);
    else
        MainUI::addLog(level, text);
}

void ActionItem::log(int level, const QString& text, const MainUI::LogRecord& record) const {
    if (m_log)
        m_log->logged(level, text, &record);
    else
        MainUI::addLog(level, text);
}

void ActionItem::warnUnsetVariables(const QString& text) const {
    QStringList unset;
    QString expanded = expandVariables(text, &unset);
    wipeText(expanded);
    warnUnset(*this, unset);
}

QString ActionItem::expandVariables(const QString& text, QStringList* unset) {
    if (!contract::namesVariable(text)) return text;
    // The values straight from the environment, into a text that is never
    // copied as it grows: a value may be a key, and no copy of it may stay
    // behind in freed memory.
    int room = text.size();
    for (auto it = contract::variableReference().globalMatch(text); it.hasNext();) {
        const char* value = std::getenv(it.next().captured(1).toLocal8Bit().constData());
        room += value ? static_cast<int>(std::strlen(value)) : 0;
    }
    QString result;
    result.reserve(room);
    int last = 0;
    for (auto it = contract::variableReference().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += text.midRef(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const char* value = std::getenv(name.toLocal8Bit().constData());
        if (!value && unset && !unset->contains(name)) unset->append(name);
        if (value) {
            QString decoded = QString::fromLocal8Bit(value);
            result += decoded;
            wipeText(decoded);
        }
        last = m.capturedEnd();
    }
    result += text.midRef(last);
    return result;
}

QString ActionItem::expandFile(const QString& name) const {
    const QString expanded = expandWarningUnset(*this, name);
    if (m_parameters) return m_parameters->expandFile(expanded);
    return GlobalParameters().expandFile(expanded);
}

void ActionItem::saveAI(XMLOutputStream& stream, const QString& text, double version) {
    m_savedVersion = QString::number(version);
    stream << '<' << typeName() << " version='" << m_savedVersion << '\'';
    if (!text.isEmpty()) {
        ToXMLStringTool tool;
        stream << " name='" << tool.toXML(text) << '\'';
    }
}
