/*
 * Turns the desktop settings into JSON text and back, and keeps that text in a file only its owner
 * can read. Reading goes from the file through a size and UTF-8 check to the JSON reader, which
 * fills a default-built record key by key; writing walks the same key table in the same order. An
 * unusable file is moved aside, logged and replaced by defaults, so loading has no failure result.
 * Parsing leaves values as the file has them: clamp_settings_limits and correct_provider_keys are
 * separate steps for the caller. The small record readers for map filter, network volume and
 * release check follow the same pattern.
 */
#include "desktop/settings.hpp"

#include "desktop/runtime_log.hpp"
#include "desktop/startup.hpp"
#include "util/file_io.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

namespace orvane::desktop {
namespace fs = std::filesystem;

namespace {

// Written texts in declared order: a value's text is the entry at its index.
constexpr std::array<std::string_view, 4> kProviderTexts = {"gemini", "twelve_labs", "local_pi", "unknown"};
// These spellings are the file format. Matching is exact and case-sensitive: "Daily" reads as
// index 2, while "daily" is refused.
constexpr std::array<std::string_view, 5> kBucketTexts = {"Minute", "Hourly", "Daily", "Weekly", "Monthly"};
constexpr std::array<std::string_view, 4> kRangeTexts = {"Last24h", "Last7d", "Last30d", "All"};
constexpr std::array<std::string_view, 5> kGroupByTexts = {"drone", "vtx", "object", "location", "none"};
constexpr std::array<std::string_view, 5> kAggregateTexts = {"Average", "Min", "Max", "P50", "Std"};
constexpr std::array<std::string_view, 2> kPathTargetTexts = {"directory", "file"};
constexpr std::array<std::string_view, 3> kEffortTexts = {"fast", "normal", "max"};
constexpr std::array<std::string_view, 2> kTwelveLabsModelTexts = {"pegasus15", "pegasus12"};
constexpr std::array<std::string_view, 6> kDownscaleTexts = {"original", "p480", "p360", "p320", "p240", "p160"};
constexpr std::array<std::string_view, 5> kFpsTexts = {"original", "fps20", "fps10", "fps5", "fps1"};

// The found index is cast straight to the enum, so the enumerators must count from 0 without gaps,
// in table order: "Last30d" is found at index 2 and becomes the third TimeRange. A text that is
// not in the table gives nullopt, and the caller decides whether that is an error or a fallback.
template <class E, size_t N>
std::optional<E> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The inverse of find_text. A value past the end of its table gives an empty text instead of a
// read outside the array, so a new enumerator needs its table entry in the same change.
template <class E, size_t N>
std::string_view text_of(const std::array<std::string_view, N>& texts, E value) {
    // The cast to an unsigned type turns a negative value into a huge one, so the single
    // comparison below covers both ends.
    const auto index = static_cast<size_t>(value);
    return index < N ? texts[index] : std::string_view();
}

// Gives "one of `fast`, `normal`, `max`" for the effort table: the first entry gets only an
// opening backtick, later ones a comma before it. Backticks matter here, because
// without_quoted_text drops what stands in double quotes and so leaves this list readable in the
// log.
template <size_t N>
std::string expected_texts(const std::array<std::string_view, N>& texts) {
    std::string out = "one of ";
    for (size_t i = 0; i < N; ++i) out += (i ? ", `" : "`") + std::string(texts[i]) + "`";
    return out;
}

//! Reads a string and maps it with `read`; an unaccepted text fails where the string starts.
//! The text itself is left out of the error, which may reach the log.
template <class E, class Read, size_t N>
Status read_enum(JsonReader& reader, E& target, Read&& read, const std::array<std::string_view, N>& texts) {
    // Peeking comes before taking the offset, so that the offset is that of the value itself and
    // an error can point to it after the string has been consumed.
    if (auto kind = reader.peek(); !kind) return tl::unexpected<std::string>(std::move(kind.error()));
    const size_t at = reader.offset();
    auto text = reader.read_string();
    if (!text) return tl::unexpected<std::string>(std::move(text.error()));
    std::optional<E> value = read(*text);
    // The target is assigned only after this check, so a refused text leaves the earlier value in
    // place.
    if (!value) return reader.error_at(at, "unknown variant, expected " + expected_texts(texts));
    target = *value;
    return {};
}

// Null clears the target, and anything else must be a full record as `read` understands it. The
// target changes only on null or success; a failed record is passed on as the error.
template <class T, class Read>
Status read_optional_record(JsonReader& reader, std::optional<T>& target, Read&& read) {
    auto null = reader.consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) {
        target.reset();
        return {};
    }
    auto value = read(reader);
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    target = std::move(*value);
    return {};
}

// Narrows the double to a float without applying limits; for the volume, clamp_settings_limits
// does that later.
Status read_f32(JsonReader& reader, float& target) {
    auto value = reader.read_f64();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    target = static_cast<float>(*value);
    return {};
}

// The position in this table is the index handed to the switch in read_map_position_filter, and
// serialize_desktop_settings spells the same names out by hand. All three have to change together.
constexpr std::array<JsonField, 5> kMapFilterFields = {{{"min_latitude", true},
                                                        {"max_latitude", true},
                                                        {"min_longitude", true},
                                                        {"max_longitude", true},
                                                        {"label", true}}};
constexpr JsonStructShape kMapFilterShape{"struct MapPositionFilter", kMapFilterFields, true};

constexpr std::array<JsonField, 2> kNetworkVolumeFields = {{{"volume_root_path", true}, {"remount_url", true}}};
constexpr JsonStructShape kNetworkVolumeShape{"struct ScanPathNetworkVolume", kNetworkVolumeFields, true};

constexpr std::array<JsonField, 3> kDownloadFields = {{{"path", false}, {"size", false}, {"sha256", false}}};
constexpr JsonStructShape kDownloadShape{"struct UpdateCheckDownload", kDownloadFields, true};

// Entry order decides the case numbers in read_update_check_latest_release.
constexpr std::array<JsonField, 6> kReleaseFields = {{{"version", true},
                                                      {"date", false},
                                                      {"summary", false},
                                                      {"changes", false},
                                                      {"limitations", false},
                                                      {"download", false}}};
constexpr JsonStructShape kReleaseShape{"struct UpdateCheckLatestRelease", kReleaseFields, true};

// The position of a key is a contract shared by four places: the cases of read_settings_field, the
// key(n) calls of serialize_desktop_settings, the array form of the file, and the key count.
// Inserting a key in the middle shifts every later position and makes existing array-form files
// read wrongly, so a new key belongs at the end.
constexpr std::array<JsonField, kDesktopSettingsKeyCount> kSettingsFields = {{
    {"first_run_at"},
    {"provider"},
    {"provider_api_key"},
    {"gemini_api_key"},
    {"twelvelabs_api_key"},
    {"bucket"},
    {"range"},
    {"chart_group_by"},
    {"selected_runs"},
    {"selected_event_types"},
    {"selected_metric_names"},
    {"selected_drone_names"},
    {"selected_vtx_types"},
    {"selected_object_keys"},
    {"selected_location_keys"},
    {"map_position_filter"},
    {"metric_aggregate"},
    {"scan_path"},
    {"scan_path_network_volume"},
    {"scan_path_target"},
    {"scan_effort_mode"},
    {"scan_twelvelabs_model_mode"},
    {"scan_downscale_target"},
    {"scan_fps_target"},
    {"scan_overwrite_existing"},
    {"scan_replace_ts_with_mp4"},
    {"scan_automatic_location_matching"},
    {"prevent_sleep_during_analysis"},
    {"min_run_duration_seconds"},
    {"location_continuity_window_minutes"},
    {"video_preview_volume"},
    {"timeline_seek_lead_seconds"},
    {"timeline_event_dedupe_window_seconds"},
    {"achievement_replay_before_seconds"},
    {"achievement_replay_after_seconds"},
    {"achievement_replay_keep_playing"},
    {"achievement_replay_dedupe_window_seconds"},
}};
// read_desktop_settings uses this shape as it stands for the array form, and a copy with the
// sequence form turned off for the object form.
constexpr JsonStructShape kSettingsShape{"struct DesktopSettings", kSettingsFields, true};

//! Reads the value of settings key number `index` into `s`.
Status read_settings_field(JsonReader& r, DesktopSettings& s, size_t index) {
    // Each case consumes exactly one value, which the object and the array form both rely on. A
    // failure in one field fails the whole document.
    switch (index) {
        case 0: return json_assign(s.first_run_at, r.read_string());
        // The lambda always yields a value, since read_analysis_provider falls back to Unknown. An
        // unfamiliar provider therefore does not make the file unusable, unlike an unfamiliar
        // bucket or range below.
        case 1: return read_enum(r, s.provider, [](std::string_view t) { return std::optional(read_analysis_provider(t)); }, kProviderTexts);
        case 2: return json_assign(s.provider_api_key, r.read_string());
        case 3: return json_assign(s.gemini_api_key, r.read_string());
        case 4: return json_assign(s.twelvelabs_api_key, r.read_string());
        case 5: return read_enum(r, s.bucket, read_chart_bucket, kBucketTexts);
        case 6: return read_enum(r, s.range, read_time_range, kRangeTexts);
        // Wrapped for the same reason as the provider: an unfamiliar grouping reads as None
        // instead of failing.
        case 7: return read_enum(r, s.chart_group_by, [](std::string_view t) { return std::optional(read_chart_group_by(t)); }, kGroupByTexts);
        case 8: return json_assign(s.selected_runs, r.read_bool());
        case 9: return json_assign(s.selected_event_types, json_read_string_list(r));
        case 10: return json_assign(s.selected_metric_names, json_read_string_list(r));
        case 11: return json_assign(s.selected_drone_names, json_read_string_list(r));
        case 12: return json_assign(s.selected_vtx_types, json_read_string_list(r));
        case 13: return json_assign(s.selected_object_keys, json_read_string_list(r));
        case 14: return json_assign(s.selected_location_keys, json_read_string_list(r));
        // Null is a valid value here and means that no filter is set.
        case 15: return read_optional_record(r, s.map_position_filter, read_map_position_filter);
        case 16: return read_enum(r, s.metric_aggregate, read_metric_aggregate, kAggregateTexts);
        case 17: return json_assign(s.scan_path, r.read_string());
        case 18: return read_optional_record(r, s.scan_path_network_volume, read_scan_path_network_volume);
        case 19: return read_enum(r, s.scan_path_target, read_scan_path_target, kPathTargetTexts);
        case 20: return read_enum(r, s.scan_effort_mode, read_scan_effort_mode, kEffortTexts);
        case 21: return read_enum(r, s.scan_twelvelabs_model_mode, read_scan_twelvelabs_model_mode, kTwelveLabsModelTexts);
        case 22: return read_enum(r, s.scan_downscale_target, read_scan_downscale_target, kDownscaleTexts);
        case 23: return read_enum(r, s.scan_fps_target, read_scan_fps_target, kFpsTexts);
        case 24: return json_assign(s.scan_overwrite_existing, r.read_bool());
        case 25: return json_assign(s.scan_replace_ts_with_mp4, r.read_bool());
        case 26: return json_assign(s.scan_automatic_location_matching, r.read_bool());
        case 27: return json_assign(s.prevent_sleep_during_analysis, r.read_bool());
        // The whole-number settings are read as any 32-bit value; upper limits are applied only in
        // clamp_settings_limits.
        case 28: return json_assign(s.min_run_duration_seconds, r.read_u32());
        case 29: return json_assign(s.location_continuity_window_minutes, r.read_u32());
        case 30: return read_f32(r, s.video_preview_volume);
        case 31: return json_assign(s.timeline_seek_lead_seconds, r.read_u32());
        case 32: return json_assign(s.timeline_event_dedupe_window_seconds, r.read_u32());
        case 33: return json_assign(s.achievement_replay_before_seconds, r.read_u32());
        case 34: return json_assign(s.achievement_replay_after_seconds, r.read_u32());
        case 35: return json_assign(s.achievement_replay_keep_playing, r.read_bool());
        // This stands for index 36, the last key. A key added after it needs its own case, or its
        // value would land in this field.
        default: return json_assign(s.achievement_replay_dedupe_window_seconds, r.read_u32());
    }
}

//! A 32-bit float as the shortest decimal that reads back to it (0.8 is "0.8", not
//! the digits of the nearest double); not finite is null.
void write_f32(JsonWriter& w, float value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        w.write_null();
        return;
    }
    // The shortest form of a float is far shorter than 64 characters, which leaves room for the
    // terminator: to_chars writes none, and strtod needs one.
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    *end = '\0';
    w.write_f64(std::strtod(buffer, nullptr));
}

