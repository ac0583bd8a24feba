#include "ActionItem.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include "BatchTransform.h"
#include "GlobalParameters.h"
#include "MainUI.h"
#include "RowPins.h"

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

char ActionItem::close() { return 0; }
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
QString expandWarningUnset(const QString& text) {
    QStringList unset;
    const QString expanded = ActionItem::expandVariables(text, &unset);
    for (const QString& name : unset)
        MainUI::addLog(MainUI::LogWarning,
                       QStringLiteral("Warning: the environment variable %1 is not set; it counts as empty.").arg(name));
    return expanded;
}

} // namespace

QString ActionItem::expandString(const QString& text) const {
    return expandWarningUnset(text);
}

QString ActionItem::expandVariables(const QString& text, QStringList* unset) {
    if (!text.contains(QLatin1String("${"))) return text;
    static const QRegularExpression variable(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString result;
    int last = 0;
    for (auto it = variable.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        result += text.midRef(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (unset && !env.contains(name) && !unset->contains(name)) unset->append(name);
        result += env.value(name);
        last = m.capturedEnd();
    }
    result += text.midRef(last);
    return result;
}

QString ActionItem::expandFile(const QString& name) const {
    const QString expanded = expandWarningUnset(name);
    if (m_parameters) return m_parameters->expandFile(expanded);
    return GlobalParameters().expandFile(expanded);
}

void ActionItem::saveAI(XMLOutputStream& stream, const QString& text, double version) {
    stream << '<' << typeName() << " version='" << QString::number(version) << '\'';
    if (!text.isEmpty()) {
        ToXMLStringTool tool;
        stream << " name='" << tool.toXML(text) << '\'';
    }
}
