// The bulk reanalysis campaign: the scope resolved into the videos' details (on a worker when
// they must be loaded), one queued job per video with a source path, one job at a time on the
// reanalysis worker, and the summary when the queue runs out or the campaign is canceled.
#pragma once

#include "core/service/video_details.hpp"
#include "processor/persistence/query_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::ui {
template <class T>
class Context;
}

namespace orvane::desktop {

struct DesktopHome;

//! The Start button: refuses while a job runs or the scope is being prepared; starts at once
//! for the loaded selected video, else loads the scope's details on a worker first.
void start_reanalyze_campaign(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! Queues one job per video with a source path, in scope order, and starts the first; says so
//! when the list or the queue is empty.
void queue_reanalyze_campaign(DesktopHome& home, std::vector<core::service::VideoDetails> details,
                              ui::Context<DesktopHome>& cx);

//! Takes the preparation worker's answer: the campaign starts, or its failure is shown.
void drain_campaign_preparation(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The preparation worker's body: the details of each id in turn, or the first load's error.
[[nodiscard]] std::vector<core::service::VideoDetails> load_campaign_scope(
    const processor::persistence::DatabaseLocation& location, std::int64_t continuity_window_seconds,
    const std::vector<std::string>& video_ids, std::string& error);

//! `value` + 1, or `value` at the largest count.
[[nodiscard]] std::uint64_t saturating_increment(std::uint64_t value);

//! After a finished campaign job: starts the next queued job or ends the campaign.
void advance_reanalyze_campaign(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Ends the campaign with its summary text; the entries still queued are removed.
void reanalyze_campaign_summary(DesktopHome& home, bool canceled);

}  // namespace orvane::desktop
