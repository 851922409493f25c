/*
 * Reads on-screen flight data from video frames: it grabs a picture before and after each anchor
 * moment, has Gemini turn the pictures into metadata and condenses the result into start, end and
 * anomaly flags. All pictures go out in one batch request first; if that fails or cannot be
 * parsed, each is sent alone. Frame details and JPEG bytes travel in two lists that must stay
 * aligned by index, since position is the only link between a reply entry and its frame. Values
 * outside plausible ranges are removed before they reach the samples. Failures on the way cost
 * samples or fields and are not reported to the caller of the summary.
 */
#include "processor/osd_frames.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/file_io.hpp"
#include "processor/diagnostics.hpp"
#include "processor/prompts.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/video_tools.hpp"
#include "processor/work_temporaries.hpp"
#include "util/json_reader.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
namespace gemini = providers::gemini;
using nlohmann::ordered_json;

// Limits of the anomaly flags.
constexpr double kBatteryDropLimit = 0.3;
// The limits for the end reading are inclusive, so exactly 3.5 is flagged.
constexpr double kLowEndBattery = 3.5;
constexpr double kLowEndLinkQuality = 70.0;
constexpr double kLowEndNegativeRssi = -85.0;
constexpr double kLowEndNonNegativeRssi = 20.0;

// A grabbed JPEG frame larger than this is not read.
constexpr std::uintmax_t kMaxFrameBytes = 256ull << 20;

// The shape named here must agree with batch_schema, and the order it demands is what
// samples_from_batch relies on to pair entries with frames.
constexpr std::string_view kMultiFrameBlock =
    "You are given multiple frames in chronological order. Keep field mapping consistent across frames. "
    "Return JSON object with shape {\"samples\":[...]} and include exactly one metadata object per input frame "
    "in the same order.";

// Leads the prompt of the second look that samples_from_batch takes at frames without a reception
// value.
constexpr std::string_view kFrameInspectionRules =
    "Inspect this FPV/drone frame and extract OSD metadata.\n"
    "Critical rule for vtx_reception: return only the reception value (numeric bars/arcs count or percentage), "
    "not labels such as 'VTx'.\n"
    "For HDZero footage, green arcs/bars indicate VTX reception quality.\n"
    "Return null when not readable.";

//! A grabbed frame; its JPEG bytes lie at the same index of the image list.
struct CapturedFrame {
    std::string anchor_event_type;
    // Either "before" or "after", relative to the anchor.
    std::string position;
    double anchor_seconds = 0.0;
    // The time requested from ffmpeg, already clamped to the recording; it differs from the
    // anchor's own time and is the sort key later.
    double sample_seconds = 0.0;
};

// Makes absent and blank text equivalent for the prompt builders.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string osd_base_text(const std::optional<std::string>& osd_prompt_override) {
    // A non-blank override replaces the built-in text entirely; the two are not combined.
    if (auto text = trimmed_non_empty(osd_prompt_override)) return *text;
    return prompts::effective_prompt_value(prompts::kOsdPromptSlot, nullptr);
}

void append_guidelines(std::string& prompt, const std::optional<std::string>& osd_guidelines) {
    if (auto guidelines = trimmed_non_empty(osd_guidelines)) {
        prompt += "\n\nUser drone-stack guidelines:\n";
        prompt += *guidelines;
    }
}

