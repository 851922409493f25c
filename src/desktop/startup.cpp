/*
 * Works out where the program keeps its database, artifacts, log and settings, and moves legacy
 * data into place. current_startup_inputs gathers the process's surroundings, decide_startup turns
 * them into a plan or an early exit, and report_startup writes out the plan's messages.
 * Environment changes are made on a copy inside Decider and recorded in the plan, not applied to
 * the process here. The steps of decide_startup depend on their order: the .env files come before
 * the lookups of database, token and artifact root, since they may supply those values.
 */
#include "desktop/startup.hpp"

#include "desktop/cli.hpp"
#include "desktop/runtime_log.hpp"
#include "platform/process.hpp"
#include "processor/app/env_files.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "util/env.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace orvane::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kDefaultSearchPath = {
    "/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
constexpr std::uintmax_t kMaxDotenvBytes = 1 << 20;
constexpr std::string_view kPrefix = "[orvane-desktop] ";

//! A path as message text: invalid byte sequences replaced.
std::string shown(const fs::path& path) { return utf8_lossy(path.string()); }

//! The components of a path that name something: "a//b/" and "a/./b" are "a", "b".
std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        // A trailing slash yields an empty component, which is dropped. A "." is kept only in
        // front, so "./bin" stays different from "bin"; ".." is not resolved.
        if (text.empty() || (text == "." && !parts.empty())) continue;
        parts.push_back(text);
    }
    return parts;
}

// The default folders come first, then the entries of the current PATH that are not there yet, in
// their own order and spelling. For example "/usr/bin/:/my/tools:/bin" adds only "/my/tools",
// because "/usr/bin/" has the same components as "/usr/bin". Without a current PATH the result is
// the defaults alone.
std::string extended_search_path(const std::optional<std::string>& current) {
    std::vector<std::string> entries(kDefaultSearchPath.begin(), kDefaultSearchPath.end());
    std::vector<std::vector<std::string>> seen;
    for (const auto& e : entries) seen.push_back(path_components(e));
    if (current) {
        size_t start = 0;
        while (true) {
            const size_t end = current->find(':', start);
            std::string entry = current->substr(start, end == std::string::npos ? std::string::npos : end - start);
            auto parts = path_components(entry);
            bool known = false;
            for (const auto& s : seen) known = known || s == parts;
            if (!known) {
                seen.push_back(std::move(parts));
                entries.push_back(std::move(entry));
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return join(entries, ":");
}

// A value that is not valid UTF-8 counts as unset; an empty value is returned as it is.
std::optional<std::string> valid_text_variable(const std::map<std::string, std::string>& env, const std::string& name) {
    auto it = env.find(name);
    if (it == env.end() || !is_valid_utf8(it->second)) return std::nullopt;
    return it->second;
}

// A link whose target is gone counts as missing, and so does a path that cannot be examined,
// because the error is dropped.
bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

//! The decisions' working state: the environment as the steps change it.
struct Decider {
    // Held by reference, so the inputs have to outlive the Decider.
    const StartupInputs& in;
    std::map<std::string, std::string> env;
    StartupPlan plan;

    // Updates the copy and the recorded list together, so later steps see the same values that the
    // plan hands on.
    void set_variable(const std::string& name, std::string value) {
        env[name] = value;
        plan.environment_changes.emplace_back(name, std::move(value));
    }

    //! Loads a .env file into the environment without replacing a variable that is set;
    //! a syntax error keeps the lines before it.
    Status load_env_file(const fs::path& path) {
        auto text = read_regular_file(path, kMaxDotenvBytes);
        if (!text) return fail(text.error());
        DotenvLines lines = parse_dotenv_lines(*text);
        for (auto& [name, value] : lines.assignments) {
            // The first setting of a name wins: the process's own variables beat every file, and a
            // file loaded earlier beats a later one.
            if (!env.contains(name)) set_variable(name, std::move(value));
        }
        if (lines.error) return fail(*lines.error);
        return {};
    }

    //! The nearest ".env" of the working folder or a folder above it; true when one loaded.
    bool load_working_folder_env() {
        if (in.working_directory.empty()) return false;
        auto found = find_nearest_dotenv(in.working_directory);
        // False also when a file was found but failed to load; variables set from the lines before
        // its error stay set.
        return found && load_env_file(*found).has_value();
    }

    void migrate_legacy_database(const fs::path& default_path, std::string& location);
    Status migrate_legacy_artifacts(const fs::path& default_path, fs::path& artifact_root);
};

//! Moves the legacy database with its journal files (companions first, the main file
//! last, so that no committed transaction left in "-wal" is parted from its database);
//! a failure moves back what moved.
Status move_database_files(const fs::path& from, const fs::path& to) {
    // The companions moved so far, each as old and new path, so that undo can walk them backwards.
    std::vector<std::pair<fs::path, fs::path>> moved;
    const auto undo = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code ignored;
            fs::rename(it->second, it->first, ignored);
        }
    };
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const fs::path companion = from.string() + suffix;
        std::error_code ec;
        // Looks at the entry itself and not at a link's target. A missing companion is normal and
        // is skipped.
        if (!fs::exists(fs::symlink_status(companion, ec))) continue;
        const fs::path target = to.string() + suffix;
        fs::rename(companion, target, ec);
        if (ec) {
            undo();
            return fail(ec.message());
        }
        moved.emplace_back(companion, target);
    }
    // The caller looked for an existing database earlier, but one may have appeared since. This
    // rename refuses to overwrite it, and that refusal is reported as EEXIST after the companions
    // are moved back.
    auto renamed = rename_no_replace(from, to);
    if (!renamed || !*renamed) {
        undo();
        return fail(renamed ? std::error_code(EEXIST, std::generic_category()).message() : renamed.error());
    }
    return {};
}

