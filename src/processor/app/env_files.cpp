/*
 * Finds and loads a .env file for the process, stopping at the first one that loads. The search is
 * first gathered into a plain struct and then carried out, so a caller can supply its own folders
 * and target instead of the process's.
 */
#include "processor/app/env_files.hpp"

#include <system_error>

namespace orvane::processor::app {
namespace {

#if defined(ORVANE_SOURCE_DIR) && defined(ORVANE_BINARY_DIR)
// Compares path text without touching the disk: /a/b/c within /a/b gives "c", while /a/x gives
// "../x" and is outside. The folder itself gives "." and counts as inside; an empty result means
// no relative path exists.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}
#endif

}  // namespace

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

bool is_installed_program(const std::optional<std::filesystem::path>& executable) {
#if defined(ORVANE_SOURCE_DIR) && defined(ORVANE_BINARY_DIR)
    if (!executable) return false;
    return !is_inside(*executable, ORVANE_SOURCE_DIR) && !is_inside(*executable, ORVANE_BINARY_DIR);
#else
    (void)executable;
    return true;
#endif
}

std::optional<std::filesystem::path> development_source_root() {
#if defined(ORVANE_SOURCE_DIR) && defined(ORVANE_BINARY_DIR)
    return std::filesystem::path(ORVANE_SOURCE_DIR);
#else
    return std::nullopt;
#endif
}

EnvFileSearch current_env_file_search() {
    EnvFileSearch search;
    std::error_code ec;
    // On failure the error code overload returns an empty path instead of throwing.
    search.working_directory = std::filesystem::current_path(ec);
    search.executable = current_executable_path();
    search.installed = is_installed_program(search.executable);
    if (auto source_root = development_source_root()) {
        // Order matters: the processor folder's .env is tried before the one at the source root.
        search.development_folders = {*source_root / "src" / "processor", *source_root};
    }
    return search;
}

void load_env_from(const EnvFileSearch& search) {
    // A nearest file that fails to load does not end the search.
    if (auto nearest = find_nearest_dotenv(search.working_directory)) {
        if (load_dotenv_file(*nearest, search.target)) return;
    }
    if (search.installed) return;
    for (const auto& folder : search.development_folders) {
        if (load_dotenv_file(folder / ".env", search.target)) return;
    }
}

void load_env() { load_env_from(current_env_file_search()); }

}  // namespace orvane::processor::app
