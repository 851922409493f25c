// Still frames and playable files of library videos: clock texts to seconds, the seek
// time and cache key of a thumbnail, the requests the thumbnail generator consumes, which
// image a thumbnail slot shows now, the playable file of a video whose ".ts" recording
// became an ".mp4", the preview source of a video and the snapshot a suspended preview
// left behind. Nothing here queues work; lookups only make status queries (at most three),
// so the window's frames ask ThumbnailLookups, which makes them off the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "util/result.hpp"

namespace orvane::core::service {
struct VideoRunRow;
struct ProcessedFileRow;
struct VideoDetails;
struct VideoTimelineEvent;
}
namespace orvane::core::achievements {
struct AchievementEventRow;
}
namespace orvane::ui {
struct RgbaImage;
class Window;
}

namespace orvane::desktop {

//! Seconds of a clock text of one to three ":"-separated decimal parts ("83.5", "1:23.5",
//! "1:02:03"), after trimming; nullopt for an empty text, more than three parts or a part
//! that is not a number.
[[nodiscard]] std::optional<double> parse_clock_seconds(std::string_view text);

//! The seek time used without a key frame: a tenth of a positive duration clamped to 0..10 s
//! and rounded, else 3 s, as "MM:SS".
[[nodiscard]] std::string default_thumbnail_seek_time(std::optional<double> duration_seconds);

//! The trimmed key frame text when it parses as a clock time, else the default seek time.
[[nodiscard]] std::string thumbnail_seek_timestamp(std::optional<std::string_view> keyframe,
                                                   std::optional<double> duration_seconds);

//! "{base}-{label}": the trimmed key frame text when not empty (parsed or not), else the
//! default seek time.
[[nodiscard]] std::string thumbnail_cache_key(std::string_view base, std::optional<std::string_view> keyframe,
                                              std::optional<double> duration_seconds);

//! One frame to extract or look up in the thumbnail cache.
struct ThumbnailRequest {
    std::optional<double> duration_seconds;
    std::string cache_key;
    std::string source_path;  //!< trimmed, never empty
    std::optional<std::string> seek_label;

    friend bool operator==(const ThumbnailRequest&, const ThumbnailRequest&) = default;
};

//! nullopt when the source path is missing or blank; otherwise the request with the trimmed path.
[[nodiscard]] std::optional<ThumbnailRequest> make_thumbnail_request(std::optional<std::string_view> source_path,
                                                                     std::string cache_key,
                                                                     std::optional<std::string> seek_label,
                                                                     std::optional<double> duration_seconds);

[[nodiscard]] std::optional<ThumbnailRequest> video_row_thumbnail_request(const core::service::VideoRunRow& row);
[[nodiscard]] std::optional<ThumbnailRequest> video_row_thumbnail_request(const core::service::ProcessedFileRow& row);
[[nodiscard]] std::optional<ThumbnailRequest> details_thumbnail_request(const core::service::VideoDetails* details);
//! The frame of a cut clip at `clip_seconds`; "unknown-run" stands in for a blank run id.
[[nodiscard]] std::optional<ThumbnailRequest> clip_thumbnail_request(std::string_view video_id,
                                                                     std::optional<std::string_view> run_id,
                                                                     std::string_view source_path,
                                                                     double clip_seconds);
//! "manual-{id}" for a manual event, else "ts-{MM:SS}" of a usable offset, else "index-{n}".
[[nodiscard]] std::string event_identity_token(std::optional<std::string_view> manual_event_id,
                                               std::optional<double> offset_seconds, std::int64_t event_index);
[[nodiscard]] std::optional<ThumbnailRequest> event_thumbnail_request(const core::service::VideoDetails* details,
                                                                      const core::service::VideoTimelineEvent& event);
[[nodiscard]] std::optional<ThumbnailRequest> maneuver_thumbnail_request(
    const core::achievements::AchievementEventRow& row);

//! What a thumbnail slot shows now.
struct ThumbnailLookup {
    struct File {
        std::filesystem::path path;
    };
    //! An image already decoded in memory (never produced by the lookups here).
    struct Image {
        std::shared_ptr<const ui::RgbaImage> image;
    };
    //! The stored thumbnail text, given back although no file was found and no request built.
    struct StoredPath {
        std::string text;
    };
    //! The frame's cache file does not exist yet; the caller may queue the request.
    struct Pending {};
    struct Absent {};
    //! Not known yet: the status queries that tell are under way off the UI thread.
    struct Resolving {};

