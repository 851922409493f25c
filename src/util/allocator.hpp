// Process-wide allocator settings.
#pragma once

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

}  // namespace orvane
