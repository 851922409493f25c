// Fills empty derived fields of stored runs from their artifact files and
// recording paths, never overwriting a usable stored value.
#pragma once

#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;

//! Reads every video_outputs row that lacks a capture date, its source or
//! time, a usable drone name, VTX type, duration, summary, key frame or
//! thumbnail; computes what the artifact and the recording's path give; then
//! updates all of those rows in one transaction. Succeeds without a
//! transaction when no row needs it.
Status backfill_video_output_fields(Connection& connection);

}  // namespace orvane::processor::persistence
