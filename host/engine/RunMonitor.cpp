#include "host/engine/RunMonitor.h"

#include "host/engine/Progress.h"

std::string RunMonitor::progressText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->text() : std::string();
}

uint64_t RunMonitor::rows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->rows() : 0;
}

double RunMonitor::fraction() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->fraction() : -1;
}

void RunMonitor::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_progress) m_progress->cancel();
}

bool RunMonitor::cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void RunMonitor::attach(Progress* progress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = progress;
    if (progress && m_cancelled) progress->cancel();
}