std::string seconds_text(double seconds) {
    char buffer[64];
    // Rounds to milliseconds, so 12.3456 becomes "12.346".
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

void keep_in_range(std::optional<double>& value, double low, double high) {
    // Out-of-range values are dropped, not moved to the nearest limit: with 0 to 100, a reading of
    // 150 becomes absent. The negated form also drops NaN, which fails both comparisons.
    if (value && !(*value >= low && *value <= high)) value.reset();
}

gemini::GeminiResponseSchema batch_schema() {
    ordered_json schema = ordered_json::object();
    schema["type"] = "OBJECT";
    schema["required"] = ordered_json::array({"samples"});
    ordered_json samples = ordered_json::object();
    samples["type"] = "ARRAY";
    // The items use the same schema as a single-frame request, so both paths produce the same kind
    // of metadata object.
    samples["items"] = build_osd_metadata_schema();
    schema["properties"]["samples"] = std::move(samples);
    return std::make_shared<const ordered_json>(std::move(schema));
}

//! The object part of a reply, or the trimmed reply.
std::string reply_json_text(std::string_view reply) {
    // Models may wrap the object in prose or a code fence. Without an object the whole reply is
    // passed on, and the JSON parser reports the failure.
    if (auto object = extract_json_object_text(reply)) return std::move(*object);
    return std::string(trim(reply));
}

//! Grabs and reads one frame; the temporary file is gone when this returns.
void capture_frame(const fs::path& input_path, const OsdAnchor& anchor, const char* position, double seconds,
                   std::vector<CapturedFrame>& frames, std::vector<std::string>& images) {
    // A failed grab or read returns before either list is touched. That keeps the lists aligned
    // and lets an anchor contribute one frame or none.
    auto frame = extract_frame_at_timestamp(input_path, seconds);
    if (!frame) return;
    auto bytes = read_regular_file(frame->path(), kMaxFrameBytes);
    if (!bytes) return;
    frames.push_back({anchor.event_type, position, anchor.seconds, seconds});
    images.push_back(std::move(*bytes));
}

OsdFrameSample make_sample(const CapturedFrame& frame, OsdMetadata metadata) {
    return {frame.anchor_event_type, frame.anchor_seconds, frame.position, frame.sample_seconds, std::move(metadata)};
}

//! The samples of a readable batch reply; every frame yields one.
std::vector<OsdFrameSample> samples_from_batch(std::vector<OsdMetadata> returned,
                                               const std::vector<CapturedFrame>& frames,
                                               const std::vector<std::string>& images, const std::string& model,
                                               std::uint64_t timeout_secs,
                                               const std::optional<std::string>& osd_prompt_override,
                                               const std::optional<std::string>& osd_guidelines,
                                               const RateLimitRetryCallback& on_rate_limit,
                                               const StopCheck& stop_check) {
    // Must come before the reception test below. A reception of 85 lies outside 0 to 10; cleared
    // here, it counts as missing and triggers the second look, whereas later it would only be
    // lost.
    for (auto& metadata : returned) sanitize_osd_metadata(metadata);
    // Built once for all frames. It already contains the guidelines, which is why the call below
    // passes none; otherwise they would appear twice in the prompt.
    const std::optional<std::string> inspection = build_frame_inspection_prompt(osd_prompt_override, osd_guidelines);
    std::vector<OsdFrameSample> samples;
    samples.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A short reply leaves the remaining frames with empty metadata, and a long one has its
        // extra entries ignored. With 6 frames and 4 entries, the last two frames start empty and
        // go straight to the second look.
        OsdMetadata metadata = i < returned.size() ? returned[i] : OsdMetadata{};
        // Costs one more model request for each frame that lacks a reception value.
        if (!metadata.vtx_reception) {
            auto again = extract_osd_metadata_from_image(images[i], model, timeout_secs, true, inspection,
                                                         std::nullopt, on_rate_limit, stop_check);
            if (again) {
                // Only these three fields are taken from the second look, and type and link
                // quality only where the batch gave none, so it never overwrites a batch reading.
                if (again->vtx_reception) metadata.vtx_reception = again->vtx_reception;
                if (!metadata.vtx_type) metadata.vtx_type = again->vtx_type;
                if (!metadata.link_quality) metadata.link_quality = again->link_quality;
            }
        }
        sanitize_osd_metadata(metadata);
        samples.push_back(make_sample(frames[i], std::move(metadata)));
    }
    return samples;
}

//! Stable by time; times that cannot be compared count as equal.
void sort_by_sample_time(std::vector<OsdFrameSample>& samples) {
    // Insertion sort copes with NaN times: a comparison with NaN is false and merely ends the
    // inner loop, whereas std::stable_sort requires a strict weak ordering that NaN breaks. The
    // quadratic cost is small with at most two samples per anchor.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        for (std::size_t j = i; j > 0 && samples[j].sample_timestamp_seconds < samples[j - 1].sample_timestamp_seconds;
             --j) {
            std::swap(samples[j], samples[j - 1]);
        }
    }
}

