/*
 * Answers a prompt about a video by sending a handful of its frames to a chat service over HTTP.
 * ffmpeg runs twice: a first pass counts the frames left after the rate filter, the indices to
 * keep are chosen from that count, and a second pass writes just those as JPEG files into a
 * temporary folder. The files are then read back in name order, encoded as base64 and posted with
 * the prompt. Both passes have to use the same filter, because the indices refer to positions in
 * the filtered stream. Settings come from environment variables and are read anew on each call.
 */
#include "processor/providers/local_pi.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "processor/diagnostics.hpp"
#include "processor/video_tools.hpp"
#include "processor/work_temporaries.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/http_client.hpp"
#include "util/process.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::local_pi {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:11434";
constexpr std::string_view kDefaultExtractFps = "20";
constexpr std::size_t kDefaultMaxFrames = 8;
// 64 shifted left by 20 is 64 MiB, the most that is read from one extracted frame.
constexpr std::uintmax_t kMaxFrameBytes = 64u << 20;
constexpr std::string_view kExtractionFailed = "ffmpeg frame extraction failed for the provided input video.";
constexpr std::string_view kNoFrames = "No frames were extracted. Validate that input video is readable.";

// A variable that is unset or not valid UTF-8 counts as unset.
std::optional<std::string> read_setting(const char* name) {
    auto raw = env_value(name);
    if (!raw || !is_valid_utf8(*raw)) return std::nullopt;
    // A variable that is set but blank comes back as an empty string, not as unset, and callers
    // treat the two differently.
    return std::string(trim(*raw));
}

// The trimmed text of LOCAL_PI_EXTRACT_FPS, checked to be a number above zero.
Result<std::string> read_extract_fps() {
    std::string text = read_setting("LOCAL_PI_EXTRACT_FPS").value_or(std::string(kDefaultExtractFps));
    if (text.empty()) return fail("Invalid LOCAL_PI_EXTRACT_FPS value: cannot parse float from empty string");
    // from_chars does not accept a leading plus sign, so one is removed first. A second plus, or a
    // lone one, is rejected below.
    std::string_view number = text;
    if (number.starts_with('+')) number.remove_prefix(1);
    float value = 0.0f;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    // The end pointer has to reach the end of the text, otherwise "20fps" would pass as 20.
    if (number.empty() || number.starts_with('+') || ec == std::errc::invalid_argument ||
        end != number.data() + number.size()) {
        return fail("Invalid LOCAL_PI_EXTRACT_FPS value: invalid float literal");
    }
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero.
        bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
        value = tiny ? 0.0f : (number.starts_with('-') ? -HUGE_VALF : HUGE_VALF);
    }
    // Written as a negated comparison so that NaN is refused too, since any comparison with NaN is
    // false.
    if (!(value > 0.0f)) return fail("LOCAL_PI_EXTRACT_FPS must be > 0");
    // The text is returned rather than the parsed number, so ffmpeg receives the rate as it was
    // written, without a round trip through float.
    return text;
}

// Unset gives the default of 8, while a variable that is set but blank is an error. Zero is
// accepted here and later leads to an empty selection, which analyze_video reports as no frames.
Result<std::size_t> read_max_frames() {
    auto text = read_setting("LOCAL_PI_MAX_FRAMES");
    if (!text) return kDefaultMaxFrames;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return fail("Invalid LOCAL_PI_MAX_FRAMES value: cannot parse integer from empty string");
    // Checking the digits first leaves overflow as the one way the conversion below can fail.
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("Invalid LOCAL_PI_MAX_FRAMES value: invalid digit found in string");
    }
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return fail("Invalid LOCAL_PI_MAX_FRAMES value: number too large to fit in target type");
    }
    return value;
}

// Interleaving is the default. Any other value, including a blank one, selects even spacing.
bool read_interleave_mode() {
    return to_ascii_lower(read_setting("LOCAL_PI_SAMPLE_MODE").value_or("interleave")) == "interleave";
}

// An absolute path starts with a slash, so ffmpeg cannot mistake a file name beginning with a dash
// for an option. If the path cannot be resolved, it is used as given.
std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? path.native() : absolute.native();
}

bool ffmpeg_debug_mode() { return env_flag_enabled("ORVANE_DEBUG_FFMPEG") || env_flag_enabled("ORVANE_DEBUG"); }

