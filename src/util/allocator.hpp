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

}  // namespace orvane
