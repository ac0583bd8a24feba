// The run on several threads, for an action with a batch path: one chunk of
// the table at a time per worker, from parsing to formatting, in a TBB
// pipeline (the reader and the writer serial and in order, the workers in
// parallel), about two chunks per thread in flight. Output, log and status
// are byte for byte those of the row function on one thread.
#pragma once

#include <memory>

#include "RunEngine.h"

class BatchTransform;
class ByteSink;
class CsvReader;
class Progress;
class RunObserver;

class ParallelRun {
public:
    explicit ParallelRun(int threads);
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    struct Output {
        char delimiter = ',';
        bool header = true;
        bool crlf = false;
    };

    // input: opened with openHeader. The sink is not finished. Messages
    // and rows going out are told to observer and progress in row order.
    RunResult run(CsvReader& input, BatchTransform& batch, ByteSink* sink, const Output& output,
                  RunObserver& observer, Progress& progress);

    struct Team; // the threads

private:
    std::unique_ptr<Team> m_team;
};