// The caller has already set location to the default path and created its folder, so location
// changes only when the move fails. An existing database at the default path wins, and the legacy
// one is left alone.
void Decider::migrate_legacy_database(const fs::path& default_path, std::string& location) {
    if (exists_following_links(default_path)) return;
    if (in.working_directory.empty()) return;
    const fs::path legacy = in.working_directory / ".orvane-local.db";
    if (!exists_following_links(legacy)) return;
    std::error_code ec;
    if (!fs::is_regular_file(legacy, ec)) {
        plan.messages.push_back(std::string(kPrefix) + "Ignoring legacy DB path because it is not a file: '" +
                                shown(legacy) + "'");
        return;
    }
    if (Status moved = move_database_files(legacy, default_path); !moved) {
        plan.messages.push_back(std::string(kPrefix) + "Failed migrating local DB from '" + shown(legacy) + "' to '" +
                                shown(default_path) + "': " + moved.error() + ". Using legacy path for this run.");
        location = legacy.string();
        return;
    }
    plan.messages.push_back(std::string(kPrefix) + "Migrated local DB from '" + shown(legacy) + "' to '" +
                            shown(default_path) + "'.");
}

// Fails only when the parent folder cannot be created. A failed move is just a message, and
// artifact_root then points at the legacy folder for this run.
Status Decider::migrate_legacy_artifacts(const fs::path& default_path, fs::path& artifact_root) {
    if (exists_following_links(default_path)) return {};
    if (in.working_directory.empty()) return {};
    const fs::path legacy = in.working_directory / ".orvane-artifacts";
    if (!exists_following_links(legacy)) return {};
    std::error_code ec;
    if (!fs::is_directory(legacy, ec)) {
        plan.messages.push_back(std::string(kPrefix) +
                                "Ignoring legacy artifact root because it is not a directory: '" + shown(legacy) + "'");
        return {};
    }
    const fs::path parent = default_path.parent_path();
    // The data folder may not exist yet: when the database location came from the command line or
    // the environment, no earlier step created it.
    if (auto created = create_private_directories(parent)) {
        return fail("Failed creating desktop artifact parent directory '" + shown(parent) + "': " + created.message());
    }
    // A rename cannot cross file systems; in that case nothing is copied and the legacy folder
    // stays in use.
    fs::rename(legacy, default_path, ec);
    if (ec) {
        plan.messages.push_back(std::string(kPrefix) + "Failed migrating artifact root from '" + shown(legacy) +
                                "' to '" + shown(default_path) + "': " + ec.message() +
                                ". Using legacy artifact path for this run.");
        artifact_root = legacy;
        return {};
    }
    plan.messages.push_back(std::string(kPrefix) + "Migrated artifact root from '" + shown(legacy) + "' to '" +
                            shown(default_path) + "'.");
    return {};
}

}  // namespace

