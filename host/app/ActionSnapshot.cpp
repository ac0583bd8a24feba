/*
 * Copies an action by way of its saved text: the edited action is saved, the text parsed, and the
 * edited action makes a second one from it. Columns, direction and key file are then read from the
 * copy, so they match what will run.
 */
#include "ActionSnapshot.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "ActionFile.h"
#include "ActionItem.h"
#include "XMLNode.h"

std::shared_ptr<ActionSnapshot> ActionSnapshot::of(ActionItem* edited) {
    std::shared_ptr<ActionSnapshot> copy(new ActionSnapshot);
    copy->m_savedText = ::savedText(edited);
    const GlobalParameters* from = edited->globalParameters();
    copy->m_parameters = std::make_unique<GlobalParameters>(from ? from->baseFolder() : QString());
    QString error;
    const XMLNode node = XMLNode::parseString(copy->m_savedText, &error);
    if (node.isEmpty()) return nullptr;
    copy->m_action = edited->newFromXML(node, copy->m_parameters.get());
    if (!copy->m_action) return nullptr;
    const contract::Parameters p = parametersOf(copy->m_action);
    copy->m_columns = p.columnNames;
    copy->m_encrypting = p.jobIsToEncrypt;
    copy->m_keyFile = keyFilePath(copy->m_action, *copy->m_parameters);
    return copy;
}

// The action goes first, while m_parameters, which it was given, still exists; the plug-in must
// still be loaded.
ActionSnapshot::~ActionSnapshot() {
    delete m_action;
}

QString ActionSnapshot::keyFileRefusal() const {
    const QFileInfo key(m_keyFile);
    // A missing key file is not refused here: only one that exists and is not a regular file gives
    // a text.
    if (m_keyFile.isEmpty() || !key.exists() || key.isFile()) return QString();
    return QCoreApplication::translate("ActionSnapshot", "the key file %1 is not a regular file: the window does not read it (pelorium run does)")
        .arg(m_keyFile);
}
