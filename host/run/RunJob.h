// One run of a table into its output file, as `pelorium run` and the
// window's Run on table take it: the table opened on the engine, the output
// opened (a byte-order mark in, one out), the engine's run of the flow, how
// it ended, and the output put in place only when the run succeeded and the
// caller still wants it (a signal or a cancel after the last row: not); a
// failed, stopped or cancelled run leaves an old file as it was.
#pragma once

#include <functional>
#include <vector>

#include "host/base/OutputFile.h"
#include "host/engine/RunEngine.h"
#include "host/run/Outcome.h"
#include "host/run/RunFiles.h"

class RunJob {
public:
    RunJob(const RunFiles& files, const RunSettings& settings);

    // The table opened and its header read; lineEndOfInput: the output's
    // lines end as the table's first record does.
    Outcome openTable(bool lineEndOfInput = false);
    // The output opened and begun.
    Outcome openOutput();
    // The flow over the table into the output. *result: the engine's, with
    // its hints; keep: asked after a run that succeeded, false leaves the
    // old file (Outcome::interrupted()).
    Outcome run(const std::vector<RunAction>& flow, RunResult* result, const std::function<bool()>& keep);

    RunEngine& engine() { return m_engine; }

private:
    RunFiles m_files;
    char m_delimiter;
    bool m_headerOutput;
    RunEngine m_engine;
    OutputFile m_output;
    bool m_byteOrderMark = false;
};