std::vector<std::string> detect_anomalies(const OsdMetadata& start, const OsdMetadata& end) {
    std::vector<std::string> anomalies;
    // Needs both readings. From 4.1 to 3.7 the drop of 0.4 is flagged, while 3.7 itself is still
    // above the low limit. With a single sample, start and end are the same and no drop can show.
    if (start.drone_battery_level && end.drone_battery_level &&
        *start.drone_battery_level - *end.drone_battery_level >= kBatteryDropLimit) {
        anomalies.emplace_back("battery_drop_abnormal");
    }
    if (end.drone_battery_level && *end.drone_battery_level <= kLowEndBattery) anomalies.emplace_back("battery_end_low");
    if (end.link_quality && *end.link_quality <= kLowEndLinkQuality) anomalies.emplace_back("link_quality_low_end");
    if (end.rssi) {
        const double rssi = *end.rssi;
        // The sign selects the limit: -90 is flagged against -85, while -60 is not.
        if (rssi < 0.0 ? rssi <= kLowEndNegativeRssi : rssi <= kLowEndNonNegativeRssi)
            anomalies.emplace_back("rssi_abnormal_end");
    }
    return anomalies;
}

}  // namespace

// Three anchors give up to six frames and so up to seven model requests: the batch, then one per
// frame, either as a second look or as the fallback. Every return holds an analysis, so a run that
// read nothing shows up as one without samples.
std::optional<OsdAnalysis> extract_osd_summary_from_anchors(
    const fs::path& input_path, const std::string& model, double video_duration_seconds, std::uint64_t timeout_secs,
    bool specific_field_focus, const std::optional<std::string>& osd_prompt_override,
    const std::optional<std::string>& osd_guidelines, const std::vector<OsdAnchor>& anchors,
    const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    std::vector<CapturedFrame> frames;
    std::vector<std::string> images;
    for (const OsdAnchor& anchor : anchors) {
        // An anchor close to the start would otherwise ask for a negative time.
        const double before = std::max(anchor.seconds - kOsdSampleOffsetSeconds, 0.0);
        capture_frame(input_path, anchor, "before", before, frames, images);
        double after = anchor.seconds + kOsdSampleOffsetSeconds;
        // A NaN duration means the end is unknown, so the later sample is left unclamped.
        if (!std::isnan(video_duration_seconds)) after = std::min(after, video_duration_seconds);
        capture_frame(input_path, anchor, "after", after, frames, images);
    }
    // Without pictures there is nothing to ask, so no request is sent.
    if (frames.empty()) return OsdAnalysis{};

    const std::string prompt = build_osd_prompt(specific_field_focus, osd_prompt_override, osd_guidelines, true);
    auto reply = gemini::analyze_images(model, prompt, timeout_secs, batch_schema(), kOsdImageMimeType, images,
                                        on_rate_limit, stop_check);

    std::optional<OsdBatchResponse> batch;
    // A failed request leaves batch empty just as an unreadable reply does, and both lead to the
    // frame-by-frame path.
    if (reply) {
        auto parsed = json_read_document(reply_json_text(*reply),
                                         [](JsonReader& reader) { return OsdBatchResponse::deserialize(reader); });
        // On failure ("Failed parsing OSD batch metadata JSON from model response: ...") the
        // frames are read one by one instead; the text goes nowhere.
        if (parsed) batch = std::move(*parsed);
    }

    std::vector<OsdFrameSample> samples;
    if (batch) {
        samples = samples_from_batch(std::move(batch->samples), frames, images, model, timeout_secs, osd_prompt_override,
                                     osd_guidelines, on_rate_limit, stop_check);
    } else {
        // Unlike the batch path, which yields a sample for every frame, this one leaves out frames
        // whose request or parsing fails. It also uses the caller's prompt mode and guidelines
        // instead of the inspection prompt.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto metadata = extract_osd_metadata_from_image(images[i], model, timeout_secs, specific_field_focus,
                                                            osd_prompt_override, osd_guidelines, on_rate_limit,
                                                            stop_check);
            if (metadata) samples.push_back(make_sample(frames[i], std::move(*metadata)));
        }
    }

    // Start and end are taken from the ends of the list, so sorting has to come first; anchors may
    // arrive in any order and their sampling windows may overlap.
    sort_by_sample_time(samples);
    if (samples.empty()) return OsdAnalysis{};
    OsdAnalysis analysis;
    // Start and end are copies, made before the list is moved into the analysis below.
    analysis.start = samples.front().metadata;
    analysis.end = samples.back().metadata;
    analysis.anomalies = detect_anomalies(*analysis.start, *analysis.end);
    analysis.samples = std::move(samples);
    return analysis;
}

