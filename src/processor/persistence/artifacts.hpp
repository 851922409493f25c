// Identifiers of videos and runs, and the write-once artifact files of the
// artifact tree: <root>/<video id>/<run id>.json with the thumbnail beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane::processor::persistence {

//! "vid-" and the first 16 hex digits of the SHA-256 of the canonical path
//! (the path as given when it cannot be resolved; invalid UTF-8 becomes U+FFFD).
//! A path holding a NUL byte is refused: the system would resolve only the
//! part before it, so two recordings could share one id.
Result<std::string> derive_video_id_for_input(const std::filesystem::path& input_path);

//! "run-" and the milliseconds since the Unix epoch; "run-0" before it.
std::string run_id_at(std::chrono::system_clock::time_point now);
std::string new_run_id();

//! Refuses an id that would leave its folder when joined into a path: empty,
//! or holding "/", "\0" or "..". `label` names the id in the message.
Status check_path_id(std::string_view label, std::string_view id);

//! <root>/<video_id>/<run_id>.json, after check_path_id of both ids.
Result<std::filesystem::path> artifact_path_for_run(const std::filesystem::path& artifact_root,
                                                    std::string_view video_id, std::string_view run_id);

//! "<path minus extension>.<extension>.tmp-<millis>" ("json" when the path has
//! no usable extension).
std::filesystem::path temp_artifact_path(const std::filesystem::path& artifact_path, std::int64_t unix_millis);

//! Writes the payload once. True (a replay) when a file with the same SHA-256
//! is already there; fails when one with other content is. The temporary file
//! is moved into place only when no other writer got there first; a failed
//! write removes its own temporary file.
Result<bool> write_artifact_atomically(const std::filesystem::path& artifact_path, std::string_view payload,
                                       std::string_view checksum_sha256);

//! "<run id>.pending" beside a run's artifact: the mark of a run whose artifact
//! is written but whose rows a failed persist could not store.
std::filesystem::path pending_marker_path(const std::filesystem::path& artifact_path);

//! Marks the run of `artifact_path` as pending (the marker holds `input_path`).
Status mark_artifact_pending(const std::filesystem::path& artifact_path, std::string_view input_path);

//! The artifacts of the pending runs in a video folder, newest run first.
std::vector<std::filesystem::path> pending_artifacts(const std::filesystem::path& video_folder);

//! Removes every pending mark in a video folder; its artifacts stay.
void clear_pending_marks(const std::filesystem::path& video_folder);

//! How old a temporary file of a persist must be before it counts as left
//! behind by a crash rather than in use by a persist still running.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

//! Whether `name` is one of the temporary files a persist writes into a video
//! folder: an artifact's "<run id>.json.tmp-<millis>" or a thumbnail's
//! ".orvane-thumbnail-<random>.jpg".
bool is_persist_temporary_name(std::string_view name);

//! Removes the persist temporaries in `video_folder` last changed longer than
//! `min_age` ago (a persist killed mid-way leaves them). Only regular files of
//! those two names are removed; a missing folder or a failed removal is ignored.
//! Returns how many were removed.
std::size_t remove_stale_persist_temporaries(const std::filesystem::path& video_folder,
                                             std::chrono::seconds min_age = kStaleTemporaryAge);

//! The same in every video folder under the artifact root, for the start-up.
//! Reads every folder of the library: run it on a worker thread.
std::size_t remove_stale_persist_temporaries_under(const std::filesystem::path& artifact_root,
                                                   std::chrono::seconds min_age = kStaleTemporaryAge);

}  // namespace orvane::processor::persistence