// How many frames the fps filter yields for the input: decoded once, nothing written.
Result<std::size_t> count_filtered_frames(const fs::path& input, const std::string& filter) {
    // The null muxer discards the decoded frames, and the progress option writes key=value lines
    // to standard output, where the count is read from. Normal logging is limited to errors, so
    // stderr holds only text worth adding to a failure message.
    auto run = run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1", "-i",
                            absolute_text(input), "-vf", filter, "-f", "null", "-"});
    if (!run) return fail("Failed to execute ffmpeg: " + run.error().message);
    if (!run->success()) return fail(std::string(kExtractionFailed) + details_suffix_for_stderr(run->stderr_text));
    std::size_t frames = 0;
    for (auto line : split_lines(run->stdout_text)) {
        if (!line.starts_with("frame=")) continue;
        auto digits = trim(line.substr(6));
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // ffmpeg reports progress repeatedly with a running total, so the last readable value
        // wins: lines of frame=10 and then frame=25 give 25. With no such line the count stays 0.
        if (ec == std::errc() && end == digits.data() + digits.size()) frames = value;
    }
    return frames;
}

// Writes only the chosen positions of the fps-filtered stream as frame-%06d.jpg.
Status extract_selected_frames(const fs::path& input, std::string filter, const std::vector<std::size_t>& chosen,
                               std::size_t frame_count, const fs::path& folder) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", absolute_text(input)};
    // When every frame was chosen, no select filter is needed and the rate filter alone gives the
    // right set.
    if (chosen.size() < frame_count) {
        std::string select;
        // Builds a sum of tests that is nonzero for the wanted positions. Indices 0 and 7 give
        // eq(n\,0)+eq(n\,7), where n counts filtered frames from zero. The backslash is for
        // ffmpeg's filter parser, which would otherwise take the comma as the start of the next
        // filter.
        for (auto index : chosen) {
            if (!select.empty()) select += '+';
            select += "eq(n\\,";
            select += std::to_string(index);
            select += ')';
        }
        // select has to come after the fps filter, because the indices were chosen from the count
        // of filtered frames.
        filter += ",select=" + select;
        // Passthrough keeps ffmpeg from duplicating frames to fill the time gaps that select
        // leaves.
        command.insert(command.end(), {"-vf", filter, "-fps_mode", "passthrough"});
    } else {
        command.insert(command.end(), {"-vf", filter});
    }
    command.insert(command.end(), {"-q:v", "2", (folder / "frame-%06d.jpg").native()});

    const bool debug = ffmpeg_debug_mode();
    ProcessOptions options;
    // In debug mode ffmpeg writes straight to the inherited streams, so there is no captured
    // stderr to append to the message below.
    options.inherit_stdio = debug;
    auto run = run_process(command, options);
    if (!run) return fail("Failed to execute ffmpeg: " + run.error().message);
    if (run->success()) return {};
    std::string message(kExtractionFailed);
    if (!debug) message += details_suffix_for_stderr(run->stderr_text);
    return fail(std::move(message));
}

// A status missing from the table is returned as the bare number.
std::string status_text(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {400, "Bad Request"},           {401, "Unauthorized"},        {403, "Forbidden"},
        {404, "Not Found"},             {405, "Method Not Allowed"},  {408, "Request Timeout"},
        {413, "Payload Too Large"},     {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"},     {502, "Bad Gateway"},
        {503, "Service Unavailable"},   {504, "Gateway Timeout"},
    };
    std::string text = std::to_string(status);
    for (const auto& [code, reason] : reasons) {
        if (code == status) return text + " " + reason;
    }
    return text;
}

}  // namespace

