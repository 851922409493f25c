// The replay of a video's remembered edits onto a newly stored run.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {
class Connection;
}

namespace orvane::processor::persistence::videos::manual_overrides {

//! Puts the video's field overrides, manual timeline events and event-type
//! overrides onto the run. Runs inside the caller's open transaction and
//! neither commits nor rolls back.
Status replay_manual_overrides(Connection& connection, std::string_view video_id, std::string_view run_id);

}  // namespace orvane::processor::persistence::videos::manual_overrides
