// The remote backend of the database layer: a libSQL server reached over
// HTTP with the pipeline protocol ("/v2/pipeline"). Each request outside a
// transaction runs on a stream of its own, closed in the same request; a
// transaction keeps its stream by the baton the server hands back with every
// reply. A statement is described (once per text and connection) in the
// request that runs it, so SQL errors appear where they do locally; a batch
// runs many statements, and the opening and commit of their transaction, in
// one request. Connections are kept per database between operations, with
// what they learned of the SQL they ran, and the connections of a process
// share one copy of the schema for the schema probes, checked against the
// schema version once per use. Whether a transaction is open is followed
// from the BEGIN, COMMIT and ROLLBACK run. After a request that could not
// reach the server, a new connection first tries it again (briefly, and once
// for all the connections made meanwhile) until a request reaches it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "processor/persistence/database.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence {

inline constexpr std::chrono::milliseconds kRemoteConnectTimeout{std::chrono::seconds(10)};
inline constexpr std::chrono::milliseconds kRemoteRequestTimeout{std::chrono::seconds(60)};
//! How long a connection tries a server again that the last request could not reach.
inline constexpr std::chrono::milliseconds kRemoteRetryTimeout{std::chrono::seconds(5)};

//! The pipeline endpoint of a remote location: "libsql://" becomes "https://",
//! trailing slashes are dropped and "/v2/pipeline" is appended.
std::string remote_pipeline_url(std::string_view location);

//! The warning line for a token that would travel unencrypted: a non-empty
//! token with an "http://" location whose host is not a loopback address.
std::optional<std::string> plain_http_token_warning(std::string_view location, std::string_view token);

//! The number of parameters SQLite gives the statement: the highest "?NNN",
//! counting a bare "?" as one past the highest so far and each new ":name",
//! "@name" or "$name" likewise; nothing inside quotes or comments counts.
int count_sql_parameters(std::string_view sql);

//! Opens a remote location without contacting the server; writes the plain
//! HTTP warning to standard error when it applies. An empty token sends no
//! Authorization header.
Result<std::unique_ptr<Database>> open_remote_database(std::string_view location, std::string_view token);

}  // namespace orvane::processor::persistence
