// A copy of the edited action, made from what its save writes, for a run on
// another thread: the panel goes on changing the edited action's fields
// while the copy runs, and the copy's run status is its own.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "GlobalParameters.h"

class ActionItem;

class ActionSnapshot {
public:
    // Null when the plug-in cannot make the copy.
    static std::shared_ptr<ActionSnapshot> of(ActionItem* edited);
    ~ActionSnapshot();
    ActionSnapshot(const ActionSnapshot&) = delete;
    ActionSnapshot& operator=(const ActionSnapshot&) = delete;

    ActionItem* action() const { return m_action; }
    GlobalParameters* parameters() const { return m_parameters.get(); }
    // What the edited action's save wrote.
    const QString& savedText() const { return m_savedText; }
    // The columns it names to process.
    const QStringList& columns() const { return m_columns; }
    bool encrypting() const { return m_encrypting; }
    // The key file a run reads, expanded; empty when the key is in the action.
    const QString& keyFile() const { return m_keyFile; }
    // Why a run in the window must not read the key file (one that is not a
    // regular file can wait for ever), or empty.
    QString keyFileRefusal() const;

private:
    ActionSnapshot() = default;

    std::unique_ptr<GlobalParameters> m_parameters;
    ActionItem* m_action = nullptr;
    QString m_savedText;
    QStringList m_columns;
    QString m_keyFile;
    bool m_encrypting = true;
};
