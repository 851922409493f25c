// The command line: three optional long options that say where the database and the
// artifact files live.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::desktop {

struct Cli {
    std::optional<std::string> turso_database_url;
    std::optional<std::string> turso_auth_token;
    std::optional<std::filesystem::path> artifact_root;
};

//! What parsing ended in instead of a `Cli`: the help or the version (status 0, text for
//! standard output) or an error (status 2, the error and the usage for standard error).
struct CliExit {
    int status = 0;
    std::string out;
    std::string err;
};

//! Parses the arguments after the program name. Only whole long option names count
//! (no abbreviations); a value follows as the next argument or after "=". An unknown or
//! repeated option, a positional argument or a missing value is an error.
[[nodiscard]] std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& arguments);

//! The help text of "orvane --help".
[[nodiscard]] std::string cli_help_text();

}  // namespace orvane::desktop
