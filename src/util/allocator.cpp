#include "util/allocator.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
//! The least an arena maps at a time; untouched pages cost nothing.
constexpr std::size_t kArenaMapping = std::size_t{64} << 20;

std::size_t round_up(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

}  // namespace

HugePageMapping::HugePageMapping(std::size_t bytes) {
    size_ = round_up(bytes == 0 ? 1 : bytes, kHugePage);
#if defined(__linux__)
    raw_size_ = size_ + kHugePage;
    raw_ = mmap(nullptr, raw_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw_ == MAP_FAILED) {
        raw_ = nullptr;
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(raw_);
    data_ = reinterpret_cast<void*>(round_up(address, kHugePage));
    // Without huge pages the memory still works, page by page.
    (void)madvise(data_, size_, MADV_HUGEPAGE);
#else
    raw_ = ::operator new(size_, std::align_val_t{kHugePage});
    raw_size_ = size_;
    data_ = raw_;
#endif
}

HugePageMapping::~HugePageMapping() {
#if defined(__linux__)
    if (raw_ != nullptr) munmap(raw_, raw_size_);
#else
    ::operator delete(raw_, std::align_val_t{kHugePage});
#endif
}

void HugePageArena::do_deallocate(void* piece, std::size_t bytes, std::size_t alignment) {
    if (bytes < kSmallPiece) ::operator delete(piece, std::align_val_t{alignment});
}

HugePageArena::~HugePageArena() = default;

void* HugePageArena::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes < kSmallPiece) return ::operator new(bytes, std::align_val_t{alignment});
    const auto aligned = [&](char* at) {
        return reinterpret_cast<char*>(round_up(reinterpret_cast<std::uintptr_t>(at), alignment));
    };
    char* at = next_ == nullptr ? nullptr : aligned(next_);
    if (at == nullptr || at > end_ || bytes > static_cast<std::size_t>(end_ - at)) {
        const auto& mapping =
            mappings_.emplace_back(std::make_unique<HugePageMapping>(std::max(kArenaMapping, bytes + alignment)));
        next_ = static_cast<char*>(mapping->data());
        end_ = next_ + mapping->size();
        at = aligned(next_);
    }
    next_ = at + bytes;
    return at;
}

}  // namespace orvane
