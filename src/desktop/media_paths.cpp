/*
 * Decides which image or video file stands for a run, a clip or a timeline event. Builders turn
 * database rows into a thumbnail request, made of source path, cache key and seek label, or into
 * nothing when there is no usable source. Lookups then test the disk and answer with a found file,
 * a pending request or an absence; they create no image themselves. The preview functions use the
 * same seek rules to pick a playable file and its start second. File tests go through one helper
 * that counts its queries per thread.
 */
#include "desktop/media_paths.hpp"

#include "desktop/library/source_availability.hpp"

#include "core/achievements.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "platform/preview_host.hpp"
#include "processor/video_tools.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace orvane::desktop {

namespace fs = std::filesystem;

namespace {

//! A status query that follows symbolic links; any failure, or a NUL in the path, counts
//! as "does not exist".
thread_local std::uint64_t status_queries = 0;

bool path_exists(std::string_view path) {
    // A NUL has to be refused here: the C string passed to stat would end at it, and a shorter,
    // different path would be tested.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    // Counted only when the disk is really asked, so an empty path costs nothing in the count.
    ++status_queries;
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0;
}

bool path_exists(const fs::path& path) { return path_exists(std::string_view(path.native())); }
bool path_exists(const std::string& path) { return path_exists(std::string_view(path)); }

//! A decimal number as the standard float parser reads it, including the words inf,
//! infinity and nan (any case, optional sign).
std::optional<double> parse_clock_part(std::string_view part) {
    // The body without its sign serves only the word tests; an ordinary number is parsed from the
    // whole part, sign included.
    std::string_view body = part;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignore_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return parse_float_strict(part);
}

// The view points into the optional's own string, which must outlive it and stay unchanged
// meanwhile.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

//! The seek label of an event frame: its offset's clock text when usable, else the start.
std::string event_seek_label(const std::optional<double>& offset) {
    if (offset && std::isfinite(*offset) && *offset >= 0) return format_clock_duration(*offset);
    return "00:00";
}

// Absent means no image can be asked for; Pending means the request is valid but its file is not
// in the cache yet. The cache key alone decides the file, so two requests with equal keys share
// one image.
ThumbnailLookup lookup_cached(const std::optional<ThumbnailRequest>& request) {
    if (!request) return {ThumbnailLookup::Absent{}};
    fs::path cached = processor::cached_thumbnail_path_for_key(request->cache_key);
    if (path_exists(cached)) return {ThumbnailLookup::File{std::move(cached)}};
    return {ThumbnailLookup::Pending{}};
}

//! One normal path component: not empty, not "." or "..", no "/" or NUL.
bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// Reads "SS", "MM:SS" or "HH:MM:SS" from left to right: "90" gives 90, "02:30" gives 150 and
// "01:02:03" gives 3600 + 120 + 3 = 3723. The parts are not held below 60, so "1:90" is 150 as
// well. The result can be infinite, NaN or negative, which callers have to handle.
std::optional<double> parse_clock_seconds(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    double parts[3] = {};
    size_t count = 0;
    while (true) {
        const size_t colon = text.find(':');
        // Reached with three parts only when a colon followed the third, so a fourth part makes
        // the text invalid.
        if (count == 3) return std::nullopt;
        const auto value = parse_clock_part(text.substr(0, colon));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    switch (count) {
        case 1: return parts[0];
        case 2: return parts[0] * 60 + parts[1];
        default: return parts[0] * 3600 + parts[1] * 60 + parts[2];
    }
}

// Picks a tenth of the duration, rounded and held to 0 to 10 seconds: 60 s gives "00:06", 600 s
// gives "00:10" and 2 s gives "00:00". A missing, non-finite or non-positive duration gives
// "00:03".
std::string default_thumbnail_seek_time(std::optional<double> duration_seconds) {
    std::uint64_t seconds = 3;
    if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0) {
        seconds = saturating_u64(std::round(std::clamp(*duration_seconds * 0.1, 0.0, 10.0))).value_or(3);
    }
    // At most 10 s, so the clock text is always "MM:SS".
    return format_clock_duration(static_cast<double>(seconds));
}

// A keyframe that parses as a clock is returned as it was written, only trimmed; one that is blank
// or does not parse gives way to the default.
std::string thumbnail_seek_timestamp(std::optional<std::string_view> keyframe, std::optional<double> duration_seconds) {
    if (keyframe) {
        const std::string_view trimmed = trim(*keyframe);
        if (!trimmed.empty() && parse_clock_seconds(trimmed)) return std::string(trimmed);
    }
    return default_thumbnail_seek_time(duration_seconds);
}

// With base "v1-r1", the keyframe " 00:12 " gives "v1-r1-00:12"; no keyframe and 60 s give
// "v1-r1-00:06". Without a keyframe the key therefore depends on the duration, and a corrected
// duration can lead to another cached image. Changing this format orphans the images already
// cached.
std::string thumbnail_cache_key(std::string_view base, std::optional<std::string_view> keyframe,
                                std::optional<double> duration_seconds) {
    std::string key(base);
    key += '-';
    const std::string_view trimmed = keyframe ? trim(*keyframe) : std::string_view();
    // The keyframe text is not parsed here; whatever is not blank becomes part of the key.
    if (!trimmed.empty()) {
        key += trimmed;
    } else {
        key += default_thumbnail_seek_time(duration_seconds);
    }
    return key;
}

// The common gate of the request builders: a missing or blank source path yields no request. The
// path is stored trimmed, while the key and the label are taken as given.
std::optional<ThumbnailRequest> make_thumbnail_request(std::optional<std::string_view> source_path,
                                                       std::string cache_key, std::optional<std::string> seek_label,
                                                       std::optional<double> duration_seconds) {
    if (!source_path) return std::nullopt;
    const std::string_view trimmed = trim(*source_path);
    if (trimmed.empty()) return std::nullopt;
    return ThumbnailRequest{duration_seconds, std::move(cache_key), std::string(trimmed), std::move(seek_label)};
}

namespace {

// One template for both row types, which name the fields used here alike, so that the same run
// gets the same key from either list.
template <class Row>
std::optional<ThumbnailRequest> row_thumbnail_request(const Row& row) {
    if (!row.input_path) return std::nullopt;
    return make_thumbnail_request(
        *row.input_path,
        thumbnail_cache_key(row.video_id + "-" + row.run_id, view_of(row.keyframe_timestamp), row.video_duration_seconds),
        row.keyframe_timestamp, row.video_duration_seconds);
}

}  // namespace

std::optional<ThumbnailRequest> video_row_thumbnail_request(const core::service::VideoRunRow& row) {
    return row_thumbnail_request(row);
}

std::optional<ThumbnailRequest> video_row_thumbnail_request(const core::service::ProcessedFileRow& row) {
    return row_thumbnail_request(row);
}

// Builds the key just as row_thumbnail_request does, so the details view finds the image already
// cached for the list row. Change the two together.
std::optional<ThumbnailRequest> details_thumbnail_request(const core::service::VideoDetails* details) {
    if (details == nullptr || !details->input_path) return std::nullopt;
    return make_thumbnail_request(*details->input_path,
                                  thumbnail_cache_key(details->video_id + "-" + details->run_id,
                                                      view_of(details->keyframe_timestamp),
                                                      details->video_duration_seconds),
                                  details->keyframe_timestamp, details->video_duration_seconds);
}

std::optional<ThumbnailRequest> clip_thumbnail_request(std::string_view video_id, std::optional<std::string_view> run_id,
                                                       std::string_view source_path, double clip_seconds) {
    const std::string_view video = trim(video_id);
    if (video.empty() || trim(source_path).empty() || !std::isfinite(clip_seconds)) return std::nullopt;
    // A missing or blank run id is replaced by a fixed word, so that the key keeps its shape.
    const std::string_view run = run_id && !trim(*run_id).empty() ? *run_id : std::string_view("unknown-run");
    std::string clock = format_clock_duration(clip_seconds);
    // The key copies the clock text before the next line moves it into the request as the seek
    // label. A clip at 5 s of run "r1" gives "v1-r1-cut-snippet-00:05".
    std::string key = std::string(video) + "-" + std::string(run) + "-cut-snippet-" + clock;
    return make_thumbnail_request(source_path, std::move(key), std::move(clock), std::nullopt);
}

// Names an event by the best identity it has: a manual id gives "manual-abc", else a usable offset
// of 7 s gives "ts-00:07", else position 4 gives "index-4". The prefixes keep the three kinds from
// colliding. An offset token does not change when events are renumbered, while an index token
// does.
std::string event_identity_token(std::optional<std::string_view> manual_event_id, std::optional<double> offset_seconds,
                                 std::int64_t event_index) {
    if (manual_event_id) {
        const std::string_view id = trim(*manual_event_id);
        if (!id.empty()) return "manual-" + std::string(id);
    }
    if (offset_seconds && std::isfinite(*offset_seconds) && *offset_seconds >= 0) {
        return "ts-" + format_clock_duration(*offset_seconds);
    }
    return "index-" + std::to_string(event_index);
}

// The infix keeps event images apart from the run's own thumbnail and from clip images. Two events
// of a run with the same offset text and no manual id share one key, and also the same seek label,
// so they can share the image.
std::optional<ThumbnailRequest> event_thumbnail_request(const core::service::VideoDetails* details,
                                                        const core::service::VideoTimelineEvent& event) {
    if (details == nullptr || !details->input_path) return std::nullopt;
    const std::string token =
        event_identity_token(view_of(event.manual_event_id), event.event_offset_seconds, event.event_index);
    return make_thumbnail_request(*details->input_path,
                                  details->video_id + "-" + details->run_id + "-timeline-event-v2-" + token,
                                  event_seek_label(event.event_offset_seconds), details->video_duration_seconds);
}

// Follows event_thumbnail_request with another infix, so the same event has separate cache files
// in the two places.
std::optional<ThumbnailRequest> maneuver_thumbnail_request(const core::achievements::AchievementEventRow& row) {
    if (!row.input_path) return std::nullopt;
    const std::string token = event_identity_token(view_of(row.manual_event_id), row.event_offset_seconds, row.event_index);
    return make_thumbnail_request(*row.input_path,
                                  row.video_id + "-" + row.run_id + "-achievement-timeline-event-v2-" + token,
                                  event_seek_label(row.event_offset_seconds), row.video_duration_seconds);
}

ThumbnailLookup cached_clip_thumbnail_path(std::string_view video_id, std::optional<std::string_view> run_id,
                                           std::string_view source_path, double clip_seconds) {
    return lookup_cached(clip_thumbnail_request(video_id, run_id, source_path, clip_seconds));
}

ThumbnailLookup cached_event_thumbnail_path(const core::service::VideoDetails* details,
                                            const core::service::VideoTimelineEvent& event) {
    return lookup_cached(event_thumbnail_request(details, event));
}

// Tries the stored path, then the same folder and file under the current root, then the cache. A
// stored path whose file is gone is still returned, as StoredPath, when there is no request to
// fall back on; with a request, the cache answer replaces it.
ThumbnailLookup resolve_video_thumbnail_path(std::optional<std::string_view> stored_thumbnail,
                                             const std::optional<ThumbnailRequest>& request,
                                             const fs::path& artifact_root) {
    const std::string_view stored = stored_thumbnail ? trim(*stored_thumbnail) : std::string_view();
    if (!stored.empty()) {
        if (path_exists(stored)) return {ThumbnailLookup::File{fs::path(stored)}};
        // A thumbnail recorded under an earlier artifact root: the same video folder and file
        // under the current root. Both names come from the database, so each must be one
        // plain component.
        const size_t slash = stored.rfind('/');
        // Stored "/old/v1/a.jpg" with root "/art" leads to "/art/v1/a.jpg". A path without any
        // slash has no folder name to carry over and skips this step.
        if (slash != std::string_view::npos) {
            const std::string_view file_name = stored.substr(slash + 1);
            const std::string_view parent = stored.substr(0, slash);
            const size_t parent_slash = parent.rfind('/');
            const std::string_view folder_name =
                parent_slash == std::string_view::npos ? parent : parent.substr(parent_slash + 1);
            // Refusing ".." and empty names keeps the joined path from climbing out of the root;
            // "/a.jpg" stops here because its folder name is empty.
            if (is_plain_component(file_name) && is_plain_component(folder_name)) {
                std::string rerooted = artifact_root.native();
                if (!rerooted.empty() && rerooted.back() != '/') rerooted += '/';
                rerooted.append(folder_name).append("/").append(file_name);
                if (path_exists(rerooted)) return {ThumbnailLookup::File{fs::path(std::move(rerooted))}};
            }
        }
    }
    if (!request) {
        if (!stored.empty()) return {ThumbnailLookup::StoredPath{std::string(stored)}};
        return {ThumbnailLookup::Absent{}};
    }
    return lookup_cached(request);
}

// An existing file at the path wins; otherwise the fallback comes back unchanged. The path is
// tested as given, without trimming.
ThumbnailLookup image_source_if_exists(ThumbnailLookup fallback, std::optional<std::string_view> path) {
    if (path && path_exists(*path)) return {ThumbnailLookup::File{fs::path(*path)}};
    return fallback;
}

// Returns the path itself when it exists. If a ".ts" file is gone, its ".mp4" neighbour is tried:
// "/v/clip.TS" leads to "/v/clip.mp4". Other extensions have no substitute.
std::optional<std::string> resolve_video_file_path(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    const std::string_view trimmed = trim(*path);
    if (trimmed.empty()) return std::nullopt;
    if (path_exists(trimmed)) return std::string(trimmed);
    // The extension of the file name: the text after its last dot, none for a name without a
    // dot, one that starts with its only dot, or "..".
    const size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 2 || !equals_ignore_ascii_case(extension, "ts")) return std::nullopt;
    // Only the two letters are cut and the dot stays, so "mp4" is appended without one.
    std::string replaced(trimmed.substr(0, trimmed.size() - extension.size()));
    replaced += "mp4";
    if (path_exists(replaced)) return replaced;
    return std::nullopt;
}

