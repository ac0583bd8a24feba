/*
 * Writes the host's messages to standard error and holds its process-wide settings. Log calls wrap
 * their text in a record and end in say(), which picks the output form. The settings are plain
 * variables without a lock.
 */
#include "host/platform/MainUI.h"

#include <cstdio>

#include "contract/Records.h"
#include "host/platform/Utf8Text.h"

namespace {
int g_userMode = 1;
MainUI::MessageForm g_messageForm = MainUI::MessageForm::Text;
// Only borrowed: replacing the pointer deletes nothing.
PeloriumGraph* g_editedGraph = nullptr;
} // namespace

void MainUI::addLog(int level, const QString& text) {
    say(contract::hostLine("text", level, text));
}

void MainUI::printLog(const QString& text) {
    say(contract::hostLine("text", contract::kLevelNote, text));
}

void MainUI::setMessageForm(MessageForm form) {
    g_messageForm = form;
}

MainUI::MessageForm MainUI::messageForm() {
    return g_messageForm;
}

void MainUI::say(const contract::Record& record) {
    QByteArray bytes = g_messageForm == MessageForm::Jsonl ? contract::jsonLine(record) : utf8FromText(record.text);
    // An empty text has no newline either, so it comes out as a blank line.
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
