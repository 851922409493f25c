// Fills empty derived fields of stored runs from their artifact files and
// recording paths, never overwriting a usable stored value.
#pragma once

#include <string>
#include <vector>

#include "processor/persistence/database.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence {

//! Reads every video_outputs row that the backfill has not finished and that
//! lacks a capture date, its source or time, a usable drone name, VTX type,
//! duration, summary, key frame or thumbnail (a key frame the pilot set or
//! removed counts as present); computes what the artifact and the recording's
//! path give; then updates all of those rows in one transaction, marking each
//! done, or waiting when its artifact file is missing (such a row is looked at
//! again only once the file is there). Succeeds without a transaction when no
//! row needs it.
Status backfill_video_output_fields(Connection& connection);

//! The rows the backfill would update now, each as the parameters of its update.
Result<std::vector<std::vector<Value>>> backfill_row_updates(Connection& connection);

//! The updates of `backfill_row_updates` as one batch, each failure worded
//! "Failed updating extracted_datetime backfill row: {}".
StatementBatch backfill_update_batch(std::vector<std::vector<Value>> updates);

//! The partial index over exactly the rows the backfill reads, so that a
//! finished library costs it one empty index read.
std::string backfill_pending_index_sql();

}  // namespace orvane::processor::persistence
