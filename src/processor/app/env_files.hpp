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
