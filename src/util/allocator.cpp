#include "util/allocator.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#endif

namespace orvane {

void keep_freed_memory_for_reuse() {
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // Blocks below 32 MiB come from the heap, and up to 64 MiB of free
        // heap top stays mapped.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
    });
}

#if defined(__GLIBC__)
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

//! The range of the program break heap, which holds the main thread's arena (the other
//! threads' arenas are mappings of their own).
bool break_heap_range(unsigned long& start, unsigned long& end) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "[heap]") != nullptr) found = std::sscanf(line, "%lx-%lx", &start, &end) == 2;
    }
    std::fclose(maps);
    return found;
}

}  // namespace
#endif

void return_freed_memory_to_system() {
#if defined(__GLIBC__)
    // The trim drops the free pages of every arena, the main thread's too; those are then
    // filled in again at once, as zeroed pages, without touching what is in use. Anything
    // the trim shortened the heap by stays returned; a page the main thread faulted in
    // meanwhile is left as it is.
    unsigned long start = 0;
    unsigned long end = 0;
    malloc_trim(0);
    if (break_heap_range(start, end) && end > start) {
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#endif
}

}  // namespace orvane