// On success the caller owns the temporary file and must keep the returned object for as long as
// it needs the picture. Each error return after its creation destroys the object and the file with
// it.
Result<TempFile> extract_frame_at_timestamp(const fs::path& input_path, double seconds) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return fail("System clock error: the clock reads before 1970-01-01.");
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // The time in the name helps reading the folder; the random part keeps two
    // grabs of the same millisecond apart.
    auto output = TempFile::create_in_temp(std::string(kTsFramePrefix) + std::to_string(millis) + "-", ".jpg");
    if (!output) return fail(output.error());

    std::error_code ec;
    fs::path input = fs::absolute(input_path, ec);
    // If the path cannot be made absolute, the original is used and ffmpeg is left to resolve it.
    if (ec) input = input_path;
    // The -y is required because the temporary file already exists, and ffmpeg would otherwise not
    // overwrite it without asking.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (is_transport_stream_path(input)) {
        auto seek = frame_seek_arguments(input, plan_transport_stream_seek(input, seconds));
        command.insert(command.end(), seek.begin(), seek.end());
    } else {
        command.insert(command.end(), {"-ss", seconds_text(seconds), "-i", input.string()});
    }
    // ffmpeg picks the image format from the .jpg ending of the output name.
    command.insert(command.end(), {"-frames:v", "1", output->path().string()});
    ProcessOptions options;
    // Either debug variable sends ffmpeg's output to this process's own streams. There is then no
    // captured stderr, so the failure message below goes without details.
    options.inherit_stdio = env_flag_enabled("ORVANE_DEBUG_FFMPEG") || env_flag_enabled("ORVANE_DEBUG");
    auto run = run_process(command, options);
    if (!run) return fail("Failed to execute ffmpeg for timestamp frame extraction: " + run.error().message);
    if (!run->success()) {
        std::string message = "ffmpeg failed while extracting timestamp frame.";
        if (!options.inherit_stdio) message += details_suffix_for_stderr(run->stderr_text);
        return fail(std::move(message));
    }
    // The file exists from the start, so an empty one means no frame was written.
    if (fs::file_size(output->path(), ec) == 0 || ec) {
        return fail("timestamp frame extraction reported success but frame file is missing: " +
                    path_text(output->path()));
    }
    return output;
}

// Sends one picture and returns its cleaned metadata. Request and parse failures come back as
// errors, which both callers in the summary treat as "nothing read".
Result<OsdMetadata> extract_osd_metadata_from_image(const std::string& image_bytes, const std::string& model,
                                                    std::uint64_t timeout_secs, bool specific_field_focus,
                                                    const std::optional<std::string>& osd_prompt_override,
                                                    const std::optional<std::string>& osd_guidelines,
                                                    const RateLimitRetryCallback& on_rate_limit,
                                                    const StopCheck& stop_check) {
    gemini::GeminiImageRequest request;
    request.image_bytes = image_bytes;
    request.mime_type = kOsdImageMimeType;
    request.model = model;
    request.prompt = build_osd_prompt(specific_field_focus, osd_prompt_override, osd_guidelines, false);
    request.timeout_secs = timeout_secs;
    request.response_schema = std::make_shared<const ordered_json>(build_osd_metadata_schema());
    request.on_rate_limit = on_rate_limit;
    request.stop_check = stop_check;
    auto reply = gemini::analyze_image(request);
    if (!reply) return fail(reply.error());
    auto metadata = json_read_document(reply_json_text(*reply),
                                       [](JsonReader& reader) { return OsdMetadata::deserialize(reader); });
    if (!metadata) {
        // The raw reply is appended so that the message shows what the parser was given.
        return fail("Failed parsing OSD metadata JSON from model response: " + metadata.error() + ". Raw: " + *reply);
    }
    // Done here so that both callers receive only values within range.
    sanitize_osd_metadata(*metadata);
    return metadata;
}

