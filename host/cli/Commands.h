// The pelorium commands. Each takes the arguments after its name and returns
// the exit status that finish() (below) gives its end.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "contract/Records.h"
#include "host/run/Outcome.h"

class QApplication;

using Arguments = std::vector<std::string>;

// Tells the user how the command ended and returns its exit status. A
// failure, or a run the action stopped, while a signal was being handled is
// told as the signal: the signal caused it.
int finish(const char* command, const Outcome& outcome);

int infoCommand(const Arguments& args);
int runCommand(const Arguments& args);
int newCommand(const Arguments& args);
int editCommand(const Arguments& args);
int keyCommand(const Arguments& args);
int splitCommand(const Arguments& args);
// Hidden: the completion script of a shell (bash, zsh, fish), made from
// every command's option definitions.
int completionCommand(const Arguments& args);

// Each command's command line (its name, options and subcommands), for the
// completion scripts.
struct CommandSyntax;
CommandSyntax runSyntax();
CommandSyntax newSyntax();
CommandSyntax editSyntax();
CommandSyntax infoSyntax();
CommandSyntax keySyntax();
CommandSyntax splitSyntax();
// Every command's, with its summary, in the order the help lists them.
std::vector<CommandSyntax> commandSyntaxes();

// One line to standard error.
void printError(const QString& line);
// A message of a run: its text, or with `--messages jsonl` its record.
void printLine(const contract::Record& line);
// Each warning about a file: "pelorium COMMAND: warning: FILE: what".
void printWarnings(const char* command, const QString& file, const QStringList& warnings);
// A key given on the command line: "pelorium COMMAND: note: other users of
// this machine can see ...", with the way out ("${NAME}").
void noteKeyOnCommandLine(const char* command);
// Text to standard output, as UTF-8.
void printOut(const QString& text);

// Whether a window can be shown: a display, or a Qt platform that needs none.
Outcome displayAvailable();
// The application of a command with a window, made once its options are read
// and a display is known to be there. Qt's failure to open the display ends
// the program with a message and exit status 2.
std::unique_ptr<QApplication> startGuiApplication();
