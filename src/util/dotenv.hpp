// Reading ".env" files (NAME=value lines) into the process environment.
#pragma once

#include <filesystem>
#include <optional>

#include "util/result.hpp"

namespace orvane {

//! Sets every variable the file defines that is not already in the environment.
//! Lines: blank, "# comment", or [export ]NAME=value with the value bare (an
//! inline " #" starts a comment), in single quotes (literal) or in double
//! quotes (\n, \r, \t, \", \\ escapes). Fails on the first line that does not
//! parse; the variables of earlier lines stay set.
Status load_dotenv_file(const std::filesystem::path& path);

//! The first ".env" regular file in `start` or one of its ancestors, nearest first.
std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& start);

//! Loads the nearest ".env" of the working folder or its ancestors; every
//! failure (none found, unreadable, bad line) is ignored.
void load_nearest_dotenv_quietly();

}  // namespace orvane
