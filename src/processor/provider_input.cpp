/*
 * Produces the reduced copy of a video by building an ffmpeg filter string and running ffmpeg once
 * into a temporary file. Options are checked first, and a call without any returns the input path
 * before a tool or file is touched. Otherwise the temporary file exists before ffmpeg starts, and
 * its ownership passes to the result only after a successful run, so the copy lasts as long as the
 * returned object.
 */
#include "processor/provider_input.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include "processor/diagnostics.hpp"
#include "processor/video_tools.hpp"
#include "processor/work_temporaries.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

// The shortest decimal form that reads back as the same single-precision value.
std::string format_fps(float fps) {
    char buffer[64];
    // Gives "1" for 1.0 and "0.1" for 0.1f, with no padding zeros and no dependence on the
    // locale's decimal sign.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, fps);
    if (ec != std::errc()) return std::to_string(fps);
    return std::string(buffer, end);
}

// "orvane-downsample-<seconds>-<nanoseconds>-" from the clock; the caller adds
// a unique tail, so two preparations in the same nanosecond still differ.
Result<std::string> downsample_name_prefix() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return fail("System clock error: the clock reads before 1970-01-01.");
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Only the part below one second: 5.25 s after the epoch gives "5-250000000-" after the
    // prefix.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return std::string(kDownsampleCopyPrefix) + std::to_string(seconds.count()) + "-" + std::to_string(nanos.count()) + "-";
}

// Absolute, so a name can never read as an ffmpeg option or protocol.
std::string absolute_path_text(const std::filesystem::path& path) {
    // The error_code overload does not throw; if the path cannot be made absolute, it is used as
    // given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path.native() : absolute.native();
}

}  // namespace

std::string build_provider_video_filters(std::optional<float> downsample_fps,
                                         std::optional<std::uint32_t> downscale_height, bool allow_upscale) {
    std::vector<std::string> filters;
    // The rate filter comes first, so frames it drops are not scaled.
    if (downsample_fps) filters.push_back("fps=" + format_fps(*downsample_fps));
    if (downscale_height) {
        std::string height = std::to_string(*downscale_height);
        // The backslash keeps ffmpeg from reading the comma inside min() as the start of the next
        // filter. The cap of 1 prevents enlarging: a 480-line input with a requested height of 720
        // keeps factor 1, but gets 720/480 = 1.5 when upscaling is allowed.
        std::string factor = allow_upscale ? height + "/ih" : "min(1\\," + height + "/ih)";
        // Both sides use one factor, which keeps the proportions, and are rounded down to even
        // numbers, which common video encodings require. For 1920x1080 at height 480 the width is
        // 853.3, so 852.
        filters.push_back("scale=trunc(iw*" + factor + "/2)*2:trunc(ih*" + factor + "/2)*2");
    }
    return join(filters, ",");
}

Result<PreparedProviderInput> prepare_video_for_provider_with_options(const std::filesystem::path& input,
                                                                      std::optional<float> downsample_fps,
                                                                      std::optional<std::uint32_t> downscale_height,
                                                                      bool allow_upscale) {
    // `!(x > 0)` also refuses NaN.
    if (downsample_fps && !(*downsample_fps > 0.0f)) return fail("--downsample-fps must be > 0.");
    if (downscale_height && *downscale_height == 0) return fail("--downscale-height must be > 0.");
    if (!downsample_fps && !downscale_height) {
        PreparedProviderInput untouched;
        untouched.path = input;
        return untouched;
    }

    if (auto available = ensure_ffmpeg_available(); !available) return fail(available.error());
    auto prefix = downsample_name_prefix();
    if (!prefix) return fail(prefix.error());
    auto copy = TempFile::create_in_temp(*prefix, ".mp4");
    if (!copy) return fail("Failed to create the downsample copy: " + copy.error());

    // "-y" is needed because the temporary file already exists and ffmpeg would otherwise not
    // overwrite it. "-an" leaves out the audio.
    std::vector<std::string> command = {"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-i",
                                        absolute_path_text(input),
                                        "-vf",
                                        build_provider_video_filters(downsample_fps, downscale_height, allow_upscale),
                                        "-an",
                                        absolute_path_text(copy->path())};
    // On every error below `copy` is dropped, which deletes the partial file.
    ProcessOptions options;
    const bool debug = env_flag_enabled("ORVANE_DEBUG_FFMPEG") || env_flag_enabled("ORVANE_DEBUG");
    // With inherited output, ffmpeg's messages go straight to the console, so the error text below
    // adds stderr details only when not debugging.
    options.inherit_stdio = debug;
    auto run = run_process(command, options);
    if (!run) return fail("Failed to execute ffmpeg downsample command: " + run.error().message);
    // A process that started but reported failure is handled apart from one that could not be run
    // at all.
    if (!run->success()) {
        std::string message = "ffmpeg downsample failed for '" + utf8_lossy(input.native()) + "'.";
        if (!debug) message += details_suffix_for_stderr(run->stderr_text);
        return fail(std::move(message));
    }

    PreparedProviderInput prepared;
    // The path is read before the move below hands the file object over.
    prepared.path = copy->path();
    if (downsample_fps) prepared.downsample_fps = static_cast<double>(*downsample_fps);
    prepared.downscale_height = downscale_height;
    prepared.is_temporary = true;
    prepared.temporary_copy = std::move(*copy);
    return prepared;
}

}  // namespace orvane::processor
