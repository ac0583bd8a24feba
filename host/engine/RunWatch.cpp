#include "RunWatch.h"

#include "Progress.h"

std::string RunWatch::progressText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->text() : std::string();
}

uint64_t RunWatch::rows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->rows() : 0;
}

double RunWatch::fraction() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress ? m_progress->fraction() : -1;
}

void RunWatch::cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_progress) m_progress->cancel();
}

bool RunWatch::cancelled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void RunWatch::attach(Progress* progress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = progress;
    if (progress && m_cancelled) progress->cancel();
}
