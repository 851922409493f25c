/*
 * Draws small JPEG thumbnails in memory and makes short H.264 recordings by running ffmpeg. A
 * thumbnail is blended row by row into a canvas, gets its number drawn on top, and is encoded by
 * stb into a string. A recording is looked up in the cache folder under a name built from its
 * spec; on a miss ffmpeg writes a temporary file there, which is renamed to the cached name, and
 * the clip is then copied to its destination. For a remuxed clip the .mp4 is moved before the .ts
 * and a hit needs both.
 */
#include "support/fixture_media.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <vector>

#include <stb/stb_image_write.h>

#include "processor/video_tools.hpp"
#include "util/file_io.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 90;
constexpr int kThumbQuality = 80;

// Digits 0 to 9 as 3 x 5 bitmaps, one row of three bits per entry.
constexpr std::array<std::array<unsigned char, 5>, 10> kDigitRows = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

struct Rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

Rgb hsv(double hue, double saturation, double value) {
    // The double fmod wraps a negative hue as well as one above 360, so callers can pass hue + 180
    // as it is: -30 stays -30, becomes 330, and gives h = 5.5, the last of six sectors.
    const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 60.0;
    const double c = value * saturation;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    const double m = value - c;
    Rgb out;
    switch (static_cast<int>(h)) {
        case 0: out = {c, x, 0}; break;
        case 1: out = {x, c, 0}; break;
        case 2: out = {0, c, x}; break;
        case 3: out = {0, x, c}; break;
        case 4: out = {x, 0, c}; break;
        default: out = {c, 0, x}; break;
    }
    return {out.r + m, out.g + m, out.b + m};
}

// Adding 0.5 rounds to the nearest step, and the clamp comes before the cast because converting an
// out-of-range double is undefined: 0.5 gives 128, while 1.0 gives 255.5, cut to 255.
unsigned char channel(double value) { return static_cast<unsigned char>(std::clamp(value * 255.0 + 0.5, 0.0, 255.0)); }

class Canvas {
public:
    Canvas() : pixels_(static_cast<std::size_t>(kThumbWidth * kThumbHeight * 3)) {}

    void set(int x, int y, Rgb colour) {
        // Pixels outside the canvas are dropped, which lets draw_number run past the right edge.
        // At left 8 and scale 4 a digit takes 16 pixels, so nine digits fit and the tenth,
        // starting at 152, loses its last column.
        if (x < 0 || y < 0 || x >= kThumbWidth || y >= kThumbHeight) return;
        const std::size_t at = static_cast<std::size_t>((y * kThumbWidth + x) * 3);
        pixels_[at] = channel(colour.r);
        pixels_[at + 1] = channel(colour.g);
        pixels_[at + 2] = channel(colour.b);
    }

    void fill_block(int x, int y, int size, Rgb colour) {
        for (int dy = 0; dy < size; ++dy) {
            for (int dx = 0; dx < size; ++dx) set(x + dx, y + dy, colour);
        }
    }

    // Each digit is 3 x 5 cells of `scale` pixels, with one cell between digits.
    void draw_number(std::size_t number, int left, int bottom, int scale) {
        const std::string digits = std::to_string(number);
        const int top = bottom - 5 * scale;
        // The first pass draws a dark copy of the whole number one pixel down and right, the
        // second the white digits over it, so no shadow covers a neighbouring white digit.
        for (int pass = 0; pass < 2; ++pass) {
            const int shift = pass == 0 ? 1 : 0;
            const Rgb colour = pass == 0 ? Rgb{0.05, 0.05, 0.08} : Rgb{1.0, 1.0, 1.0};
            int x = left;
            for (char digit : digits) {
                const auto& rows = kDigitRows[static_cast<std::size_t>(digit - '0')];
                for (int row = 0; row < 5; ++row) {
                    for (int column = 0; column < 3; ++column) {
                        // Bit 2 is the left column: a row value of 6 (binary 110) fills the left
                        // and middle cells.
                        if ((rows[static_cast<std::size_t>(row)] >> (2 - column)) & 1) {
                            fill_block(x + column * scale + shift, top + row * scale + shift, scale, colour);
                        }
                    }
                }
                x += 4 * scale;
            }
        }
    }

    [[nodiscard]] const unsigned char* data() const { return pixels_.data(); }

private:
    std::vector<unsigned char> pixels_;
};

// stb hands over the encoded image in pieces, so this appends to the string behind `context` and
// does not replace it.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string container_extension(FixtureContainer container) {
    return container == FixtureContainer::Mp4 ? ".mp4" : ".ts";
}

// The command that makes the clip at `output`; the container follows its extension.
std::vector<std::string> clip_command(const FixtureClipSpec& wanted, const fs::path& output) {
    const std::string duration = std::to_string(wanted.duration_seconds);
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel",
                                        "error",  "-y",           "-f",
                                        "lavfi",  "-i",           "testsrc2=size=320x180:rate=10:duration=" + duration};
    if (wanted.audio) {
        // The tone is a second input and has to come before the encoder options, since ffmpeg
        // applies options to the next file named.
        command.insert(command.end(),
                       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" + duration});
    }
    // At 10 frames per second, `-g 20` puts keyframes at most two seconds apart.
    command.insert(command.end(), {"-vf", "hue=h=" + std::to_string(wanted.hue), "-c:v", "libx264", "-preset",
                                   "ultrafast", "-crf", "28", "-g", "20", "-pix_fmt", "yuv420p"});
    if (wanted.audio) command.insert(command.end(), {"-c:a", "aac", "-b:a", "32k"});
    command.push_back(fs::absolute(output).string());
    return command;
}

