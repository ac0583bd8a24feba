// Memory for the str objects a run makes, touched beforehand on the workers.
//
// Making a str under the GIL is cheap once its memory is there; on fresh
// memory the first touch of each page (a page fault) takes most of the time,
// and under the GIL it is serial. Python's small-object allocator takes its
// memory in arenas through a documented hook (PyObject_SetArenaAllocator):
// this pool sits behind the hook and hands out arenas whose pages workers
// have already touched, falling back to the allocator it replaced. What a
// run does not use is given back when it ends.
#pragma once

#include <cstddef>

namespace arenaPool {

// Puts the pool behind Python's arena hook, once; the GIL held.
void install();

// The objects of about bytes more are on their way: touches arenas for them.
// Any thread, without the GIL.
void prepare(size_t bytes);

// The end of a run: arenas not handed out are given back. The GIL held.
void release();

// Bytes Python's allocator takes for a str of length code points up to maxChar.
size_t strBytes(size_t length, unsigned maxChar);

} // namespace arenaPool