std::string build_osd_prompt(bool specific_field_focus, const std::optional<std::string>& osd_prompt_override,
                             const std::optional<std::string>& osd_guidelines, bool multi_frame) {
    // The mode changes nothing but this first line. The base text, the guidelines and, for a
    // batch, the reply shape follow in that order.
    std::string prompt = specific_field_focus ? "Prompt mode: specific field focus." : "Prompt mode: generic.";
    prompt += '\n';
    prompt += osd_base_text(osd_prompt_override);
    append_guidelines(prompt, osd_guidelines);
    if (multi_frame) {
        prompt += "\n\n";
        prompt += kMultiFrameBlock;
    }
    return prompt;
}

std::string build_frame_inspection_prompt(const std::optional<std::string>& osd_prompt_override,
                                          const std::optional<std::string>& osd_guidelines) {
    // The inspection rules come before the base text. The result is passed on as a prompt
    // override, so build_osd_prompt still puts its mode line on top.
    std::string prompt(kFrameInspectionRules);
    prompt += "\n\n";
    prompt += osd_base_text(osd_prompt_override);
    append_guidelines(prompt, osd_guidelines);
    return prompt;
}

ordered_json build_osd_metadata_schema() {
    static constexpr std::pair<const char*, const char*> kFields[] = {
        {"drone_name", "STRING"},          {"rssi", "NUMBER"},
        {"link_quality", "NUMBER"},        {"vtx_reception", "NUMBER"},
        {"vtx_type", "STRING"},            {"flight_mode", "STRING"},
        {"drone_battery_level", "NUMBER"}, {"goggles_battery_level", "NUMBER"},
        {"throttle_level", "NUMBER"},      {"temperature", "NUMBER"},
    };
    return providers::gemini::build_nullable_fields_schema(kFields);
}

// Cuts from the first opening to the last closing brace without checking balance, so a reply like
// 'Result: {"rssi": -70} done' yields {"rssi": -70}. Two separate objects come out as one span
// including the text between them, which the parser then has to judge.
std::optional<std::string> extract_json_object_text(std::string_view reply) {
    const std::string_view trimmed = trim(reply);
    if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}') return std::string(trimmed);
    const auto open = trimmed.find('{');
    const auto close = trimmed.rfind('}');
    // The last test covers a closing brace that comes before the only opening one, as in "} {",
    // where the length would wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    return std::string(trimmed.substr(open, close - open + 1));
}

// Both ends of each range are allowed. Running it again changes nothing, so samples that pass
// through several steps may be cleaned more than once.
void sanitize_osd_metadata(OsdMetadata& metadata) {
    keep_in_range(metadata.rssi, -120.0, 0.0);
    keep_in_range(metadata.link_quality, 0.0, 100.0);
    keep_in_range(metadata.vtx_reception, 0.0, 10.0);
    keep_in_range(metadata.drone_battery_level, 2.0, 4.35);
    keep_in_range(metadata.goggles_battery_level, 2.0, 4.35);
    keep_in_range(metadata.throttle_level, 0.0, 100.0);
    keep_in_range(metadata.temperature, 30.0, 110.0);
}

OsdAnchorExtractor osd_anchor_extractor() {
    // The lambda captures nothing; all it needs comes with the request. User rules are always
    // passed as present, and a blank text is later treated as absent.
    return [](const OsdAnchorRequest& request) {
        return extract_osd_summary_from_anchors(request.input_path, request.model, request.video_duration_seconds,
                                                request.timeout_seconds, request.specific_field_prompt,
                                                request.prompt_override, std::optional<std::string>(request.user_rules),
                                                request.anchors, request.on_rate_limit, request.stop_requested);
    };
}

}  // namespace orvane::processor
