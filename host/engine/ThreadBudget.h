// How many threads a run may count on. TBB ends the process when it cannot
// start a worker it has counted on (the user's processes at their limit, no
// address space for a stack), and a thread takes memory besides its stack: a
// run's team is sized to what a trial gives, where each thread is started,
// with its stack, and its share of memory is mapped, after the memory the
// run needs whatever its threads. Under a limit on address space the default
// thread count then fits where one thread fits.
#pragma once

#include <cstddef>

// The most threads a run or a transform takes: more only add chunks in
// flight.
constexpr int kMaxThreads = 256;
// A worker's stack: the stages recurse nowhere.
constexpr size_t kThreadStackBytes = size_t(512) << 10;
// What a run holds whatever its threads (the chunks in flight and their
// buffers' slack), and what each thread holds besides its stack (its parser,
// cells and the action's buffers).
constexpr size_t kTeamBytes = size_t(24) << 20;
constexpr size_t kThreadBytes = size_t(1) << 20;

// Threads that can run at once, the calling thread counted, from 1 to wanted.
int startableThreads(int wanted);

// Every thread that allocates gets a malloc arena of its own, with 64 MiB of
// address space reserved for it: under a limit on address space the threads
// share the process's instead. (Without one, the reservations cost nothing,
// and threads starting together allocate faster from arenas of their own.)
void shareMallocArenaUnderLimit();
