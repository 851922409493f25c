/*
 * Turns one provider reply and the measured facts of a recording into a finished AnalyticsRecord.
 * The reply is parsed as JSON, or read for plain-text events when that gives nothing, and the
 * cleaned events then feed the telemetry request, flight time, summary and timeline. Objects and
 * locations come last, since their text fallbacks read the summary and timeline already stored in
 * the record. The shared state is the record itself, filled step by step, so moving a step can
 * make it read a field that is still empty.
 */
#include "processor/analytics/record_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "processor/analytics/datetime.hpp"
#include "processor/analytics/drone_name.hpp"
#include "processor/analytics/event_list.hpp"
#include "processor/analytics/event_taxonomy.hpp"
#include "processor/analytics/retaxonomy.hpp"
#include "processor/video_tools.hpp"
#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

constexpr const char* kFlightTimeFromProvider = "provider_json";
constexpr const char* kFlightTimeFromMedia = "media_duration";
constexpr const char* kDefaultSummary = "Video shows drone flight activity with notable visual events.";
// With a 60 s recording whose latest event is at 58 s, a reported 65 s or 57 s is accepted, while
// 66 s and 56.5 s both give way to the measured 60 s.
constexpr double kFlightTimeSlackSeconds = 5.0;
constexpr double kFlightTimeEventSlackSeconds = 1.0;

std::string kind_words(std::string kind) {
    std::replace(kind.begin(), kind.end(), '_', ' ');
    return kind;
}

