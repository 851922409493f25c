// Connections to local library files, kept open between queries.
#pragma once

#include "processor/persistence/database.hpp"
#include "processor/persistence/query_support.hpp"
#include "util/result.hpp"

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

}  // namespace orvane::core::service
