// What this process maps, as the kernel lists it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::testing {

//! Whether the process maps `file` (any part of it).
inline bool maps_file(const std::filesystem::path& file) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::canonical(file).string();
    for (std::string line; std::getline(maps, line);) {
        if (line.ends_with(" " + name)) return true;
    }
    return false;
}

}  // namespace orvane::testing
