// The start-up decisions: the search path for the media tools, the data folder, the
// .env files, the command line, the database location with its token, the artifact
// root (moving files left by older versions in the working folder), and the messages
// that report them. `decide_startup` takes the process as values, so tests drive it on
// temporary folders; `run` (desktop/app) feeds it the real process.
#pragma once

#include "processor/persistence/query_support.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::desktop {

using processor::persistence::DatabaseLocation;

//! What start-up decided, copied into the start callback, the main window and the main view.
struct DesktopStartupConfig {
    DatabaseLocation database;
    std::filesystem::path env_path;
    std::filesystem::path settings_path;
    std::filesystem::path artifact_root;
    std::filesystem::path log_path;
    //! The text of `database.url` and the value of `database.auth_token`, for the processing
    //! operations, which take location and token as two values.
    std::string database_url;
    std::optional<std::string> auth_token;
};

//! The process as start-up sees it.
struct StartupInputs {
    std::map<std::string, std::string> environment;
    //! Empty when the working folder cannot be determined.
    std::filesystem::path working_directory;
    std::optional<std::filesystem::path> executable;
    //! The arguments after the program name.
    std::vector<std::string> arguments;
    //! The home folder of the account entry, used when HOME is unset or empty.
    std::optional<std::filesystem::path> account_home;
    //! The source tree of a development build; its "src/desktop" and itself hold .env files
    //! and ".orvane-artifacts" of a program run outside an installed prefix.
    std::optional<std::filesystem::path> source_root;
};

//! The decisions, ready to be carried out by the caller in this order: set the
//! environment changes, then write each message to standard error and the runtime log,
//! then the launch line to the log only.
struct StartupPlan {
    DesktopStartupConfig config;
    //! Variables to set in the process environment (PATH and the .env values), in order.
    std::vector<std::pair<std::string, std::string>> environment_changes;
    std::vector<std::string> messages;
    std::string launch_line;
};

//! Start-up ends the process instead: `status` with `out` for standard output and `err`
//! for standard error.
struct StartupExit {
    int status = 0;
    std::string out;
    std::string err;
};

//! Makes the decisions of start-up. File system work happens here: the legacy moves, and
//! the data folder and "db" created (mode 0700) when the default database is used.
[[nodiscard]] std::variant<StartupPlan, StartupExit> decide_startup(const StartupInputs& inputs);

//! True when the program at `executable` runs from an installed prefix, which on Linux
//! is what running inside an application bundle means.
[[nodiscard]] bool is_inside_app_bundle(const std::optional<std::filesystem::path>& executable);
[[nodiscard]] bool is_inside_app_bundle();

//! The home folder: HOME when set and not empty, else the account's.
[[nodiscard]] std::optional<std::filesystem::path> home_directory(const std::map<std::string, std::string>& environment,
                                                                  const std::optional<std::filesystem::path>& account_home);
//! The same for this process.
[[nodiscard]] std::optional<std::filesystem::path> home_directory();

//! "$XDG_DATA_HOME/orvane" when that variable is an absolute path, else
//! "<home>/.local/share/orvane", else "./orvane". Nothing is created.
[[nodiscard]] std::filesystem::path app_data_dir(const std::map<std::string, std::string>& environment,
                                                 const std::optional<std::filesystem::path>& account_home);
[[nodiscard]] std::filesystem::path app_data_dir();

//! Creates `path` and its missing parents with mode 0700 (before the umask).
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& path);

//! Points the runtime log at the plan's log file, then writes each message to `err` and
//! to the log (category desktop.startup), then the launch line to the log only.
void report_startup(const StartupPlan& plan, std::FILE* err);

//! The start-up inputs of this process.
[[nodiscard]] StartupInputs current_startup_inputs();

}  // namespace orvane::desktop
