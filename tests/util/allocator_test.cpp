#include "util/allocator.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr int kBlocks = 32;

//! Blocks freed in the heap of the calling thread, each with a block of the same size kept after
//! it, so that they stay apart from each other and from the heap's top; returns the freed
//! blocks' addresses.
std::vector<std::uintptr_t> free_blocks_in_this_threads_heap(std::vector<void*>& kept) {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        std::memset(blocks.back(), 1, kBlock);
        kept.push_back(std::malloc(kBlock));
    }
    std::vector<std::uintptr_t> addresses;
    for (void* block : blocks) {
        addresses.push_back(reinterpret_cast<std::uintptr_t>(block));
        std::free(block);
    }
    return addresses;
}

//! How many of the pages well inside the freed blocks are resident.
int resident_pages(const std::vector<std::uintptr_t>& blocks) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    int resident = 0;
    for (const std::uintptr_t block : blocks) {
        const std::uintptr_t middle = (block + kBlock / 2) & ~(page - 1);
        unsigned char in_core = 0;
        if (mincore(reinterpret_cast<void*>(middle), page, &in_core) == 0 && (in_core & 1) != 0) ++resident;
    }
    return resident;
}

TEST(ReturnFreedMemory, AWorkersFreedPagesGoBackWhileTheMainThreadsHeapStaysResident) {
    keep_freed_memory_for_reuse();  // blocks of this size then come from the heap
    std::vector<void*> kept;
    const std::vector<std::uintptr_t> main_blocks = free_blocks_in_this_threads_heap(kept);
    std::vector<std::uintptr_t> worker_blocks;
    std::vector<void*> worker_kept;
    std::thread([&] { worker_blocks = free_blocks_in_this_threads_heap(worker_kept); }).join();
    ASSERT_EQ(resident_pages(main_blocks), kBlocks);
    ASSERT_EQ(resident_pages(worker_blocks), kBlocks);

    std::thread([] { return_freed_memory_to_system(); }).join();

    EXPECT_EQ(resident_pages(main_blocks), kBlocks) << "the main thread's next allocations would fault";
    EXPECT_EQ(resident_pages(worker_blocks), 0) << "a worker's freed memory stayed resident";
    for (void* block : kept) std::free(block);
    for (void* block : worker_kept) std::free(block);
}

TEST(HugePageArena, PiecesAreAlignedApartAndWritableAcrossMappings) {
    struct Piece {
        std::size_t bytes, alignment;
    };
    // Small pieces from the heap, large ones packed into mappings, one larger than a mapping,
    // and a piece that no longer fits the rest of a mapping.
    const Piece pieces[] = {{24, 8},        {300 << 10, 64},  {1 << 20, 4096}, {100, 16},
                            {70 << 20, 8},  {60 << 20, 32},   {6 << 20, 8},    {300 << 10, 2 << 20},
                            {256 << 10, 8}, {(256 << 10) - 1, 8}};
    std::vector<std::pair<unsigned char*, std::size_t>> given;
    {
        HugePageArena arena;
        for (const Piece& p : pieces) {
            auto* at = static_cast<unsigned char*>(arena.allocate(p.bytes, p.alignment));
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % p.alignment, 0u) << p.bytes;
            std::memset(at, static_cast<int>(given.size() + 1), p.bytes);
            given.emplace_back(at, p.bytes);
        }
        for (std::size_t i = 0; i < given.size(); ++i) {
            const auto [at, bytes] = given[i];
            EXPECT_EQ(at[0], i + 1);
            EXPECT_EQ(at[bytes - 1], i + 1) << "a later piece overlaps piece " << i;
        }
        for (std::size_t i = 0; i < given.size(); ++i) {
            arena.deallocate(given[i].first, pieces[i].bytes, pieces[i].alignment);
        }
    }
}

}  // namespace
}  // namespace orvane
