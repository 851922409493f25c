// Whether each source file the pages show can be reached, one entry a trimmed path, shared by
// the Video Library table and timeline strip, the Maneuvers replay strip and the Cuts clip
// cards. A page that draws a row or card asks for its path; a path not known yet is noted,
// and the frame sends what it noted to one worker that looks each up with stat (never on the
// UI thread). The source check of the selected video and leaving offline mode bring the
// entries up to date.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane::desktop {

//! What is known of one source file.
struct SourceStatus {
    bool present = false;  //!< its metadata could be read
    //! It lies on a network share, or a remembered share covers it (for a missing file: the
    //! share may be what is gone).
    bool network_share = false;
    friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

//! One worker's answer: the status of each path it was given, in order.
struct SourceAvailabilityReport {
    std::uint64_t generation = 0;
    std::vector<std::pair<std::string, SourceStatus>> statuses;
};

//! Looks `path` up as the worker does: present when stat succeeds; on a network share when
//! `known` covers it or the nearest existing folder above it lies on one. Blocks on the file
//! system: worker only.
[[nodiscard]] SourceStatus look_up_source(std::string_view path, const std::optional<ScanPathNetworkVolume>& known);

class SourceAvailability {
public:
    //! The status found for the trimmed `path`; none until it has been looked up. A path not
    //! known, noted or being looked up is noted for the next batch. Blank paths are never noted.
    [[nodiscard]] std::optional<SourceStatus> status(std::optional<std::string_view> path) const;
    //! True when `path` was looked up and found missing.
    [[nodiscard]] bool missing(std::optional<std::string_view> path) const;

    //! What a source check found for `path`. When it contradicts what was known of it, a drive
    //! came back or went away: every other entry is forgotten and looked up again when drawn.
    void record(std::string_view path, SourceStatus status);
    //! Forgets every entry; a batch being looked up answers into nothing.
    void forget_all();

    //! Starts one worker for the noted paths when some wait and none runs; `wake` asks the
    //! window for the frame that takes its answer.
    void start_noted_lookups(const std::optional<ScanPathNetworkVolume>& known, WorkerWake wake);
    //! Takes a finished worker's answer; true when an entry changed.
    bool drain();
    //! Paths are noted and no worker runs: `start_noted_lookups` would start one.
    [[nodiscard]] bool lookups_waiting() const { return !receiver_ && !noted_.empty(); }
    //! A worker is looking paths up.
    [[nodiscard]] bool looking_up() const { return receiver_.has_value(); }
    [[nodiscard]] std::size_t noted_count() const { return noted_.size(); }

private:
    std::unordered_map<std::string, SourceStatus> known_;
    // Noted while the pages draw, which only read the view.
    mutable std::vector<std::string> noted_;
    mutable std::unordered_set<std::string> noted_set_;
    std::unordered_set<std::string> in_flight_;
    WorkerSlot<SourceAvailabilityReport> receiver_;
    std::uint64_t generation_ = 0;
};

}  // namespace orvane::desktop
