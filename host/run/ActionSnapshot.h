// A copy of the edited action, made from what its save writes, for a run on
// another thread: the panel goes on changing the edited action's fields
// while the copy runs, and the copy's run status is its own. Its key is read
// once, when the copy is made, and handed to the copy: a key written in the
// action is not copied as text, and a key file replaced later is not read.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "host/platform/GlobalParameters.h"
#include "host/run/ActionFile.h"

class ActionItem;

class ActionSnapshot {
public:
    // Null when the plug-in cannot make the copy.
    static std::shared_ptr<ActionSnapshot> of(ActionItem* edited);
    ~ActionSnapshot();
    ActionSnapshot(const ActionSnapshot&) = delete;
    ActionSnapshot& operator=(const ActionSnapshot&) = delete;

    ActionItem* action() const { return m_action; }
    // Hands the copy its key, before each of its runs (a run lets it go):
    // on the thread that runs it.
    void handKey() const;
    GlobalParameters* parameters() const { return m_parameters.get(); }
    // A run of it gives what a run of other gives: the same parameters and
    // the same key.
    bool sameRunAs(const ActionSnapshot& other) const;
    // Its parameters (those of the edited action when the copy was made,
    // without a key text).
    const contract::Parameters& values() const { return m_values; }
    // The columns it names to process.
    const QStringList& columns() const { return m_values.columnNames; }
    bool encrypting() const { return m_values.jobIsToEncrypt; }
    // The key file a run reads, expanded; empty when the key is in the action.
    const QString& keyFile() const { return m_keyFile; }
    // Why a run in the window must not read the key file (one that is not a
    // regular file can wait for ever), or empty.
    QString keyFileRefusal() const;
    // What the host says of the key before the run (its check value).
    const KeyVerdict& keyVerdict() const { return m_verdict; }
    // The edited action names no key yet (neither a key file nor a text).
    bool namesNoKey() const { return m_namesNoKey; }

private:
    ActionSnapshot() = default;

    std::unique_ptr<GlobalParameters> m_parameters;
    ActionItem* m_action = nullptr;
    QString m_savedText; // of the copy, without a key text
    std::shared_ptr<contract::RunKey> m_key;
    KeyVerdict m_verdict;
    contract::Parameters m_values;
    QString m_keyFile;
    bool m_namesNoKey = false;
};
