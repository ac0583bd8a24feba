// Where the action's messages go during a run: the host's log sink. Each is
// told when it is logged (the progress line cleared, the text printed, the
// observer told), or, on the thread that runs a row function over a chunk,
// held with the chunk and told at its commit, after the rows before it went
// out: a run stopped by a failed write then says nothing of the rows after,
// whatever its thread count.
#pragma once

#include <QString>
#include <vector>

class Progress;
class RunObserver;

struct LogMessage {
    int level;
    QString text;
};

class ActionLog {
public:
    // Becomes MainUI's log sink until destroyed.
    ActionLog(RunObserver& observer, Progress& progress);
    ~ActionLog();
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    void tell(int level, const QString& text);
    void tell(const std::vector<LogMessage>& messages);

    // While it lives, what this thread logs goes to messages.
    class Hold {
    public:
        explicit Hold(std::vector<LogMessage>& messages);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::vector<LogMessage>* m_outer;
    };

private:
    void logged(int level, const QString& text);

    RunObserver& m_observer;
    Progress& m_progress;
};