// Creates missing ancestors first, each with access for the user alone; folders that exist keep
// their permissions. The recursion ends at an existing folder, at an empty parent (as for the
// relative path "a") or at a path that is its own parent.
std::error_code create_private_directories(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(path, ec)) return {};
    if (auto parent = path.parent_path(); !parent.empty() && parent != path) {
        if (auto failed = create_private_directories(parent)) return failed;
    }
    // EEXIST is no failure yet, since another process may have created the folder in the meantime.
    // It also comes up for "a/b/", whose parent "a/b" the recursion has just made. The check below
    // then tells a folder from some other kind of file.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    if (!fs::is_directory(path, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    return {};
}

bool is_inside_app_bundle(const std::optional<fs::path>& executable) {
    return processor::app::is_installed_program(executable);
}

bool is_inside_app_bundle() { return is_inside_app_bundle(processor::app::current_executable_path()); }

std::optional<fs::path> home_directory(const std::map<std::string, std::string>& environment,
                                       const std::optional<fs::path>& account_home) {
    // An empty HOME counts as unset and falls through to the account's home folder.
    if (auto it = environment.find("HOME"); it != environment.end() && !it->second.empty()) return fs::path(it->second);
    return account_home;
}

std::optional<fs::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
    return platform::account_home_directory();
}

// A relative or empty XDG_DATA_HOME is passed over, so the data folder does not depend on the
// working folder through it. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share/orvane. Only when no home is known does it become a folder under the
// working folder.
fs::path app_data_dir(const std::map<std::string, std::string>& environment, const std::optional<fs::path>& account_home) {
    if (auto it = environment.find("XDG_DATA_HOME"); it != environment.end()) {
        const fs::path data_home(it->second);
        if (data_home.is_absolute()) return data_home / "orvane";
    }
    if (auto home = home_directory(environment, account_home)) return *home / ".local" / "share" / "orvane";
    return fs::path(".") / "orvane";
}

fs::path app_data_dir() {
    std::map<std::string, std::string> env;
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    return app_data_dir(env, env.contains("HOME") ? std::nullopt : platform::account_home_directory());
}

void report_startup(const StartupPlan& plan, std::FILE* err) {
    // Has to come first, so that the lines below go to the plan's log.
    processor::set_runtime_log_path(plan.config.log_path);
    for (const auto& message : plan.messages) {
        std::fprintf(err, "%s\n", message.c_str());
        append_runtime_log("desktop.startup", message);
    }
    // The launch line goes to the log only, not to err.
    append_runtime_log("desktop.startup", plan.launch_line);
}

StartupInputs current_startup_inputs() {
    StartupInputs in;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const size_t equals = text.find('=');
        // Only the first "=" splits, so "A=b=c" gives A the value "b=c". Entries without "=" or
        // with nothing before it are skipped.
        if (equals == std::string_view::npos || equals == 0) continue;
        in.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    std::error_code ec;
    in.working_directory = fs::current_path(ec);
    // An empty path stands for an unknown working folder; it turns off the search for a .env there
    // and both legacy migrations.
    if (ec) in.working_directory.clear();
    in.executable = processor::app::current_executable_path();
    in.arguments = platform::process_arguments();
    in.account_home = platform::account_home_directory();
    in.source_root = processor::app::development_source_root();
    return in;
}