// Returns ascending, distinct zero-based positions, at most max_frames of them. With no more
// frames than the maximum, all are taken. A maximum of zero falls through to the last loop, which
// then does not run, and gives an empty list.
std::vector<std::size_t> select_frame_indices(std::size_t frame_count, std::size_t max_frames, bool interleave) {
    const std::size_t n = frame_count;
    const std::size_t m = max_frames;
    std::vector<std::size_t> picked;
    if (n == 0) return picked;
    if (n <= m) {
        for (std::size_t i = 0; i < n; ++i) picked.push_back(i);
        return picked;
    }
    if (interleave && m >= 2) {
        // Pairs of neighbouring frames spread from first to last, plus the last
        // frame when the maximum is odd.
        const std::size_t pairs = m / 2;
        // With 2 or 3 frames allowed there is only one pair, so pairs - 1 would be zero; 1 is used
        // instead to avoid dividing by it.
        const std::size_t divisor = m > 3 ? pairs - 1 : 1;
        for (std::size_t k = 0; k < pairs; ++k) {
            // Pair starts are spread evenly so that the last one lands on the last frame. For n =
            // 100 and m = 8 the divisor is 3 and the starts are 0, 33, 66 and 99.
            std::size_t i = k * (n - 1) / divisor;
            picked.push_back(i);
            // The last frame has no neighbour after it, so the same example yields 0, 1, 33, 34,
            // 66, 67, 99: seven frames, one below the maximum.
            if (i < n - 1) picked.push_back(i + 1);
        }
        if (m % 2 == 1) picked.push_back(n - 1);
        std::sort(picked.begin(), picked.end());
        // Pairs can overlap when there are few frames, and an odd maximum adds the last frame
        // again. unique only drops adjacent duplicates, so the sort has to come first.
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        if (picked.size() > m) picked.resize(m);
        if (!picked.empty()) return picked;
    }
    // A single frame is taken from the middle. It has to be handled apart, since the formula below
    // divides by m - 1.
    if (m == 1) return {(n - 1) / 2};
    // Even spacing that includes both ends: n = 10 and m = 4 give 0, 3, 6, 9. As n is greater than
    // m here, no index repeats.
    for (std::size_t k = 0; k < m; ++k) picked.push_back(k * (n - 1) / (m - 1));
    return picked;
}

// Applies the same even spacing to a list of paths. Unlike select_frame_indices it has no shortcut
// for short lists, so asking for more than there are repeats entries: 2 frames with a maximum of 3
// give the first one twice.
std::vector<fs::path> sample_frames_evenly(const std::vector<fs::path>& frames, std::size_t max_frames) {
    std::vector<fs::path> picked;
    if (frames.empty() || max_frames == 0) return picked;
    const std::size_t n = frames.size();
    if (max_frames == 1) return {frames[(n - 1) / 2]};
    for (std::size_t k = 0; k < max_frames; ++k) picked.push_back(frames[k * (n - 1) / (max_frames - 1)]);
    return picked;
}

// A folder that cannot be opened gives an empty list, which analyze_video reports as no frames.
std::vector<fs::path> list_extracted_frames(const fs::path& folder) {
    std::vector<fs::path> frames;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return frames;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() == ".jpg") frames.push_back(path);
    }
    // Directory order is unspecified. The zero-padded numbers in the names make text order equal
    // to time order, which is the order the images are sent in.
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Sends one user message with the images attached and streaming switched off, so the reply is a
// single JSON document. The answer is the trimmed message.content.
Result<std::string> call_chat_service(std::string_view base_url, std::string_view model, std::string_view prompt,
                                      const std::vector<std::string>& images_base64, std::uint64_t timeout_secs,
                                      const StopCheck& stop_check) {
    if (stop_requested(stop_check)) return fail(kProviderStopMessage);
    std::string base(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string endpoint = base + "/api/chat";

    nlohmann::ordered_json message = {{"role", "user"}, {"content", std::string(prompt)}, {"images", images_base64}};
    nlohmann::ordered_json body = {{"model", std::string(model)}, {"stream", false}, {"messages", {message}}};

    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers.push_back({"Content-Type", "application/json"});
    try {
        // Invalid UTF-8 in the prompt or model name is replaced by the Unicode replacement
        // character; the default handler would throw instead.
        request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return fail(std::string("Failed calling local Pi service at ") + endpoint + ": " + e.what());
    }
    // Whole-request limit, capped so that the milliseconds cannot overflow.
    constexpr std::uint64_t kMaxTimeoutSecs = 10ull * 365 * 24 * 3600;
    request.timeout = std::chrono::seconds(std::min(timeout_secs, kMaxTimeoutSecs));

    request.stop_requested = stop_check;
    auto response = http_send(request);
    // A stop during the transfer surfaces as a failed send, so the check is asked again to tell it
    // from a real network error. A response that arrived in full is still used.
    if (!response && stop_requested(stop_check)) return fail(kProviderStopMessage);
    if (!response) return fail("Failed calling local Pi service at " + endpoint + ": " + response.error());
    const std::string& text = response->body;
    if (response->status < 200 || response->status > 299) {
        return fail("Local Pi service returned " + status_text(response->status) + ": " + text);
    }
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return fail("Invalid JSON from local service: " + describe_non_json_reply(text));
    }
    if (parsed.is_object()) {
        auto msg = parsed.find("message");
        if (msg != parsed.end() && msg->is_object()) {
            auto content = msg->find("content");
            if (content != msg->end() && content->is_string()) {
                auto trimmed = trim(content->get_ref<const std::string&>());
                // Content that is only whitespace counts as missing and ends in the error below.
                if (!trimmed.empty()) return std::string(trimmed);
            }
        }
    }
    return fail("Local Pi service response missing message.content. Full response: " + text);
}

