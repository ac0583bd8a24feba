/*
 * Holds one table run's files, engine and output, and takes them through openTable(), openOutput()
 * and run() in that order. openTable() stores the byte-order mark flag that openOutput() needs,
 * and run() needs both files open.
 */
#include "host/run/RunJob.h"

RunJob::RunJob(const RunFiles& files, const RunSettings& settings)
    : m_files(files), m_delimiter(settings.delimiter), m_headerOutput(settings.headerOutput), m_engine(settings) {}

Outcome RunJob::openTable(bool lineEndOfInput) {
    bool crlf = false;
    const Outcome opened = ::openTable(m_files, m_delimiter, m_engine, &m_byteOrderMark,
                                       lineEndOfInput ? &crlf : nullptr);
    if (lineEndOfInput) m_engine.setCrlf(crlf);
    return opened;
}

Outcome RunJob::openOutput() {
    const Outcome opened = ::openOutput(m_files, &m_output);
    return opened.ok() ? startOutput(m_files, m_byteOrderMark, m_headerOutput, &m_output) : opened;
}

Outcome RunJob::run(const std::vector<RunAction>& flow, RunResult* result, const std::function<bool()>& keep) {
    *result = m_engine.run(flow, &m_output.sink());
    const Outcome end = outcomeOf(*result, m_files);
    // *result is filled before this return, so the caller has the rows and hints of a failed run
    // too. Leaving here or at keep() skips the commit.
    if (!end.ok()) return end;
    if (keep && !keep()) return Outcome::interrupted();
    return commitOutput(m_files, &m_output);
}