// More than a decision: it also creates folders and moves legacy files. A StartupExit carries the
// status and the texts for a run that ends here.
std::variant<StartupPlan, StartupExit> decide_startup(const StartupInputs& in) {
    Decider d{in, in.environment, {}};
    StartupPlan& plan = d.plan;
    DesktopStartupConfig& config = plan.config;
    const bool bundle = is_inside_app_bundle(in.executable);
    // Taken from the original inputs and not from the working copy, so a .env file cannot move the
    // folder that it may itself be read from.
    const fs::path data_dir = app_data_dir(in.environment, in.account_home);

    // 1. Search path: a launcher may hand an installed program a bare PATH.
    if (bundle) {
        std::optional<std::string> current;
        if (auto it = d.env.find("PATH"); it != d.env.end()) current = it->second;
        d.set_variable("PATH", extended_search_path(current));
    }

    // 2. Log path.
    config.log_path = data_dir / "logs" / "desktop.log";

    // 3. Environment files.
    const std::optional<fs::path> desktop_source =
        in.source_root ? std::optional<fs::path>(*in.source_root / "src" / "desktop") : std::nullopt;
    // Still contains the ".." parts; step 7 resolves them for the artifact root.
    const std::optional<fs::path> workspace_root =
        desktop_source ? std::optional<fs::path>(*desktop_source / ".." / "..") : std::nullopt;
    if (bundle) {
        const fs::path data_env = data_dir / ".env";
        std::error_code ec;
        if (fs::is_regular_file(data_env, ec)) {
            // Loaded before the working folder's file, so the data folder's values win where both
            // set a name.
            if (Status loaded = d.load_env_file(data_env); loaded) {
                plan.messages.push_back(std::string(kPrefix) + "Loaded bundled app environment from '" +
                                        shown(data_env) + "'.");
            } else {
                plan.messages.push_back(std::string(kPrefix) + "Failed loading bundled app environment from '" +
                                        shown(data_env) + "': " + loaded.error());
            }
        }
        if (d.load_working_folder_env()) {
            plan.messages.push_back(std::string(kPrefix) +
                                    "Loaded bundled app environment from current working directory.");
        }
    } else {
        // Outside a bundle these files are optional and failures go unreported. The nearest .env
        // wins over the one in src/desktop, which wins over the one at the workspace root.
        d.load_working_folder_env();
        if (desktop_source) (void)d.load_env_file(*desktop_source / ".env");
        if (workspace_root) (void)d.load_env_file(*workspace_root / ".env");
    }

    // 4. Command line.
    auto parsed = parse_cli(in.arguments);
    // Up to here files have only been read, so a run that ends at the command line creates no
    // folders and moves nothing.
    if (auto* exit = std::get_if<CliExit>(&parsed)) return StartupExit{exit->status, exit->out, exit->err};
    Cli& cli = std::get<Cli>(parsed);

    // 5. Database location.
    std::string location;
    // The command line beats the environment, which by now includes the .env files. Only the
    // default location below creates a folder and looks for a legacy database.
    if (cli.turso_database_url) {
        location = *cli.turso_database_url;
    } else if (auto from_env = valid_text_variable(d.env, "TURSO_DATABASE_URL")) {
        location = *from_env;
    } else {
        const fs::path default_path = data_dir / "db" / "orvane-local.db";
        if (auto created = create_private_directories(default_path.parent_path())) {
            return StartupExit{1, {}, "Failed creating desktop data directory '" + shown(default_path.parent_path()) +
                                          "': " + created.message() + "\n"};
        }
        location = default_path.string();
        d.migrate_legacy_database(default_path, location);
    }

    // 6. Auth token, looked up the same way for a local and a remote location.
    std::optional<std::string> token = cli.turso_auth_token;
    if (!token) token = valid_text_variable(d.env, "TURSO_AUTH_TOKEN");

    // 7. Artifact root. An empty ORVANE_ARTIFACT_ROOT would put artifacts in whatever the
    // working folder is, so it counts as unset.
    fs::path artifact_root;
    auto env_root = d.env.find("ORVANE_ARTIFACT_ROOT");
    // The same precedence as for the database. The variable is read without the UTF-8 check, so a
    // folder name with other bytes still works.
    if (cli.artifact_root) {
        artifact_root = *cli.artifact_root;
    } else if (env_root != d.env.end() && !env_root->second.empty()) {
        artifact_root = fs::path(env_root->second);
    } else if (bundle || !workspace_root) {
        const fs::path default_root = data_dir / "artifacts";
        artifact_root = default_root;
        // May replace artifact_root with the legacy folder, so the default has to be assigned
        // before the call.
        if (Status migrated = d.migrate_legacy_artifacts(default_root, artifact_root); !migrated) {
            return StartupExit{1, {}, migrated.error() + "\n"};
        }
    } else {
        std::error_code ec;
        // Resolving needs an existing path; when it fails, the unresolved path is used as it
        // stands.
        fs::path resolved = fs::canonical(*workspace_root, ec);
        artifact_root = (ec ? *workspace_root : resolved) / ".orvane-artifacts";
    }

    // The runtime log and the settings file live here; the folder is the user's alone.
    (void)create_private_directories(data_dir);

    // 9. Configuration values.
    config.database = DatabaseLocation{location, token};
    config.database_url = location;
    config.auth_token = token;
    config.env_path = data_dir / ".env";
    config.settings_path = data_dir / "desktop-settings.json";
    config.artifact_root = artifact_root;

    // 10. Launch line; a remote location is shown without its user part and query.
    plan.launch_line = std::string("launch bundle=") + (bundle ? "true" : "false") + " env='" + shown(config.env_path) +
                       "' settings='" + shown(config.settings_path) + "' db='" +
                       utf8_lossy(processor::persistence::database_location_for_log(location)) + "' artifacts='" +
                       shown(config.artifact_root) + "' log='" + shown(config.log_path) + "'";
    return plan;
}

}  // namespace orvane::desktop
