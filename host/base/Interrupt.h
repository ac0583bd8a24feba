// SIGINT, SIGTERM and SIGHUP. The handler does only what is safe in a
// handler: it removes the temporary files registered below, sets a flag and
// wakes reads that wait (interruptWakeFd). What follows depends on the mode:
// by default the signal then takes its usual course (the process ends);
// after stopOnInterrupt() the program goes on and ends itself at its next
// look at interruptRequested() (a run: "interrupted", exit 128 + signal).
//
// One set of this state per program: the plug-in's own copy of this library
// never installs the handler.
#pragma once

#include <signal.h>

// Installs the handler (default mode). Call once, early, from main().
void installInterruptHandlers();
// From now on a signal only sets the flag (the first one: a second one ends
// the process at once).
void stopOnInterrupt();

// True once a signal came. Cheap: every row of a run may ask.
bool interruptRequested();
// The signal that came (SIGINT, SIGTERM, SIGHUP), 0 before.
int interruptSignal();
// Becomes readable once a signal came and stays so: poll it beside what a
// read waits for. -1 before installInterruptHandlers().
int interruptWakeFd();
// The text a read or write that was cut short fails with.
extern const char kInterruptedReason[];
// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for others.
const char* signalName(int sig);

// Code of others that waits and retries after EINTR never looks at the flag
// (Qt's QFile opening a FIFO that has no writer). While one of these lives
// in any thread, a signal in stop mode ends the process at once as a stopped
// run ends: "WHO: interrupted by SIGNAL", exit 128 + signal. Temporary files
// are removed first as ever. A signal that came before is acted on here.
class ExitOnInterrupt {
public:
    // who: a literal ("pelorium run"); inactive when !active.
    ExitOnInterrupt(const char* who, bool active);
    ~ExitOnInterrupt();
    ExitOnInterrupt(const ExitOnInterrupt&) = delete;
    ExitOnInterrupt& operator=(const ExitOnInterrupt&) = delete;

private:
    bool m_active;
};

// A temporary file name (in the folder open as folderFd) that the handler
// removes; unregister before the name goes away or is put in place. Slot -1
// when all slots are taken (the name then stays unguarded). Register with
// the three signals blocked (InterruptGuard), so that no signal falls
// between the file's creation and its registration.
int registerTemporary(int folderFd, const char* name);
void unregisterTemporary(int slot);

// Blocks the three signals in this thread for its lifetime.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    sigset_t m_old;
};
