// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "util/file_io.hpp"

namespace orvane::testing {

inline orvane::TempDir make_test_dir(const char* prefix = "orvane-test-") {
    auto dir = orvane::TempDir::create_in_temp(prefix);
    if (!dir) throw std::runtime_error(dir.error());
    return std::move(*dir);
}

}  // namespace orvane::testing
