// Connections to local library files, kept open between queries.
#pragma once

#include "processor/persistence/database.hpp"
#include "processor/persistence/query_support.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <optional>

namespace orvane::core::service {

//! A connection to the location. For a local file that exists, an idle
//! connection kept from an earlier call is handed out when it still refers
//! to the same file, and the connection goes back to the pool when the
//! session ends outside a transaction: the next query then finds the pages
//! its predecessor read in SQLite's cache. Other locations (remote ones, URIs,
//! a file still to be created) get a connection of their own.
Result<processor::persistence::DatabaseSession> lease_connection(
    const processor::persistence::DatabaseLocation& location);

//! Closes every idle pooled connection.
void close_idle_connections();

//! While one lives, the connections its thread leases read the file through their page
//! cache and the system's, not through a mapping of it: the pages a mapping's reads touch
//! count in the resident set once for each connection that mapped them, so work that reads
//! most of a large file on several connections at once would hold it resident several
//! times over.
class UnmappedReads {
public:
    UnmappedReads();
    ~UnmappedReads();
    UnmappedReads(const UnmappedReads&) = delete;
    UnmappedReads& operator=(const UnmappedReads&) = delete;
};

//! A local file's data version as read on a connection kept open only for that and never
//! leased: a commit to the file by any other connection, of this process or another, changes
//! it. `watch` names the connection; a replaced file gets a new one, whose values compare
//! with no earlier one's.
struct DataVersion {
    std::uint64_t watch = 0;
    std::int64_t value = 0;
    friend bool operator==(const DataVersion&, const DataVersion&) = default;
};

//! The file's data version now; nothing for the locations the pool does not keep (remote,
//! URIs, a missing file) and when it cannot be read.
std::optional<DataVersion> read_data_version(const processor::persistence::DatabaseLocation& location);

}  // namespace orvane::core::service
