// The run of every thread count: one chunk of the table at a time per
// worker, from parsing to formatting, in a TBB pipeline (the reader and the
// writer serial and in order, the workers in parallel), about two chunks per
// thread in flight. A row function takes the chunks one after the other, in
// row order, parsed ahead on the other threads. Output, log and status are
// byte for byte the same whatever the thread count and the road.
#pragma once

#include "RunEngine.h"

class ActionLog;
class BatchTransform;
class ByteSink;
class CsvReader;
class Progress;
class RunObserver;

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

    // input: opened with openHeader. The sink is not finished. Messages
    // and rows going out are told to log, observer and progress in row order.
    RunResult run(CsvReader& input, BatchTransform& batch, ByteSink* sink, const Output& output, ActionLog& log,
                  RunObserver& observer, Progress& progress);

private:
    int m_threads;
};
