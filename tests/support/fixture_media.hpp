// The files of a fixture library that are not records: small JPEG thumbnails
// drawn in memory, and short real recordings made with ffmpeg's test source,
// kept in a cache folder so that later libraries copy them instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orvane::testing {

//! A 160 x 90 JPEG: a two-colour gradient of the given hue (0 to 360) under a
//! horizon line, with `number` written large in its lower left corner.
Result<std::string> make_thumbnail_jpeg(double hue, std::size_t number);

enum class FixtureContainer { Mp4, Ts, RemuxedTs };

//! One recording to make: the test source turned by `hue` degrees, H.264 at
//! 320 x 180 and 10 frames per second, with a tone as audio when asked for.
struct FixtureClipSpec {
    FixtureContainer container = FixtureContainer::Mp4;
    int duration_seconds = 5;
    int hue = 0;
    bool audio = false;
};

//! Writes the recording to `destination` (its folder is created). With
//! RemuxedTs, `destination` names the .ts and the landed remux puts the .mp4
//! beside it. Clips are made once into `cache_dir` and copied from there.
Status write_fixture_clip(const FixtureClipSpec& wanted, const std::filesystem::path& destination,
                          const std::filesystem::path& cache_dir);

}  // namespace orvane::testing