    std::variant<Absent, Pending, File, Image, StoredPath, Resolving> value;

    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(value);
    }
    //! The file's path for File, else nullptr.
    [[nodiscard]] const std::filesystem::path* file() const {
        const auto* f = std::get_if<File>(&value);
        return f ? &f->path : nullptr;
    }
};

[[nodiscard]] ThumbnailLookup cached_clip_thumbnail_path(std::string_view video_id,
                                                         std::optional<std::string_view> run_id,
                                                         std::string_view source_path, double clip_seconds);
[[nodiscard]] ThumbnailLookup cached_event_thumbnail_path(const core::service::VideoDetails* details,
                                                          const core::service::VideoTimelineEvent& event);

//! The stored thumbnail when it exists (or, recorded under an earlier artifact root, its
//! "{video folder}/{file}" under the current root); else the request's cached frame, or
//! Pending; without a request, the stored text or Absent.
[[nodiscard]] ThumbnailLookup resolve_video_thumbnail_path(std::optional<std::string_view> stored_thumbnail,
                                                           const std::optional<ThumbnailRequest>& request,
                                                           const std::filesystem::path& artifact_root);

//! File of `path` when given and existing, else `fallback`.
[[nodiscard]] ThumbnailLookup image_source_if_exists(ThumbnailLookup fallback,
                                                     std::optional<std::string_view> path);

//! The trimmed path when it exists; else, for a ".ts" file (any case), the same path ending in
//! ".mp4" when that exists; else nullopt.
[[nodiscard]] std::optional<std::string> resolve_video_file_path(std::optional<std::string_view> path);

//! The playable file of a video and where the preview starts.
struct PreviewSource {
    std::string path;
    std::uint64_t start_seconds = 0;
    bool autoplay = false;

    friend bool operator==(const PreviewSource&, const PreviewSource&) = default;
};

//! What the preview source is built from: the fields every library row type has.
struct PreviewVideo {
    std::optional<std::string_view> input_path;
    std::optional<std::string_view> keyframe_timestamp;
    std::optional<double> video_duration_seconds;

    template <class Row>
    [[nodiscard]] static PreviewVideo of(const Row& row) {
        return {row.input_path ? std::optional<std::string_view>(*row.input_path) : std::nullopt,
                row.keyframe_timestamp ? std::optional<std::string_view>(*row.keyframe_timestamp) : std::nullopt,
                row.video_duration_seconds};
    }
};

//! nullopt without a video; "No file path for this video." or "Video file is unavailable: {}"
//! when there is nothing to play; else the file, starting at the thumbnail's seek time.
[[nodiscard]] std::optional<Result<PreviewSource>> build_preview_source(const std::optional<PreviewVideo>& video);

//! Which still image a page asks for: the previewed file and the position the preview started at.
struct PreviewSnapshotRequest {
    std::optional<std::string> path;
    std::uint64_t position_seconds = 0;
};

//! The snapshot PNG the window's suspended preview left for exactly this path and position,
//! while its play request is pending and the file exists; nullopt otherwise.
[[nodiscard]] std::optional<std::string> find_native_preview_snapshot(const ui::Window& window,
                                                                      const PreviewSnapshotRequest& request);

//! Status queries of files made by the lookups here on the calling thread so far (tests check
//! that a frame makes none).
[[nodiscard]] std::uint64_t media_path_queries_on_this_thread();

class SourceAvailability;

//! Whether the file at `path` (trimmed) was found missing: its frames then show the state they
//! show offline instead of waiting for an extraction that cannot succeed. A path not looked up
//! yet is noted for the lookup (`availability` may be null: nothing is known then).
[[nodiscard]] bool source_known_missing(const SourceAvailability* availability, std::optional<std::string_view> path);

}  // namespace orvane::desktop
