#include "processor/app/env_files.hpp"

#include <system_error>

namespace orvane::processor::app {
namespace {

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

EnvFileSearch current_env_file_search() {
    EnvFileSearch search;
    std::error_code ec;
    search.working_directory = std::filesystem::current_path(ec);
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) search.executable = exe;
#if defined(ORVANE_SOURCE_DIR) && defined(ORVANE_BINARY_DIR)
    const std::filesystem::path source_root = ORVANE_SOURCE_DIR;
    const std::filesystem::path binary_root = ORVANE_BINARY_DIR;
    search.installed = search.executable && !is_inside(*search.executable, source_root) &&
                       !is_inside(*search.executable, binary_root);
    search.development_folders = {source_root / "src" / "processor", source_root};
#else
    search.installed = true;
#endif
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