void write_string_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& item : list) w.write_string(item);
    w.end_array();
}

//! The reader's error without the texts it quotes, which may come from a key field.
std::string without_quoted_text(std::string_view message) {
    // Walks the message with one flag for being inside double quotes. The opening quote is copied,
    // the content dropped, and the closing quote replaced by an ellipsis and a quote: `bad "abc"
    // here` becomes `bad "…" here`. If the closing quote is missing, everything after the opening
    // one is dropped, so a cut-off message shows no content either.
    std::string out;
    bool inside = false;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (inside) {
            // Skips the escaped character too. Otherwise the quote in `\"` would count as the end,
            // and the rest of the quoted text would be copied out.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inside = false;
                out += "…\"";
            }
            continue;
        }
        out += c;
        if (c == '"') inside = true;
    }
    return out;
}

// 16 × 1,048,576 = 16,777,216 bytes, the size limit handed to read_regular_file.
constexpr std::uintmax_t kMaxSettingsBytes = 16u << 20;

}  // namespace

// Enumerations ---------------------------------------------------------------

std::string_view settings_text(AnalysisProvider value) { return text_of(kProviderTexts, value); }
// The overload is picked by the enum type, which ties each enum to its own table. What these
// return is what the read functions below accept, so a saved value reads back as itself.
std::string_view settings_text(ChartBucket value) { return text_of(kBucketTexts, value); }
std::string_view settings_text(TimeRange value) { return text_of(kRangeTexts, value); }
std::string_view settings_text(ChartGroupBy value) { return text_of(kGroupByTexts, value); }
std::string_view settings_text(MetricAggregate value) { return text_of(kAggregateTexts, value); }
std::string_view settings_text(ScanPathTarget value) { return text_of(kPathTargetTexts, value); }
std::string_view settings_text(ScanEffortMode value) { return text_of(kEffortTexts, value); }
std::string_view settings_text(ScanTwelveLabsModelMode value) { return text_of(kTwelveLabsModelTexts, value); }
std::string_view settings_text(ScanDownscaleTarget value) { return text_of(kDownscaleTexts, value); }
std::string_view settings_text(ScanFpsTarget value) { return text_of(kFpsTexts, value); }

