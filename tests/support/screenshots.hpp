#pragma once
// Where window tests save the pictures they take: ORVANE_SCREENSHOT_DIR (the build sets it to
// build/screenshots), else a folder in the temporary directory.
#include <cstdlib>
#include <filesystem>

extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride_in_bytes);

namespace orvane::testing {

inline std::filesystem::path screenshot_dir() {
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    std::filesystem::path path =
        dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path() / "orvane-screenshots";
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace orvane::testing