// LOCAL_PI_MODEL wins over the request. Without it, a requested name beginning with "gemini-" is
// swapped for the default model, and any other name is passed through.
std::string settle_model_name(std::string_view requested_model) {
    auto configured = read_setting("LOCAL_PI_MODEL");
    if (configured && !configured->empty()) return *configured;
    if (requested_model.starts_with("gemini-")) return std::string(kDefaultModel);
    return std::string(requested_model);
}

std::string configured_model_name() {
    auto configured = read_setting("LOCAL_PI_MODEL");
    if (configured && !configured->empty()) return *configured;
    return std::string(kDefaultModel);
}

// Returns nothing when no address is set, without falling back to the default, so a caller can
// tell whether one was configured.
std::optional<std::string> configured_base_url() {
    auto configured = read_setting("LOCAL_PI_BASE_URL");
    if (!configured || configured->empty()) return std::nullopt;
    return configured;
}

Result<std::string> analyze_video(const fs::path& input_path, std::string_view prompt, std::string_view requested_model,
                                  std::uint64_t timeout_secs, const StopCheck& stop_check) {
    if (stop_requested(stop_check)) return fail(kProviderStopMessage);
    // Runs before the first LOCAL_PI setting is read.
    load_nearest_dotenv();
    if (auto ready = ensure_ffmpeg_available(); !ready) return tl::unexpected(ready.error());
    auto fps = read_extract_fps();
    if (!fps) return tl::unexpected(fps.error());

    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    if (seconds < 0) return fail("System clock error: the clock reads before 1970");
    // A unique folder per call, removed with its frames on every way out.
    const std::string prefix = std::string(kLocalFramesPrefix) + std::to_string(seconds) + "-";
    auto folder = TempDir::create_in_temp(prefix);
    if (!folder) {
        return fail("Failed to create frames directory '" + (system_temp_dir() / (prefix + "XXXXXX")).string() +
                    "': " + folder.error());
    }

    const std::string filter = "fps=" + *fps;
    auto frame_count = count_filtered_frames(input_path, filter);
    if (!frame_count) return tl::unexpected(frame_count.error());

    auto max_frames = read_max_frames();
    if (!max_frames) return tl::unexpected(max_frames.error());
    auto chosen = select_frame_indices(*frame_count, *max_frames, read_interleave_mode());
    // Covers both a video that yields no frames and a maximum of zero, and skips the second ffmpeg
    // run in either case.
    if (chosen.empty()) return fail(std::string(kNoFrames));
    if (auto extracted = extract_selected_frames(input_path, filter, chosen, *frame_count, folder->path()); !extracted) {
        return tl::unexpected(extracted.error());
    }
    auto frames = list_extracted_frames(folder->path());
    // The maximum is enforced again on the files actually found, keeping the earliest ones.
    if (frames.size() > *max_frames) frames.resize(*max_frames);
    if (frames.empty()) return fail(std::string(kNoFrames));

    auto base_url = read_setting("LOCAL_PI_BASE_URL").value_or(std::string(kDefaultBaseUrl));
    auto model = settle_model_name(requested_model);

    std::vector<std::string> images;
    images.reserve(frames.size());
    for (const auto& frame : frames) {
        auto bytes = read_regular_file(frame, kMaxFrameBytes);
        if (!bytes) return fail("Failed reading extracted frame '" + frame.string() + "': " + bytes.error());
        images.push_back(base64_encode(*bytes));
    }
    // The images are in memory by now; the temporary folder still exists during the request and
    // goes away when this function returns.
    return call_chat_service(base_url, model, prompt, images, timeout_secs, stop_check);
}

}  // namespace orvane::processor::providers::local_pi
