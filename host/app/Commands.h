// The pelorium commands. Each takes the arguments after its name and returns
// the exit status: 0 success, 1 the action stopped the run with an error,
// 2 a usage error or a bad file.
#pragma once

#include <QStringList>

int infoCommand(const QStringList& args);
int runCommand(const QStringList& args);
int newCommand(const QStringList& args);
int editCommand(const QStringList& args);
int keyCommand(const QStringList& args);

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
