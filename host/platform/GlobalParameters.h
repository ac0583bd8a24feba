// State a graph shares with its actions: the run status and the folder that
// relative file names are taken from.
#pragma once

#include <QString>

class GlobalParameters {
public:
    GlobalParameters() = default;
    explicit GlobalParameters(const QString& baseFolder) : m_baseFolder(baseFolder) {}

    // The run status: kRunStatusGood while a run goes well,
    // kRunStatusFailed once an action stopped it with an error.
    enum { kRunStatusGood = 0, kRunStatusFailed = 5 };
    int runStatus() const { return m_runStatus; }
    void setRunStatus(int status) { m_runStatus = status; }

    // The folder of the action (or graph) file; empty means the working
    // folder.
    QString baseFolder() const { return m_baseFolder; }
    void setBaseFolder(const QString& folder) { m_baseFolder = folder; }

    // "~/" is the home folder; a relative name is taken from the base folder.
    QString expandFile(const QString& name) const;
    // The inverse where it applies: a path under the base folder becomes
    // relative, one under the home folder "~/..."; others stay as they are.
    QString contractFile(const QString& path) const;

private:
    int m_runStatus = kRunStatusGood;
    QString m_baseFolder;
};
