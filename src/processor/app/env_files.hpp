// Loading .env files before a scan or a reanalysis.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "util/env.hpp"

namespace orvane::processor::app {

//! Where `load_env` looks, fixed by the caller for tests.
struct EnvFileSearch {
    std::filesystem::path working_directory;
    //! The running program's path, when known.
    std::optional<std::filesystem::path> executable;
    //! True when the program runs from an installed prefix: the development folders are skipped.
    bool installed = false;
    //! Development folders, tried in order after the working directory.
    std::vector<std::filesystem::path> development_folders;
    DotenvTarget target = DotenvTarget::Overlay;
};

//! The program's own executable, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();

//! True when the program at `executable` runs from an installed prefix: always
//! outside a development build, else when it lies outside the build's source and
//! build trees. In a development build an unknown executable does not count
//! as installed.
bool is_installed_program(const std::optional<std::filesystem::path>& executable);

//! The source tree of a development build; none in other builds.
std::optional<std::filesystem::path> development_source_root();

//! The search of this process: working directory, executable, and the source
//! tree's folders in development builds.
EnvFileSearch current_env_file_search();

//! Loads the first .env that loads cleanly: the nearest one from the working
//! directory upwards, then (outside an installed program) the development folders.
//! Variables already present are never replaced; errors are discarded.
void load_env_from(const EnvFileSearch& search);

//! `load_env_from(current_env_file_search())`, into the overlay.
void load_env();

}  // namespace orvane::processor::app
