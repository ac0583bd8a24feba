#include "host/platform/MainUI.h"

#include <cstdio>

#include "host/platform/Utf8Text.h"

namespace {
int g_userMode = 1;
PeloriumGraph* g_editedGraph = nullptr;
} // namespace

void MainUI::addLog(int, const QString& text) {
    printLog(text);
}

void MainUI::printLog(const QString& text) {
    QByteArray bytes = utf8FromText(text);
    if (!bytes.endsWith('\n')) bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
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