// Never fails: anything outside the table, an empty text included, is Unknown.
// correct_provider_keys later turns Unknown into Gemini.
AnalysisProvider read_analysis_provider(std::string_view text) {
    return find_text<AnalysisProvider>(kProviderTexts, text).value_or(AnalysisProvider::Unknown);
}
// Falls back to None in the same way, so "none" and an unfamiliar text cannot be told apart
// afterwards.
ChartGroupBy read_chart_group_by(std::string_view text) {
    return find_text<ChartGroupBy>(kGroupByTexts, text).value_or(ChartGroupBy::None);
}
// This reader and the optional-returning ones after it are strict: they answer nullopt for an
// unfamiliar text, which read_enum turns into an error for the whole file.
std::optional<ChartBucket> read_chart_bucket(std::string_view text) { return find_text<ChartBucket>(kBucketTexts, text); }
std::optional<TimeRange> read_time_range(std::string_view text) { return find_text<TimeRange>(kRangeTexts, text); }
std::optional<MetricAggregate> read_metric_aggregate(std::string_view text) {
    return find_text<MetricAggregate>(kAggregateTexts, text);
}
std::optional<ScanPathTarget> read_scan_path_target(std::string_view text) {
    return find_text<ScanPathTarget>(kPathTargetTexts, text);
}
// Six alias names are accepted besides the three in the table. They are read but not written:
// "preview_max" becomes Max, and the next save stores "max". The list in the error message names
// only the table's texts.
std::optional<ScanEffortMode> read_scan_effort_mode(std::string_view text) {
    if (text == "preview_fast" || text == "deprecated_fast" || text == "deprecated_flash_lite") return ScanEffortMode::Fast;
    if (text == "preview_flash" || text == "deprecated_flash") return ScanEffortMode::Normal;
    if (text == "preview_max") return ScanEffortMode::Max;
    return find_text<ScanEffortMode>(kEffortTexts, text);
}
std::optional<ScanTwelveLabsModelMode> read_scan_twelvelabs_model_mode(std::string_view text) {
    return find_text<ScanTwelveLabsModelMode>(kTwelveLabsModelTexts, text);
}
std::optional<ScanDownscaleTarget> read_scan_downscale_target(std::string_view text) {
    return find_text<ScanDownscaleTarget>(kDownscaleTexts, text);
}
std::optional<ScanFpsTarget> read_scan_fps_target(std::string_view text) {
    return find_text<ScanFpsTarget>(kFpsTexts, text);
}

