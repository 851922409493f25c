// Opens the database of a persistence test: the SQLite file itself, or, when
// ORVANE_TEST_DB=remote, the same file behind the fake libSQL server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "processor/persistence/database.hpp"
#include "support/fake_libsql_server.hpp"

namespace orvane::testing {

inline constexpr const char* kFakeLibsqlToken = "test-token-5f2c";

inline bool remote_test_database() {
    const char* mode = std::getenv("ORVANE_TEST_DB");
    return mode != nullptr && std::string_view(mode) == "remote";
}

//! One fake server for the whole test process.
inline FakeLibsqlServer& shared_fake_libsql_server() {
    static FakeLibsqlServer server(kFakeLibsqlToken);
    return server;
}

//! The location to open for `file`: the file path, or its URL on the fake server.
inline std::string test_database_location(const std::filesystem::path& file) {
    return remote_test_database() ? shared_fake_libsql_server().add_database(file) : file.string();
}

inline std::optional<std::string_view> test_database_token() {
    if (remote_test_database()) return std::string_view(kFakeLibsqlToken);
    return std::nullopt;
}

//! open_session on the test database of `file`.
inline Result<processor::persistence::DatabaseSession> open_test_session(const std::filesystem::path& file) {
    return processor::persistence::open_session(test_database_location(file), test_database_token());
}

}  // namespace orvane::testing
