#include "python/native/ArenaPool.h"

#include <Python.h>

#include <mutex>
#include <sys/mman.h>
#include <unordered_set>
#include <vector>

namespace arenaPool {

namespace {

// Python's arena size since 3.10 on 64-bit systems; a request of another
// size goes to the allocator the pool replaced.
constexpr size_t kArenaSize = size_t(1) << 20;
constexpr size_t kPage = 4096;

struct Pool {
    std::mutex lock;
    PyObjectArenaAllocator previous{};
    std::vector<void*> ready;         // touched, not handed out
    std::unordered_set<void*> ours;   // mapped here, handed out or not
    size_t wanted = 0, made = 0;      // bytes of the run, of the arenas touched for it
    bool arenas = false;              // Python's objects come from arenas (not PYTHONMALLOC=malloc)
};

Pool& pool() {
    static auto* p = new Pool; // for the process: arenas may outlive any run
    return *p;
}

void* allocArena(void* ctx, size_t size) {
    Pool& p = *static_cast<Pool*>(ctx);
    if (size == kArenaSize) {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.ready.empty()) {
            void* arena = p.ready.back();
            p.ready.pop_back();
            return arena;
        }
    }
    return p.previous.alloc(p.previous.ctx, size);
}

void freeArena(void* ctx, void* arena, size_t size) {
    Pool& p = *static_cast<Pool*>(ctx);
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.ours.erase(arena) == 0) {
            p.previous.free(p.previous.ctx, arena, size);
            return;
        }
    }
    munmap(arena, size);
}

void* touchedArena() {
    void* arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED) return nullptr;
    for (size_t at = 0; at < kArenaSize; at += kPage) static_cast<volatile char*>(arena)[at] = 0;
    return arena;
}

} // namespace

void install() {
    static bool done = false;
    if (done) return;
    done = true;
    Pool& p = pool();
    // With PYTHONMALLOC=malloc objects come from malloc: no arena is asked for.
    PyMemAllocatorEx objects{}, raw{};
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &objects);
    PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &raw);
    p.arenas = objects.malloc != raw.malloc;
    PyObject_GetArenaAllocator(&p.previous);
    PyObjectArenaAllocator mine{&p, allocArena, freeArena};
    PyObject_SetArenaAllocator(&mine);
}

void prepare(size_t bytes) {
    Pool& p = pool();
    if (!p.arenas) return;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.wanted += bytes;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(p.lock);
            if (p.made >= p.wanted) return;
            p.made += kArenaSize;
        }
        void* arena = touchedArena();
        if (!arena) return;
        std::lock_guard<std::mutex> guard(p.lock);
        p.ready.push_back(arena);
        p.ours.insert(arena);
    }
}

void release() {
    Pool& p = pool();
    std::vector<void*> left;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        left.swap(p.ready);
        for (void* arena : left) p.ours.erase(arena);
        p.wanted = p.made = 0;
    }
    for (void* arena : left) munmap(arena, kArenaSize);
}

size_t strBytes(size_t length, unsigned maxChar) {
    const size_t header = maxChar < 128 ? sizeof(PyASCIIObject) : sizeof(PyCompactUnicodeObject);
    const size_t unit = maxChar < 256 ? 1 : maxChar < 65536 ? 2 : 4;
    const size_t bytes = (header + (length + 1) * unit + 15) & ~size_t(15);
    // Larger objects come from malloc, not from arenas.
    return bytes <= 512 ? bytes : 0;
}

} // namespace arenaPool
