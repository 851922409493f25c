// The remote backend of the database layer: a libSQL server reached over
// HTTP with the pipeline protocol ("/v2/pipeline"). Each statement outside a
// transaction runs on a stream of its own; a transaction keeps its stream by
// the baton the server hands back with every reply. Statements are described
// on prepare, so SQL errors appear where they do locally; whether a
// transaction is open is followed from the BEGIN, COMMIT and ROLLBACK run.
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

//! The pipeline endpoint of a remote location: "libsql://" becomes "https://",
//! trailing slashes are dropped and "/v2/pipeline" is appended.
std::string remote_pipeline_url(std::string_view location);

//! The warning line for a token that would travel unencrypted: a non-empty
//! token with an "http://" location whose host is not a loopback address.
std::optional<std::string> plain_http_token_warning(std::string_view location, std::string_view token);

//! Opens a remote location without contacting the server; writes the plain
//! HTTP warning to standard error when it applies. An empty token sends no
//! Authorization header.
Result<std::unique_ptr<Database>> open_remote_database(std::string_view location, std::string_view token);

}  // namespace orvane::processor::persistence
