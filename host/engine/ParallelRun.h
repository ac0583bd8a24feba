// The run of every thread count: one chunk of the table at a time per
// worker, from parsing to formatting, in a TBB pipeline (the reader and the
// writer serial and in order, the workers in parallel), about two chunks per
// thread in flight. A row function takes the chunks one after the other, in
// row order, parsed ahead on the other threads. Output, log and status are
// byte for byte the same whatever the thread count and the road.
//
// A flow of actions is one such run: each chunk's rows go through every
// action, one after the other, on the worker that has the chunk (a row
// function's on the serial stage); each action commits its part in row
// order, and the rows that go out are those every action let through.
#pragma once

#include <QStringList>
#include <vector>

#include "host/engine/RunEngine.h"

class ActionLog;
class BatchTransform;
class ByteSink;
class CsvReader;
class Progress;
class RunObserver;

// One action of the run, with the log and observer that hear it.
struct RunStage {
    BatchTransform* batch = nullptr;
    ActionLog* log = nullptr;
    RunObserver* observer = nullptr;
    // Set by the run: the columns of the table the action got (known once
    // a row reached it).
    QStringList columns;
};

class ParallelRun {
public:
    // threads: for the action's batch path; a row function has one, the
    // reading and writing around it a few.
    explicit ParallelRun(int threads) : m_threads(threads) {}

    struct Output {
        char delimiter = ',';
        bool header = true;
        bool crlf = false;
    };

    // input: opened with openHeader; stages: the actions, in order (one at
    // least). The sink is not finished. Messages and rows going out are told
    // to each action's log and observer, and to progress, in row order.
    RunResult run(CsvReader& input, std::vector<RunStage>& stages, ByteSink* sink, const Output& output,
                  Progress& progress);

private:
    int m_threads;
};
