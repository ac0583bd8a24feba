/*
 * Builds a private copy of an action that another thread can run, with its key read and judged
 * beforehand. of() fills the copy, handKey() passes it the shared key before a run, and
 * sameRunAs() compares two copies by saved text and key.
 */
#include "host/run/ActionSnapshot.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "host/platform/ActionItem.h"
#include "host/platform/XMLNode.h"

std::shared_ptr<ActionSnapshot> ActionSnapshot::of(ActionItem* edited) {
    std::shared_ptr<ActionSnapshot> copy(new ActionSnapshot);
    const GlobalParameters* from = edited->globalParameters();
    copy->m_parameters = std::make_unique<GlobalParameters>(from ? from->baseFolder() : QString());
    contract::Parameters p = parametersOf(edited);
    copy->m_keyFile = keyFilePath(p, *copy->m_parameters);
    // keyFileRefusal() looks at m_keyFile, so that is set first. A refused file is not read and
    // leaves m_key null.
    if (copy->keyFileRefusal().isEmpty()) {
        copy->m_key = readRunKey(p, *copy->m_parameters);
        copy->m_verdict = judgeRunKey(p, *copy->m_key);
    }
    // Worked out before stringKey is cleared below; after that a key text would count as no key. A
    // name of blanks trims to empty and counts as none.
    copy->m_namesNoKey = (p.keyInFile() ? p.fileNameKey : p.stringKey).trimmed().isEmpty();
    // The copy runs with the key read above; a key text stays the edited
    // action's alone.
    if (contract::holdsKeyInClear(p)) p.stringKey = QString();
    copy->m_action = edited->newFromXML(elementOf(p), copy->m_parameters.get());
    if (!copy->m_action) return nullptr;
    copy->m_savedText = ::savedText(copy->m_action);
    copy->m_values = p;
    return copy;
}

ActionSnapshot::~ActionSnapshot() {
    // The action was made with a pointer to m_parameters, so it goes here, before the members are
    // destroyed.
    delete m_action;
}

void ActionSnapshot::handKey() const {
    m_action->setRunKey(m_key);
}

bool ActionSnapshot::sameRunAs(const ActionSnapshot& other) const {
    if (m_savedText != other.m_savedText || !m_key != !other.m_key) return false;
    return !m_key || (m_key->problem == other.m_key->problem &&
                      m_key->bytes.equals(other.m_key->bytes.data(), other.m_key->bytes.size()));
}

QString ActionSnapshot::keyFileRefusal() const {
    const QFileInfo key(m_keyFile);
    if (m_keyFile.isEmpty() || !key.exists() || key.isFile()) return QString();
    return QCoreApplication::translate("ActionSnapshot", "the key file %1 is not a regular file: the window does not read it (pelorium run does)")
        .arg(m_keyFile);
}
