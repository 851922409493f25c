// Writes a fixture library into a data folder, for starting the application on it:
//   XDG_DATA_HOME=/tmp/fx orvane_fixture_library --data-dir /tmp/fx/orvane --videos 200
#include <chrono>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "support/fixture_library.hpp"

// Parses the command line straight into a FixtureLibraryOptions, generates the library and prints
// how to start the application on it. An absent option keeps the struct's own default, so leaving
// out --media gives 3 recordings and leaving out --now keeps the clock unset. No range is checked
// here: whatever the generator refuses or fails at is printed to stderr with exit status 1.
int main(int argc, char** argv) {
    orvane::testing::FixtureLibraryOptions options;
    std::string data_dir;
    bool no_thumbnails = false;
    bool one_run_per_video = false;
    CLI::App app{"Writes a generated Orvane library (database, artifacts, thumbnails, recordings) into a data folder."};
    app.add_option("--data-dir", data_dir, "The data folder to fill, such as $XDG_DATA_HOME/orvane")->required();
    app.add_option("--videos", options.videos, "Number of videos (10 to 50000)")->required();
    app.add_option("--media", options.media_videos, "How many of the newest videos get a real recording");
    app.add_option("--seed", options.seed, "Seed: the same seed and --now give the same library");
    app.add_option("--now", options.now,
                   "The clock to generate against, Unix seconds (default: now, rounded down to the hour); "
                   "the newest flight falls within the day before it");
    app.add_flag("--no-thumbnails", no_thumbnails, "Write no thumbnails beside the artifacts");
    app.add_flag("--one-run-per-video", one_run_per_video, "Keep only each video's latest run in the index");
    // Returns from main by itself on --help or a parse error, so nothing below runs without both
    // required options.
    CLI11_PARSE(app, argc, argv);
    // The flags switch things off while the options switch them on, so both are inverted, and only
    // after parsing has set them.
    options.thumbnails = !no_thumbnails;
    options.earlier_runs_in_index = !one_run_per_video;

    // A steady clock keeps the reported time right when the system time is adjusted during a long
    // generation.
    const auto started = std::chrono::steady_clock::now();
    auto library = orvane::testing::generate_fixture_library(data_dir, options);
    if (!library) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("Wrote %zu videos with %zu runs (%d with recordings) into %s in %.1f s.\n", library->videos.size(),
                library->run_count(), options.media_videos, library->data_dir.c_str(), seconds);
    std::printf("Start the application on it with XDG_DATA_HOME=%s.\n", library->xdg_data_home().c_str());
    return 0;
}
