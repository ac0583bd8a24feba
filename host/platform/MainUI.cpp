#include "host/platform/MainUI.h"

#include <cstdio>

#include "host/platform/Utf8Text.h"

namespace {
MainUI::LogSink& logSink() {
    static MainUI::LogSink sink;
    return sink;
}
MainUI::RecordSink& recordSink() {
    static MainUI::RecordSink sink;
    return sink;
}
int g_userMode = 1;
PeloriumGraph* g_editedGraph = nullptr;
} // namespace

void MainUI::addLog(int level, const QString& text) {
    if (logSink()) {
        logSink()(level, text);
        return;
    }
    printLog(text);
}

void MainUI::addLog(int level, const QString& text, const LogRecord& record) {
    addLog(level, text);
    if (recordSink()) recordSink()(level, record);
}

void MainUI::setRecordSink(RecordSink sink) {
    recordSink() = std::move(sink);
}

void MainUI::printLog(const QString& text) {
    QByteArray bytes = utf8FromText(text);
    if (!bytes.endsWith('\n')) bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void MainUI::setLogSink(LogSink sink) {
    logSink() = std::move(sink);
}

int MainUI::userMode() {
    return g_userMode;
}

void MainUI::setUserMode(int mode) {
    g_userMode = mode;
}

PeloriumGraph* MainUI::editedGraph() {
    return g_editedGraph;
}

void MainUI::setEditedGraph(PeloriumGraph* graph) {
    g_editedGraph = graph;
}
