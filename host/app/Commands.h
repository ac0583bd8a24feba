// The pelorium commands. Each takes the arguments after its name and returns
// the exit status that finish() (Outcome.h) gives its end.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

class QApplication;

using Arguments = std::vector<std::string>;

int infoCommand(const Arguments& args);
int runCommand(const Arguments& args);
int newCommand(const Arguments& args);
int editCommand(const Arguments& args);
int keyCommand(const Arguments& args);
int splitCommand(const Arguments& args);

// One line to standard error.
void printError(const QString& line);
// Text to standard output, as UTF-8.
void printOut(const QString& text);

// The application of a command with a window, made once its options are read.
std::unique_ptr<QApplication> startGuiApplication();