// Records ----------------------------------------------------------------------

Result<MapPositionFilter> read_map_position_filter(JsonReader& reader) {
    // Filled field by field through the callback and handed out only when the whole record was
    // read, so a caller does not see a half-filled filter. The bounds are stored as they stand in
    // the text.
    MapPositionFilter f;
    Status status = json_read_struct(reader, kMapFilterShape, [&](size_t index) -> Status {
        switch (index) {
            case 0: return json_assign(f.min_latitude, reader.read_f64());
            case 1: return json_assign(f.max_latitude, reader.read_f64());
            case 2: return json_assign(f.min_longitude, reader.read_f64());
            case 3: return json_assign(f.max_longitude, reader.read_f64());
            default: return json_assign(f.label, reader.read_string());
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return f;
}

Result<ScanPathNetworkVolume> read_scan_path_network_volume(JsonReader& reader) {
    ScanPathNetworkVolume v;
    Status status = json_read_struct(reader, kNetworkVolumeShape, [&](size_t index) -> Status {
        // With two fields, index 0 is the root path and the only other index is the remount
        // address.
        return index == 0 ? json_assign(v.volume_root_path, reader.read_string())
                          : json_assign(v.remount_url, reader.read_string());
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return v;
}

// All three parts are optional strings, the size included: it is kept as text and not turned into
// a number.
Result<UpdateCheckDownload> read_update_check_download(JsonReader& reader) {
    UpdateCheckDownload d;
    Status status = json_read_struct(reader, kDownloadShape, [&](size_t index) -> Status {
        switch (index) {
            case 0: return json_assign(d.path, reader.read_optional_string());
            case 1: return json_assign(d.size, reader.read_optional_string());
            default: return json_assign(d.sha256, reader.read_optional_string());
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return d;
}

// Not part of the settings record; it shares the reading pattern. Only the version must be a
// string, while date, summary and download may be null.
Result<UpdateCheckLatestRelease> read_update_check_latest_release(JsonReader& reader) {
    UpdateCheckLatestRelease r;
    Status status = json_read_struct(reader, kReleaseShape, [&](size_t index) -> Status {
        switch (index) {
            case 0: return json_assign(r.version, reader.read_string());
            case 1: return json_assign(r.date, reader.read_optional_string());
            case 2: return json_assign(r.summary, reader.read_optional_string());
            case 3: return json_assign(r.changes, json_read_string_list(reader));
            case 4: return json_assign(r.limitations, json_read_string_list(reader));
            // A nested record with its own shape; null leaves the release without a download.
            default: return read_optional_record(reader, r.download, read_update_check_download);
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return r;
}

// Settings -------------------------------------------------------------------------

Result<DesktopSettings> read_desktop_settings(JsonReader& reader) {
    // Starting from the defaults is what gives a key missing from the file its value; nothing
    // fills it in afterwards.
    DesktopSettings settings;
    auto kind = reader.peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    // Anything but an array takes the object route, so a number or a string at the top level is
    // left for json_read_struct to judge.
    if (*kind != JsonValueKind::Array) {
        // The shared shape is constant, so the sequence form is switched off on a copy; arrays are
        // handled by the loop further down.
        JsonStructShape object_only = kSettingsShape;
        object_only.sequence_form = false;
        Status status = json_read_struct(reader, object_only,
                                         [&](size_t index) { return read_settings_field(reader, settings, index); });
        if (!status) return tl::unexpected<std::string>(std::move(status.error()));
        return settings;
    }
    // The array form: values in key order, missing trailing ones defaulted.
    auto form = reader.begin_struct(kSettingsShape);
    if (!form) return tl::unexpected<std::string>(std::move(form.error()));
    // The loop position doubles as the settings key number, just as the object route passes the
    // index of the key it matched.
    for (size_t index = 0; index < kDesktopSettingsKeyCount; ++index) {
        auto more = reader.next_element();
        if (!more) return tl::unexpected<std::string>(std::move(more.error()));
        // A short array is complete, not an error: `["", "gemini"]` sets first_run_at and
        // provider, stops at index 2 and leaves the other 35 values at their defaults.
        if (!*more) return settings;
        if (Status status = read_settings_field(reader, settings, index); !status)
            return tl::unexpected<std::string>(std::move(status.error()));
    }
    // Reached only after all 37 values were read; the reader then has to close the array.
    if (Status status = reader.end_struct_sequence(kSettingsShape); !status)
        return tl::unexpected<std::string>(std::move(status.error()));
    return settings;
}

// Works on a whole document, not on a part of one. The result is neither clamped nor given its
// provider key corrections.
Result<DesktopSettings> parse_desktop_settings(std::string_view text) {
    return json_read_document(text, [](JsonReader& reader) { return read_desktop_settings(reader); });
}

// Writes every key, defaults included, in table order, so the output does not depend on which
// values were changed. Key names come from kSettingsFields by index, which keeps reading and
// writing on the same spelling. In each line the comma operator guarantees that the key is written
// before its value.
Result<std::string> serialize_desktop_settings(const DesktopSettings& s) {
    JsonWriter w;
    w.begin_object();
    const auto key = [&](size_t index) { w.write_key(kSettingsFields[index].key); };
    key(0), w.write_string(s.first_run_at);
    key(1), w.write_string(settings_text(s.provider));
    key(2), w.write_string(s.provider_api_key);
    key(3), w.write_string(s.gemini_api_key);
    key(4), w.write_string(s.twelvelabs_api_key);
    key(5), w.write_string(settings_text(s.bucket));
    key(6), w.write_string(settings_text(s.range));
    key(7), w.write_string(settings_text(s.chart_group_by));
    key(8), w.write_bool(s.selected_runs);
    key(9), write_string_list(w, s.selected_event_types);
    key(10), write_string_list(w, s.selected_metric_names);
    key(11), write_string_list(w, s.selected_drone_names);
    key(12), write_string_list(w, s.selected_vtx_types);
    key(13), write_string_list(w, s.selected_object_keys);
    key(14), write_string_list(w, s.selected_location_keys);
    // The key stands alone because its value takes one of two forms below. Exactly one value has
    // to follow, so the null in the else branch cannot be left out.
    key(15);
    if (const auto& f = s.map_position_filter) {
        w.begin_object();
        w.write_key("min_latitude"), w.write_f64(f->min_latitude);
        w.write_key("max_latitude"), w.write_f64(f->max_latitude);
        w.write_key("min_longitude"), w.write_f64(f->min_longitude);
        w.write_key("max_longitude"), w.write_f64(f->max_longitude);
        w.write_key("label"), w.write_string(f->label);
        w.end_object();
    } else {
        w.write_null();
    }
    key(16), w.write_string(settings_text(s.metric_aggregate));
    key(17), w.write_string(s.scan_path);
    key(18);
    // Same scheme as the map filter: a record when there is a volume, null otherwise, which
    // read_optional_record maps back to an empty optional.
    if (const auto& v = s.scan_path_network_volume) {
        w.begin_object();
        w.write_key("volume_root_path"), w.write_string(v->volume_root_path);
        w.write_key("remount_url"), w.write_string(v->remount_url);
        w.end_object();
    } else {
        w.write_null();
    }
    key(19), w.write_string(settings_text(s.scan_path_target));
    key(20), w.write_string(settings_text(s.scan_effort_mode));
    key(21), w.write_string(settings_text(s.scan_twelvelabs_model_mode));
    key(22), w.write_string(settings_text(s.scan_downscale_target));
    key(23), w.write_string(settings_text(s.scan_fps_target));
    key(24), w.write_bool(s.scan_overwrite_existing);
    key(25), w.write_bool(s.scan_replace_ts_with_mp4);
    key(26), w.write_bool(s.scan_automatic_location_matching);
    key(27), w.write_bool(s.prevent_sleep_during_analysis);
    key(28), w.write_u64(s.min_run_duration_seconds);
    key(29), w.write_u64(s.location_continuity_window_minutes);
    // Goes through write_f32 because widening the float directly would store 0.8 as
    // 0.800000011920929.
    key(30), write_f32(w, s.video_preview_volume);
    key(31), w.write_u64(s.timeline_seek_lead_seconds);
    key(32), w.write_u64(s.timeline_event_dedupe_window_seconds);
    key(33), w.write_u64(s.achievement_replay_before_seconds);
    key(34), w.write_u64(s.achievement_replay_after_seconds);
    key(35), w.write_bool(s.achievement_replay_keep_playing);
    key(36), w.write_u64(s.achievement_replay_dedupe_window_seconds);
    w.end_object();
    // The writer reports its failure here, at the end, so the result must be checked before the
    // text is used.
    return w.finish();
}

// Makes provider_api_key the key of the chosen provider. The order of the steps matters: the last
// line overwrites provider_api_key, so a key found only there has to be copied to the Gemini field
// first. With Gemini chosen, an empty gemini_api_key and "k1" in provider_api_key, both end up as
// "k1".
void correct_provider_keys(DesktopSettings& s) {
    if (s.provider == AnalysisProvider::Unknown) s.provider = AnalysisProvider::Gemini;
    // A key of nothing but whitespace counts as absent. Trimming serves the test only; the key is
    // copied with whatever spaces it has.
    if (trim(s.gemini_api_key).empty() && !trim(s.provider_api_key).empty()) s.gemini_api_key = s.provider_api_key;
    // Every provider other than TwelveLabs gets the Gemini key.
    s.provider_api_key = s.provider == AnalysisProvider::TwelveLabs ? s.twelvelabs_api_key : s.gemini_api_key;
}

// Only runs, event types and metrics count as series. Selected drones, vtx types, objects or
// locations make no difference to the answer.
bool no_chart_series_selected(const DesktopSettings& settings) {
    return !settings.selected_runs && settings.selected_event_types.empty() && settings.selected_metric_names.empty();
}

// Brings values from a file into the ranges the limits below give. Too large a number is lowered,
// not refused: a seek lead of 45 seconds becomes 30.
void clamp_settings_limits(DesktopSettings& s) {
    float& volume = s.video_preview_volume;
    // The finite test is needed because every ordering comparison with NaN is false, so NaN would
    // slip through both range checks. Negative infinity also lands here and becomes 1, not 0; an
    // ordinary -0.2 becomes 0 in the other branch.
    if (!std::isfinite(volume) || volume > 1.0f) {
        volume = 1.0f;
    } else if (volume < 0.0f) {
        volume = 0.0f;
    }
    // Only an upper limit is needed, as the values are unsigned.
    const auto cap = [](std::uint32_t& value, std::uint32_t limit) { value = std::min(value, limit); };
    // 1440 minutes are 24 hours.
    cap(s.location_continuity_window_minutes, 1440);
    cap(s.timeline_seek_lead_seconds, 30);
    cap(s.timeline_event_dedupe_window_seconds, 60);
    cap(s.achievement_replay_before_seconds, 30);
    cap(s.achievement_replay_after_seconds, 30);
    cap(s.achievement_replay_dedupe_window_seconds, 60);
}

// Gives UTC text with a fixed "+00:00" offset and a fraction of 0, 3, 6 or 9 digits, the shortest
// of these that loses nothing of the nanoseconds.
std::string format_first_run_at(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    // duration_cast cuts towards zero: -1.5 s becomes -1, which is later than the real time.
    // Taking one off gives -2 and a remainder of 500,000,000 ns, so the text ends in 23:59:58.500;
    // without it the fraction would be negative.
    if (seconds > since_epoch) seconds -= std::chrono::seconds(1);  // floor before 1970
    const long long nanos = (since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    // The _r form fills the caller's own struct, where plain gmtime shares one static buffer
    // between threads.
    gmtime_r(&t, &utc);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string out = buffer;
    if (nanos != 0) {
        // Tries milliseconds, then microseconds, then full nanoseconds. 5,000,000 ns gives ".005"
        // and 250,000 ns gives ".000250"; the zero padding keeps the digits in their decimal
        // places.
        if (nanos % 1'000'000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        } else if (nanos % 1000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1000);
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        }
        out += buffer;
    }
    return out + "+00:00";
}

namespace {

//! The file's settings, the defaults when there is no file, or why the file cannot be used.
Result<DesktopSettings> read_desktop_settings_file(const fs::path& path) {
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a link to a missing target counts
    // as present and is not mistaken for a first start.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return DesktopSettings{};  // a first start
    auto text = read_regular_file(path, kMaxSettingsBytes);
    if (!text) return fail(text.error());
    // Checked before parsing, so the parser gets only valid UTF-8.
    if (!is_valid_utf8(*text)) return fail("the file is not UTF-8 text");
    return parse_desktop_settings(*text);
}

}  // namespace

// Reads without side effects: an unusable file is neither moved nor logged, only answered with
// nullopt. A missing file is not nullopt but the defaults.
std::optional<DesktopSettings> peek_desktop_settings_file(const fs::path& path) {
    auto settings = read_desktop_settings_file(path);
    if (!settings) return std::nullopt;
    return std::move(*settings);
}

// Always returns usable settings. `unusable` may be null; it is written only when the file had to
// be given up, so the caller should pass it in empty.
DesktopSettings load_desktop_settings_file(const fs::path& path, std::optional<UnusableSettingsFile>* unusable) {
    Result<DesktopSettings> settings = read_desktop_settings_file(path);
    if (settings) return std::move(*settings);

    // Kept aside rather than overwritten by the next save: it may hold the user's keys.
    fs::path aside = path.string() + ".invalid";
    // The outcome has three forms: an error, true for moved, and false when the target name is
    // taken. Not replacing matters because an earlier file set aside may hold keys as well.
    auto moved = rename_no_replace(path, aside);
    // Only a taken name is worth a second try, now with the seconds since the epoch appended.
    // After any other error, or if this name is taken too, the file stays where it is.
    if (moved && !*moved) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        aside = path.string() + ".invalid-" + std::to_string(now.count());
        moved = rename_no_replace(path, aside);
    }
    // Stripped once, before the reason goes to either the log or the notice for the user.
    const std::string reason = without_quoted_text(settings.error());
    if (moved && *moved) {
        // A file kept with the user's keys is theirs alone, whatever mode it had.
        ::chmod(aside.c_str(), 0600);
        if (unusable) *unusable = UnusableSettingsFile{reason, aside};
        // Paths are arbitrary bytes on Linux, so they are made valid UTF-8 before they join the
        // text.
        append_runtime_log("desktop.settings", "settings file '" + utf8_lossy(path.string()) +
                                                   "' could not be used (" + reason + "); moved it to '" +
                                                   utf8_lossy(aside.string()) + "' and started from the defaults");
    } else {
        append_runtime_log("desktop.settings", "settings file '" + utf8_lossy(path.string()) +
                                                   "' could not be used (" + reason + ") nor moved aside (" +
                                                   (moved ? std::string("the name is taken") : moved.error()) +
                                                   "); started from the defaults");
        // An empty second member tells unusable_settings_notice that the file is still in its
        // place.
        if (unusable) *unusable = UnusableSettingsFile{reason, std::nullopt};
    }
    return {};
}

// The two endings tell the user different things: where the old file can be found, or that the
// next save will replace it.
std::string unusable_settings_notice(const fs::path& path, const UnusableSettingsFile& unusable) {
    std::string text = "Orvane could not read its settings file (" + unusable.reason + ") and started with the defaults.";
    if (unusable.kept_as) return text + " The file is kept as '" + utf8_lossy(unusable.kept_as->string()) + "'.";
    return text + " The file '" + utf8_lossy(path.string()) +
           "' could not be moved aside and is replaced when the settings are next saved.";
}

// Saving is best effort: failures of the folder, the serialising or the write are not reported to
// the caller.
void write_desktop_settings_file(const fs::path& path, const DesktopSettings& settings) {
    // A bare file name has no parent, so there is no folder to create.
    if (path.has_parent_path()) (void)create_private_directories(path.parent_path());
    // The text is complete before the file is touched, so a failed serialisation leaves the stored
    // settings as they were. Mode 0600 on the write below is needed because the provider keys are
    // part of this text.
    auto text = serialize_desktop_settings(settings);
    if (!text) return;
    (void)write_file_atomically(path, *text, 0600);
}

}  // namespace orvane::desktop
