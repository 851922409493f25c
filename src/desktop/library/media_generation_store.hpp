// The thumbnail generator of the main view: takes frame requests from the pages, skips what
// is cached, queued or recently failed, and extracts the rest with ffmpeg in the background,
// at most two at a time. Finished extractions wait in `completions` for the store's observer.
#pragma once

#include "desktop/media_paths.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvane::desktop {

//! Extractions that run at once.
inline constexpr std::size_t kMaxThumbnailExtractions = 2;
//! How long a frame whose extraction failed or found no source file is not asked for again;
//! without it a row drawn every frame would start a job every frame.
inline constexpr std::chrono::seconds kThumbnailRetryDelay{60};

//! How long a frame whose cached file was seen counts as cached without another status query:
//! a page asks for each of its frames on every drawn frame, and one query each costs more than
//! the rest of the frame.
inline constexpr std::chrono::seconds kCachedThumbnailRecheck{5};

//! The extraction's outcome: the cached image, none (the source file does not exist), or why
//! it failed.
using ThumbnailResult = Result<std::optional<std::filesystem::path>>;

//! One finished extraction, as the observer takes it.
struct MediaGenerationEvent {
    std::string cache_key;
    ThumbnailResult result;
};

struct MediaGenerationStore {
    std::deque<ThumbnailRequest> queue;  //!< waiting for a free extraction slot
    //! The tasks awaiting running extractions, by a number of their own; each leaves when done.
    std::map<std::uint64_t, ui::Task> tasks;
    std::deque<MediaGenerationEvent> completions;   //!< not yet taken by the observer
    std::unordered_set<std::string> requested_keys;  //!< queued or being extracted
    std::size_t active_count = 0;                    //!< extractions running now
    //! Keys whose last extraction failed or found no file, with the time they may be asked again.
    std::unordered_map<std::string, ui::Clock::time_point> retry_after;
    //! Keys whose cached file was seen, with the time until which it is taken as still there.
    std::unordered_map<std::string, ui::Clock::time_point> cached_until;
    std::uint64_t next_task_id = 0;

    //! Queues the frame unless its key is queued or running, failed less than a minute ago, or
    //! its cached file exists (seen less than five seconds ago, or found now); then starts
    //! extractions while a slot is free.
    void request_thumbnail(const ThumbnailRequest& request, ui::Context<MediaGenerationStore>& cx);
    //! Starts queued extractions while fewer than two run; a request whose cached file appeared
    //! while it waited is dropped without one.
    void pump_queue(ui::Context<MediaGenerationStore>& cx);
    //! Forgets the requests that have not started; running extractions finish.
    void drop_queued();
    //! The background job: the frame into the thumbnail cache.
    [[nodiscard]] static ThumbnailResult run_extract_job(const ThumbnailRequest& request);
    //! Starts the job of `request` and the task that records its completion.
    void thumbnail_task(ThumbnailRequest request, ui::Context<MediaGenerationStore>& cx);
};

}  // namespace orvane::desktop
