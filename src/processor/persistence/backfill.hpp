// Fills empty derived fields of stored runs from their artifact files and
// recording paths, never overwriting a usable stored value.
#pragma once

#include <string>

#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;

//! Reads every video_outputs row that the backfill has not finished and that
//! lacks a capture date, its source or time, a usable drone name, VTX type,
//! duration, summary, key frame or thumbnail (a key frame the pilot set or
//! removed counts as present); computes what the artifact and the recording's
//! path give; then updates all of those rows in one transaction, marking each
//! done, or waiting when its artifact file is missing (such a row is looked at
//! again only once the file is there). Succeeds without a transaction when no
//! row needs it.
Status backfill_video_output_fields(Connection& connection);

//! The partial index over exactly the rows the backfill reads, so that a
//! finished library costs it one empty index read.
std::string backfill_pending_index_sql();

}  // namespace orvane::processor::persistence
