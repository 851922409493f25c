// Replays a video's manual edits onto a newly stored run, inside the caller's
// open transaction. It never commits or rolls back.
#pragma once

#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;

//! Applies the video's stored manual overrides and manual timeline events to
//! the run's rows. An error is returned as is; the caller abandons its transaction.
Status replay_manual_overrides(Connection& connection, std::string_view video_id, std::string_view run_id);

}  // namespace orvane::processor::persistence
