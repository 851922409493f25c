// Reading one variable from the nearest ".env" file without touching the process
// environment (setenv would race getenv on other threads).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::processor::providers::twelvelabs {

//! The first regular file named ".env" in `start` or one of its parents, nearest first.
std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start);

//! The value `name` is given in the KEY=VALUE lines of `text` ("export " prefix,
//! "#" comments, single or double quotes). Reading stops at the first line that
//! does not parse; a later assignment replaces an earlier one.
std::optional<std::string> env_text_value(std::string_view text, std::string_view name);

//! The process environment's value of `name`, else the nearest .env file's.
std::optional<std::string> lookup_env_with_dotenv(const char* name);

}  // namespace orvane::processor::providers::twelvelabs