// There are three outcomes: nothing when no video is given, an error line when its path is blank
// or no file is found, and otherwise the source to play.
std::optional<Result<PreviewSource>> build_preview_source(const std::optional<PreviewVideo>& video) {
    if (!video) return std::nullopt;
    const std::string_view path = video->input_path ? trim(*video->input_path) : std::string_view();
    if (path.empty()) return Result<PreviewSource>(fail("No file path for this video."));
    auto resolved = resolve_video_file_path(path);
    if (!resolved) return Result<PreviewSource>(fail("Video file is unavailable: " + std::string(path)));
    // The preview starts from the same choice as thumbnail_seek_timestamp: a keyframe that parses,
    // else the default second.
    const auto seconds =
        parse_clock_seconds(thumbnail_seek_timestamp(video->keyframe_timestamp, video->video_duration_seconds));
    std::uint64_t start = 0;
    // Fractions are dropped, so 12.7 starts at 12. A negative or NaN time fails the comparison and
    // leaves the start at 0.
    if (seconds && *seconds >= 0) start = saturating_u64(std::floor(*seconds)).value_or(0);
    return Result<PreviewSource>(PreviewSource{std::move(*resolved), start, false});
}

// Gives a snapshot only while the window's preview host has a play flag and still holds the very
// source asked for; any mismatch gives nothing.
std::optional<std::string> find_native_preview_snapshot(const ui::Window& window,
                                                        const PreviewSnapshotRequest& request) {
    if (!request.path) return std::nullopt;
    const platform::PreviewHost* host = platform::native_preview_host(window);
    if (host == nullptr) return std::nullopt;
    if (platform::read_native_preview_play_flag(*host) == platform::PreviewPlayFlag::None) return std::nullopt;
    // Path and second are joined as in "/v/a.mp4#12". The text must equal the host's source key
    // exactly, so a snapshot of another video or start second is not used.
    const std::string key = *request.path + "#" + std::to_string(request.position_seconds);
    if (!host->source_key || *host->source_key != key) return std::nullopt;
    auto snapshot = platform::read_native_preview_snapshot_path(*host);
    // The host may name a snapshot whose file does not exist, so the disk is asked last, after the
    // cheaper checks.
    if (!snapshot || !path_exists(*snapshot)) return std::nullopt;
    return snapshot;
}

// A running total that is not reset here; to measure one step, compare the values before and after
// it on the same thread.
std::uint64_t media_path_queries_on_this_thread() { return status_queries; }

// False also covers "not known": without availability data no source is reported as missing.
bool source_known_missing(const SourceAvailability* availability, std::optional<std::string_view> path) {
    return availability != nullptr && availability->missing(path);
}

}  // namespace orvane::desktop