// Scans events in list order and skips blank words, so a first event whose context holds only
// white space does not hide a usable word in a later one.
std::optional<std::string> first_context_word(const std::vector<EventRecord>& events) {
    for (const auto& event : events) {
        if (!event.context) continue;
        for (const auto& word : *event.context) {
            const std::string_view trimmed = trim(word);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::nullopt;
}

// A reply timeline made only of blank lines joins to an empty string and is treated like a missing
// one: the lines are then built from the events, or from the reply itself when no event has a
// description.
std::string derive_timeline_text(const std::optional<std::string>& reply_timeline,
                                 const std::vector<EventRecord>& events, std::string_view reply) {
    if (reply_timeline) {
        std::vector<std::string> lines;
        for (auto raw : split_lines(*reply_timeline)) {
            const std::string_view line = trim(raw);
            if (!line.empty()) lines.emplace_back(line);
        }
        std::string joined = join(lines, "\n");
        if (!joined.empty()) return joined;
    }
    return format_timeline_line(events, reply);
}

std::optional<OsdAnalysis> request_osd(BuildRecordInputs& inputs, const std::vector<EventRecord>& events,
                                       double duration) {
    auto anchors = select_osd_anchors(events, duration);
    // All three conditions must hold before any frames are read; otherwise the record simply has
    // no telemetry. The provider name is compared exactly, so "Gemini" would not pass.
    if (inputs.provider != "gemini" || anchors.empty() || !inputs.extract_osd_summary_from_anchors) {
        return std::nullopt;
    }
    OsdAnchorRequest request;
    request.input_path = inputs.input_path;
    request.model = inputs.model;
    request.video_duration_seconds = duration;
    request.timeout_seconds = inputs.osd_timeout_seconds;
    request.specific_field_prompt = inputs.osd_specific_field_prompt;
    request.prompt_override = inputs.osd_prompt_override;
    request.user_rules = inputs.user_rules;
    request.anchors = std::move(anchors);
    request.on_rate_limit = inputs.on_rate_limit;
    request.stop_requested = inputs.stop_requested;
    return inputs.extract_osd_summary_from_anchors(request);
}

}  // namespace

void apply_overall_flight_time(AnalyticsRecord& record, std::optional<double> provider_seconds) {
    // Events without a timestamp, or with one that does not parse, are ignored. If none counts,
    // this stays 0 and the lower bound cannot reject a positive flight time.
    double latest_event = 0.0;
    for (const auto& event : record.events) {
        if (!event.timestamp) continue;
        if (auto seconds = parse_time_seconds(*event.timestamp)) latest_event = std::max(latest_event, *seconds);
    }
    const double duration = record.video_duration_seconds;
    // A NaN flight time fails the first comparison and so ends in the fallback to the duration.
    if (provider_seconds && *provider_seconds > 0.0 && *provider_seconds <= duration + kFlightTimeSlackSeconds &&
        *provider_seconds + kFlightTimeEventSlackSeconds >= latest_event) {
        record.overall_flight_time_seconds = *provider_seconds;
        record.overall_flight_time_source = kFlightTimeFromProvider;
        return;
    }
    record.overall_flight_time_seconds = duration;
    record.overall_flight_time_source = kFlightTimeFromMedia;
}

// For kinds "take_off" and "landing" with no context word the text reads "Video captures a drone
// sequence from take off to landing." A single event serves as both first and last. The built
// sentence goes through the same normalisation as a reply's own.
std::string derive_video_summary(const std::optional<std::string>& reply_summary,
                                 const std::vector<EventRecord>& events) {
    if (reply_summary) {
        if (auto sentence = normalize_summary_sentence(reply_summary)) return *sentence;
    }
    if (!events.empty()) {
        const std::string first = kind_words(events.front().event_kind);
        const std::string last = kind_words(events.back().event_kind);
        std::string text;
        if (auto context = first_context_word(events)) {
            text = "Video appears around " + *context + " and captures a drone sequence from " + first + " to " +
                   last + ".";
        } else {
            text = "Video captures a drone sequence from " + first + " to " + last + ".";
        }
        if (auto sentence = normalize_summary_sentence(text)) return *sentence;
    }
    return kDefaultSummary;
}

std::optional<std::string> derive_keyframe_timestamp(const std::optional<std::string>& reply_time,
                                                     double video_duration_seconds) {
    if (!reply_time) return std::nullopt;
    auto seconds = parse_time_seconds(*reply_time);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return std::nullopt;
    double value = *seconds;
    // Clamping needs a usable duration: with 60 s, a key frame at 75 s becomes 60 s, but with a
    // zero or non-finite duration the parsed time is kept as it is.
    if (std::isfinite(video_duration_seconds) && video_duration_seconds > 0.0) {
        value = std::min(value, video_duration_seconds);
    }
    return format_minutes_seconds(value);
}

void apply_locations(AnalyticsRecord& record, const std::vector<LocationExtractionRecord>& reply_locations,
                     const std::optional<std::string>& reply_primary) {
    // The text is consulted only when the reply offers neither entries nor a primary. Entries that
    // are all dropped below do not bring it back; the record then ends with no locations unless a
    // primary is recognised.
    if (reply_locations.empty() && !reply_primary) {
        auto derived = derive_locations_from_text(record.timeline_text, record.video_summary);
        record.locations = std::move(derived.locations);
        record.primary_location = std::move(derived.primary_location);
        return;
    }

    // Entries are merged under their normalised key, keeping the highest confidence: 0.4 and 0.7
    // for one key leave 0.7, and a value of 1.7 counts as 1.0.
    std::map<std::string, double> best;
    std::optional<std::string> list_primary;
    for (const auto& entry : reply_locations) {
        auto key = normalize_location_key(entry.location_key);
        if (!key) continue;
        // NaN fails every comparison and so is skipped with the non-positive values.
        const double confidence = entry.confidence > 1.0 ? 1.0 : entry.confidence;
        if (!(confidence > 0.0)) continue;
        auto [it, inserted] = best.emplace(*key, confidence);
        if (!inserted) it->second = std::max(it->second, confidence);
        // The first flagged entry wins, and only one that passed the key and confidence checks
        // above can be chosen.
        if (entry.is_primary && !list_primary) list_primary = *key;
    }

    std::optional<std::string> primary;
    // The reply's explicit primary outranks flagged entries; one that does not normalise to a
    // known key falls back to the flag.
    if (reply_primary) primary = normalize_location_key(*reply_primary);
    if (!primary) primary = list_primary;
    // Guarantees that the primary also appears in the list. emplace leaves an existing key alone,
    // so a primary already listed at 0.6 keeps 0.6, and only an unlisted one enters with 1.0.
    if (primary) best.emplace(*primary, 1.0);

    std::vector<LocationExtractionRecord> locations;
    for (const auto& [key, confidence] : best) locations.push_back({key, confidence, false});
    // Map keys are unique, so confidence followed by key gives a total order and the same reply
    // always yields the same list.
    std::sort(locations.begin(), locations.end(), [](const auto& a, const auto& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return a.location_key < b.location_key;
    });
    if (!primary && !locations.empty()) primary = locations.front().location_key;
    // The flags are rebuilt from the chosen primary, so a non-empty list has exactly one flagged
    // entry, whatever the reply flagged.
    for (auto& location : locations) location.is_primary = primary && location.location_key == *primary;
    record.locations = std::move(locations);
    record.primary_location = std::move(primary);
}

Result<AnalyticsRecord> build_record(BuildRecordInputs inputs) {
    // Checked before the duration probe, so a path that cannot be named fails without the
    // recording being measured.
    auto file_name = final_path_name(inputs.input_path);
    if (!file_name || !is_valid_utf8(*file_name)) return fail("Input file name is not valid UTF-8.");

    AnalyticsRecord record;
    record.source.input_path = utf8_lossy(inputs.input_path.native());
    record.source.input_file_name = *file_name;
    auto capture = derive_capture_datetime(inputs.input_path);
    record.source.extracted_datetime = std::move(capture.datetime);
    record.source.extracted_datetime_source = std::move(capture.source);

    auto duration = probe_media_duration_seconds(inputs.input_path);
    if (!duration) return tl::unexpected(duration.error());
    record.video_duration_seconds = *duration;

    // A reference into inputs, read again for the drone name, the timeline and the raw copy, so
    // provider_reply must not be moved out earlier.
    const std::string& reply = inputs.provider_reply;
    ParsedProviderOutput parsed;
    // On the plain-text path only the events are set; every other parsed member stays empty and
    // takes its derived or default value below.
    if (auto output = parse_provider_output(reply)) parsed = std::move(*output);
    else parsed.events = parse_plain_text_events(reply);

    record.events = std::move(parsed.events);
    // Clean-up comes before every use of the events, so telemetry anchors, flight time, summary,
    // timeline and closed events all work from the same filtered list.
    for (auto& event : record.events) normalize_parsed_event(event, record.video_duration_seconds);
    remove_scenery_events(record.events);

    // Has to precede the drone name choice, which takes the telemetry as one of its inputs.
    record.osd = request_osd(inputs, record.events, record.video_duration_seconds);

    if (auto name = choose_drone_name(record.osd, parsed, reply, record.source.input_file_name)) {
        record.drone_name = std::move(name->name);
        record.drone_name_source = std::move(name->source);
    }

    apply_overall_flight_time(record, parsed.overall_flight_time_seconds);

    // The context must be in the record before the next call, which receives nothing but the
    // record.
    record.sidecar_context = std::move(inputs.sidecar_context);
    apply_sidecar_osd_values(record);

    record.video_summary = derive_video_summary(parsed.video_summary, record.events);
    record.keyframe_timestamp = derive_keyframe_timestamp(parsed.keyframe_timestamp, record.video_duration_seconds);
    record.timeline_text = derive_timeline_text(parsed.timeline_text, record.events, reply);
    record.closed_events = derive_closed_events_from_events(record.events);
    // Text derivation is used only when the reply listed no objects; it needs the summary and
    // timeline set just above.
    record.objects = parsed.objects.empty()
                         ? derive_objects_from_text(record.events, record.video_summary, record.timeline_text)
                         : std::move(parsed.objects);
    apply_locations(record, parsed.locations, parsed.primary_location);

    record.schema_version = kRecordSchemaVersion;
    record.taxonomy_version = kTaxonomyVersion;
    record.taxonomy_tags = closed_event_key_list();
    record.provider = inputs.provider;
    record.model = inputs.model;
    record.processed_fps = inputs.processed_fps;
    record.processed_height = inputs.processed_height;
    // Only a blank mode is replaced by the default; any other is kept untrimmed.
    record.analysis_mode = trim(inputs.lineage.analysis_mode).empty() ? default_analysis_mode()
                                                                        : std::move(inputs.lineage.analysis_mode);
    record.source_run_id = std::move(inputs.lineage.source_run_id);
    if (inputs.keep_raw_reply) record.raw_extraction_text = reply;
    // A reply's bytes never cost the run: whatever it holds can be written and stored.
    repair_record_text(record);
    return record;
}

}  // namespace orvane::processor::analytics
