// Environment lookups with an overlay for values loaded from .env files after
// start-up (setenv would race getenv in other threads), and the .env parser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace orvane {

//! The variable's value from the process environment, else from the overlay.
std::optional<std::string> env_value(const std::string& name);

//! Adds a value to the overlay unless the variable is already in the process
//! environment or the overlay; returns whether it was added.
bool set_env_overlay_value_if_absent(const std::string& name, std::string value);

//! Empties the overlay (for tests).
void clear_env_overlay();

//! The assignments of a .env text in file order: `NAME=value`, optional
//! `export `, `#` comments, single quotes (literal), double quotes (with
//! \n \t \" \\ \$ escapes), unquoted values trimmed and ended by ` #`.
Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

//! What a .env text gives up to its first bad line: the assignments before it
//! and that line's error (none when the whole text parses; a text that is not
//! UTF-8 gives no assignment).
struct DotenvLines {
    std::vector<std::pair<std::string, std::string>> assignments;
    std::optional<std::string> error;
};
DotenvLines parse_dotenv_lines(std::string_view text);

enum class DotenvTarget {
    ProcessEnvironment,  //!< setenv without overwriting; only on the main thread before threads start
    Overlay,             //!< the guarded overlay; safe from any thread
};

//! Loads a .env file; variables already present are never replaced. Nothing is
//! set when the file cannot be read; a syntax error keeps the lines before it
//! applied and fails the load.
Status load_dotenv_file(const std::filesystem::path& path, DotenvTarget target);

//! The first regular file named ".env" in `start` or one of its parents, nearest first.
std::optional<std::filesystem::path> find_nearest_dotenv(const std::filesystem::path& start);

//! Loads the nearest .env of the working folder into the overlay; errors are ignored.
void load_nearest_dotenv();

}  // namespace orvane
