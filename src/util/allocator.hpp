// Process-wide allocator settings, and memory for large short-lived lists.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace orvane {

//! Keeps memory that was freed in the heap for the next allocation instead
//! of handing it back to the system at once. A library query allocates and
//! frees several megabytes (its rows, SQLite's page cache and sort space);
//! with the allocator's defaults each query faults all of those pages in
//! again, which costs more than the query itself. Safe to call repeatedly;
//! only the first call changes anything.
void keep_freed_memory_for_reuse();

//! Gives the pages of freed heap memory back to the system, except those of the main thread's
//! own heap, which stays as resident as it was. The main thread runs the window: its frames
//! allocate and free the same blocks over and over, and every page taken from under them costs
//! the next frame a page fault, while the memory worth returning (a library generation and
//! the transients of building one) was allocated and freed on workers. Call it on a worker.
void return_freed_memory_to_system();

//! Private anonymous memory of at least `bytes`, aligned to 2 MiB and advised for transparent
//! huge pages, so that its first touch costs one fault per 2 MiB instead of one per 4 KiB.
//! Pages never touched take no memory. Throws `std::bad_alloc` when nothing can be mapped.
class HugePageMapping {
public:
    explicit HugePageMapping(std::size_t bytes);
    ~HugePageMapping();
    HugePageMapping(const HugePageMapping&) = delete;
    HugePageMapping& operator=(const HugePageMapping&) = delete;

    [[nodiscard]] void* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    void* raw_ = nullptr;
    std::size_t raw_size_ = 0;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

//! A memory resource that hands out large pieces (256 KiB and more) as consecutive parts of
//! huge-page mappings and gives them all back at once when it goes; a freed large piece is not
//! reused. Smaller pieces come from the heap. For the working lists of one computation that
//! allocates tens of megabytes once.
class HugePageArena final : public std::pmr::memory_resource {
public:
    HugePageArena() = default;
    ~HugePageArena() override;
    HugePageArena(const HugePageArena&) = delete;
    HugePageArena& operator=(const HugePageArena&) = delete;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* piece, std::size_t bytes, std::size_t alignment) override;
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    static constexpr std::size_t kSmallPiece = std::size_t{256} << 10;

    std::vector<std::unique_ptr<HugePageMapping>> mappings_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace orvane
