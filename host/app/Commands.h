// The pelorium commands. Each takes the arguments after its name and returns
// the exit status: 0 success, 1 the action stopped the run with an error,
// 2 a usage error or a bad file.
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

// The work of "pelorium key new" and "pelorium key check", apart from reading
// the command line. keyNewCommand: a key of 8 bytes (24 when longKey) written
// to outputPath as a key file, or as Base64 text to standard output when
// outputPath is empty. keyCheckCommand: the check value of the key file, or of
// keyString when haveKeyString.
int keyNewCommand(bool longKey, const QString& outputPath, bool base64, bool force);
int keyCheckCommand(const QString& file, const QString& keyString, bool haveKeyString);

// "pelorium COMMAND: message" and a pointer to the command's help; returns 2.
int usageError(const char* command, const QString& message);
// "pelorium COMMAND: message"; returns 2.
int commandFailure(const char* command, const QString& message);

// One line to standard error.
void printError(const QString& line);
// Text to standard output, as UTF-8.
void printOut(const QString& text);

// The application of a command with a window, made once its options are read.
std::unique_ptr<QApplication> startGuiApplication();