// The name is the cache key, so it must hold each spec field that changes the clip: a remuxed
// 5-second clip with hue 120 and audio is "clip-v1-remux-d5-h120-a". A change to clip_command
// needs a new "v1" here, or old clips keep being served.
std::string clip_cache_name(const FixtureClipSpec& wanted) {
    const char* kind =
        wanted.container == FixtureContainer::Mp4 ? "mp4" : (wanted.container == FixtureContainer::Ts ? "ts" : "remux");
    return "clip-v1-" + std::string(kind) + "-d" + std::to_string(wanted.duration_seconds) + "-h" +
           std::to_string(wanted.hue) + (wanted.audio ? "-a" : "");
}

Status rename_into_place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) return fail("Failed moving fixture clip into the cache '" + to.string() + "': " + error.message());
    return {};
}

// Makes the cached clip (and for RemuxedTs its .mp4 beside it) unless it is
// there already. Concurrent makers write temporary files and the last rename
// wins; the clips they make are alike.
Result<fs::path> cached_clip(const FixtureClipSpec& wanted, const fs::path& cache_dir) {
    const fs::path cached = cache_dir / (clip_cache_name(wanted) + container_extension(wanted.container));
    auto cached_mp4 = processor::mp4_replacement_path_for_ts(cached);
    const bool remuxed = wanted.container == FixtureContainer::RemuxedTs;
    std::error_code error;
    if (fs::exists(cached, error) && (!remuxed || (cached_mp4 && fs::exists(*cached_mp4, error)))) return cached;

    fs::create_directories(cache_dir, error);
    if (error) return fail("Failed creating fixture clip cache '" + cache_dir.string() + "': " + error.message());
    auto temp = TempFile::create(cache_dir, "tmp-", container_extension(wanted.container));
    if (!temp) return fail(temp.error());
    if (auto made = processor::run_ffmpeg_with_stderr(clip_command(wanted, temp->path()), "fixture clip"); !made) {
        return fail("Failed making fixture recording: " + made.error());
    }
    if (remuxed) {
        auto mp4 = processor::remux_ts_to_mp4_preserving_streams(temp->path());
        if (!mp4) return fail("Failed remuxing fixture recording: " + mp4.error());
        if (auto moved = rename_into_place(*mp4, *cached_mp4); !moved) {
            // The temp guard was created for the .ts alone, so the stray .mp4 is removed by hand;
            // `moved` still holds the error to report.
            fs::remove(*mp4, error);
            return fail(moved.error());
        }
    }
    if (auto moved = rename_into_place(temp->path(), cached); !moved) return fail(moved.error());
    temp->release();
    return cached;
}

Status copy_clip(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (!error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return fail("Failed copying fixture recording to '" + to.string() + "': " + error.message());
    return {};
}

}  // namespace

Result<std::string> make_thumbnail_jpeg(double hue, std::size_t number) {
    Canvas canvas;
    const Rgb sky_top = hsv(hue, 0.55, 0.95);
    const Rgb sky_bottom = hsv(hue + 35.0, 0.35, 0.85);
    const Rgb ground_top = hsv(hue + 150.0, 0.55, 0.55);
    const Rgb ground_bottom = hsv(hue + 180.0, 0.65, 0.25);
    // Integer division gives 49, so rows 0 to 48 are sky and 49 to 89 ground.
    constexpr int kHorizon = kThumbHeight * 11 / 20;
    for (int y = 0; y < kThumbHeight; ++y) {
        const bool sky = y < kHorizon;
        const double t =
            sky ? static_cast<double>(y) / kHorizon : static_cast<double>(y - kHorizon) / (kThumbHeight - kHorizon);
        const Rgb& from = sky ? sky_top : ground_top;
        const Rgb& to = sky ? sky_bottom : ground_bottom;
        for (int x = 0; x < kThumbWidth; ++x) {
            // A slight tilt from left to right, as a banking quad sees the horizon.
            const double tilt = 0.15 * (static_cast<double>(x) / kThumbWidth - 0.5);
            // The tilt reaches 0.075 either way, so without the clamp the first and last rows of a
            // part would run beyond its two colours.
            const double k = std::clamp(t + tilt, 0.0, 1.0);
            canvas.set(x, y,
                       {from.r + (to.r - from.r) * k, from.g + (to.g - from.g) * k, from.b + (to.b - from.b) * k});
        }
    }
    canvas.draw_number(number, 8, kThumbHeight - 8, 4);

    std::string jpeg;
    if (stbi_write_jpg_to_func(append_bytes, &jpeg, kThumbWidth, kThumbHeight, 3, canvas.data(), kThumbQuality) == 0) {
        return fail("Failed encoding fixture thumbnail.");
    }
    return jpeg;
}

Status write_fixture_clip(const FixtureClipSpec& wanted, const fs::path& destination, const fs::path& cache_dir) {
    auto cached = cached_clip(wanted, cache_dir);
    if (!cached) return fail(cached.error());
    if (auto copied = copy_clip(*cached, destination); !copied) return copied;
    if (wanted.container != FixtureContainer::RemuxedTs) return {};
    // The .ts is already at its destination here, and stays there if one of the steps below fails.
    auto cached_mp4 = processor::mp4_replacement_path_for_ts(*cached);
    auto destination_mp4 = processor::mp4_replacement_path_for_ts(destination);
    if (!cached_mp4) return fail(cached_mp4.error());
    if (!destination_mp4) return fail(destination_mp4.error());
    return copy_clip(*cached_mp4, *destination_mp4);
}

}  // namespace orvane::testing
