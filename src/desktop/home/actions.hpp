// Small shared operations of the main view that are not members: blank-text handling, pruning
// a selection list, the chart bucket's run keys and the loads of one run's details.
#pragma once

#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {
struct LibraryFilterSelection;
enum class ChartBucket : std::uint8_t;
}  // namespace orvane::core
namespace orvane::core::service {
struct VideoDetails;
}
namespace orvane::processor::persistence {
struct DatabaseLocation;
}

namespace orvane::desktop {

struct DesktopHome;

//! Inclusive bounds of the library's time filter, Unix seconds; absent bounds leave it open.
struct LibraryTimeWindow {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    friend bool operator==(const LibraryTimeWindow&, const LibraryTimeWindow&) = default;
};

//! The custom window when set, else the window of the `range` setting ending now.
[[nodiscard]] LibraryTimeWindow library_time_window(const DesktopHome& home);

//! The text when it is not blank (Unicode white space), else none.
[[nodiscard]] std::optional<std::string> non_blank_text(std::optional<std::string> text);

//! Keeps the first copy of each text that is among `allowed`, in order.
void retain_present_values(std::vector<std::string>& list, const std::vector<std::string>& allowed);

//! The run keys of a chart bucket's runs under the selection, narrowed to the runs holding one
//! of `event_types` when any are given; any thread.
[[nodiscard]] Result<std::set<std::string>> load_bucket_run_keys(const processor::persistence::DatabaseLocation& location,
                                                                 const core::LibraryFilterSelection& selection,
                                                                 core::ChartBucket bucket, std::string_view bucket_key,
                                                                 const std::vector<std::string>& event_types);

//! The details of one run, for the reanalysis result; blank ids are refused before the
//! database is opened.
[[nodiscard]] Result<core::service::VideoDetails> video_info_diff(const DesktopHome& home, std::string_view video_id,
                                                                  std::string_view run_id);

//! The same lookup on any thread, with the location and continuity window given.
[[nodiscard]] Result<core::service::VideoDetails> video_info_diff(
    const processor::persistence::DatabaseLocation& location, std::int64_t continuity_window_seconds,
    std::string_view video_id, std::string_view run_id);

//! The details of the video's latest run, for a bulk analysis campaign.
[[nodiscard]] Result<core::service::VideoDetails> load_campaign_video_details(const DesktopHome& home,
                                                                              std::string_view video_id);
//! The same load on any thread, with the location and continuity window given.
[[nodiscard]] Result<core::service::VideoDetails> load_campaign_video_details(
    const processor::persistence::DatabaseLocation& location, std::int64_t continuity_window_seconds,
    std::string_view video_id);
//! The library's location with the start-up token when it has none of its own.
[[nodiscard]] processor::persistence::DatabaseLocation library_location(const DesktopHome& home);

//! The wall clock in whole Unix seconds; 0 before 1970.
[[nodiscard]] std::int64_t system_unix_seconds();

}  // namespace orvane::desktop
