/*
 * Gives a stored run a location by comparing frames of its recording with the active location
 * anchors. Frame times are chosen, each frame is turned into an embedding, the matcher proposes a
 * place, and a verifier must agree before the suggestion is saved and accepted in one go. The
 * functions that match or skip return nothing: a run that gets no location has a skip reason
 * recorded in the database, except when the scan is stopped. Both entry points resolve the
 * database and load the anchors first, since the anchors decide which outcome is recorded.
 */
#include "processor/app/visual_location_matching.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <variant>
#include <vector>

#include "processor/diagnostics.hpp"
#include "processor/location_anchors.hpp"
#include "processor/persistence/database.hpp"
#include "processor/providers/gemini.hpp"

namespace orvane::processor::app {
namespace {

using location_anchors::FrameEmbedding;
using location_anchors::LocationMatch;
using location_anchors::LocationMatchConfig;
using location_anchors::LocationMatchSkip;
using persistence::DatabaseLocation;
using persistence::locations::LocationAnchor;
using persistence::locations::LocationMatchSkipReason;

constexpr std::string_view kVisualLocationMatchingLog = "processor.location_anchor";
constexpr std::string_view kNoAnchorsMessage = "No trusted visual location anchors are available.";
constexpr std::uint32_t kEmbeddedFrameHeight = 320;

void log_line(std::string message) { append_runtime_log_line(kVisualLocationMatchingLog, std::move(message)); }

std::string three_decimals(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
    return buffer;
}

// The common end for errors that are not a verdict about the place. The error text goes both to
// the log and into the stored skip, and the reason marks it as recoverable.
void end_with_failure(const DatabaseLocation& database, const std::string& video_id, const std::string& run_id,
                      const std::string& error) {
    log_line("match_status=failed video_id=" + video_id + " run_id=" + run_id + " error='" + error + "'");
    record_match_skip(database, video_id, run_id, LocationMatchSkipReason::RecoverableError, error);
}

Result<std::vector<float>> embed_frame(const std::filesystem::path& input, std::int64_t timestamp_ms,
                                       const LocationMatchingArgs& args) {
    // Modes 0 and 1 compute the embedding through the local helper and differ only in its last
    // flag; any other value extracts a JPEG and sends it to Gemini. The timeout, the stop check,
    // the model and the output dimensions matter only on the Gemini way, the side length only on
    // the local one.
    if (args.location_embedding_mode == 0 || args.location_embedding_mode == 1) {
        return location_anchors::local_frame_embedding(input, timestamp_ms, args.location_embedding_side,
                                                       args.location_embedding_mode == 1);
    }
    auto jpeg = location_anchors::extract_jpeg_frame(input, timestamp_ms, kEmbeddedFrameHeight);
    if (!jpeg) return fail(jpeg.error());
    providers::gemini::GeminiEmbedRequest request;
    request.image_bytes = std::move(*jpeg);
    request.mime_type = "image/jpeg";
    request.model = args.location_embedding_model;
    request.timeout_secs = args.timeout_secs;
    request.output_dimensionality = args.location_embedding_dimensions;
    request.stop_check = args.stop_check;
    return providers::gemini::embed_image(request);
}

}  // namespace

DatabaseLocation location_step_database(const persistence::PersistOptions& persist) {
    DatabaseLocation database;
    // A location that cannot be resolved becomes an empty url instead of an error, so this
    // function has no failure result of its own.
    database.url = persistence::resolve_database_location(persist.database_url).value_or(std::string());
    database.auth_token = persistence::resolve_auth_token(persist.auth_token);
    return database;
}

void record_match_skip(const DatabaseLocation& database, const std::string& video_id, const std::string& run_id,
                       LocationMatchSkipReason reason, std::string_view message) {
    auto recorded = persistence::locations::record_location_match_skip(database, video_id, run_id, reason,
                                                                       std::string(message));
    // A failed write is only logged. It must not be passed to end_with_failure, which calls this
    // function again and could recurse without end.
    if (!recorded) {
        log_line("skip_status=record_failed video_id=" + video_id + " run_id=" + run_id + " error='" +
                 recorded.error() + "'");
    }
}

void skip_visual_location_matching(const std::string& video_id, const std::string& run_id,
                                   const persistence::PersistOptions& persist) {
    const DatabaseLocation database = location_step_database(persist);
    // The anchors are loaded although no matching takes place, because the stored reason depends
    // on them: with anchors present the missing embedding support is what prevented a match,
    // without them there was nothing to match.
    auto anchors = persistence::locations::load_active_location_anchors(database);
    if (!anchors) {
        log_line("skip_status=anchor_load_failed error='" + anchors.error() + "'");
        // The stored message is a general one; the actual error text is found only in the log line
        // above.
        record_match_skip(database, video_id, run_id, LocationMatchSkipReason::RecoverableError,
                          "Visual location matching skipped after a recoverable anchor-loading error.");
    } else if (!anchors->empty()) {
        record_match_skip(database, video_id, run_id, LocationMatchSkipReason::EmbeddingUnavailable,
                          "Frame embedding support is not configured for visual location matching.");
    } else {
        record_match_skip(database, video_id, run_id, LocationMatchSkipReason::NoAnchors, kNoAnchorsMessage);
    }
}

void run_visual_location_matching(const std::filesystem::path& input, const std::string& video_id,
                                  const std::string& run_id, const LocationMatchingArgs& args,
                                  const persistence::PersistOptions& persist) {
    const DatabaseLocation database = location_step_database(persist);
    auto anchors = persistence::locations::load_active_location_anchors(database);
    if (!anchors) return end_with_failure(database, video_id, run_id, anchors.error());
    // Tested before the recording is opened, so a library without anchors costs no frame
    // extraction and no provider request.
    if (anchors->empty()) {
        return record_match_skip(database, video_id, run_id, LocationMatchSkipReason::NoAnchors, kNoAnchorsMessage);
    }

    const std::optional<double> duration = location_anchors::local_video_duration_seconds(input);
    std::vector<std::int64_t> timestamps;
    if (args.location_ai_frame_selection) {
        // The pool offered to the selection is never smaller than the number of frames wanted, and
        // never zero. With 5 wanted and 24 candidates it is 24, with 30 wanted and 24 candidates
        // it is 30, and with both at 0 it is 1.
        const std::uint64_t candidates =
            std::max<std::uint64_t>({1, args.location_anchor_frames, args.location_candidate_frames});
        auto selected = select_anchor_frames_with_ai(input, duration, candidates, args.location_anchor_frames,
                                                     location_analysis_model(args), args.timeout_secs,
                                                     args.stop_check);
        if (selected) {
            timestamps = std::move(*selected);
        } else {
            // A failed selection does not fail the run; it falls back to the same times used when
            // the selection is switched off. If a stop was the cause, the loop below notices it
            // before the first frame is embedded.
            log_line("candidate_frame_selection=fallback video_id=" + video_id + " error='" + selected.error() +
                     "'");
            timestamps = location_anchors::representative_frame_timestamps(duration, args.location_anchor_frames);
        }
    } else {
        timestamps = location_anchors::representative_frame_timestamps(duration, args.location_anchor_frames);
    }

    std::vector<FrameEmbedding> frames;
    for (const std::int64_t timestamp : timestamps) {
        // A stopped scan leaves the run unplaced and unskipped, for a later scan to place.
        if (stop_requested(args.stop_check)) {
            log_line("stopped video_id=" + video_id + " run_id=" + run_id);
            return;
        }
        auto embedding = embed_frame(input, timestamp, args);
        if (!embedding) {
            // One bad frame is dropped and the rest still count. Only when no frame is left, which
            // includes an empty list of times, does the run end with a skip below.
            log_line("candidate_frame=skipped video_id=" + video_id + " timestamp_ms=" + std::to_string(timestamp) +
                     " error='" + embedding.error() + "'");
            continue;
        }
        frames.push_back(FrameEmbedding{std::move(*embedding), std::nullopt, timestamp});
    }
    if (frames.empty()) {
        return record_match_skip(database, video_id, run_id, LocationMatchSkipReason::EmbeddingUnavailable,
                                 "No usable candidate frame embeddings were produced.");
    }

    // The values are assigned by position, so they must keep the order LocationMatchConfig
    // expects.
    const LocationMatchConfig config{2, 1, 150.0, 0.8F, 0.08F};
    auto outcome = location_anchors::match_location_anchors(video_id, run_id, frames, *anchors, config);
    if (const auto* refused = std::get_if<LocationMatchSkip>(&outcome)) {
        return record_match_skip(database, video_id, run_id, refused->reason, refused->message);
    }
    // This refers into `outcome`, which has to stay unchanged until the suggestion is filled in.
    // std::get would throw on another alternative; the refusal was handled just above.
    const LocationMatch& match = std::get<LocationMatch>(outcome);

    // The matcher's result is only a proposal. An error while verifying is recorded as
    // recoverable, whereas a verdict against the place is recorded as ambiguous, so the two can be
    // told apart later.
    auto verdict = verify_location_match(database, args, input, match.evidence, *anchors);
    if (!verdict) return end_with_failure(database, video_id, run_id, verdict.error());
    // The comparison is written as a negated >= so that a NaN confidence is rejected too; a plain
    // < would let it pass. With a minimum of 0.75, exactly 0.75 is accepted.
    if (!verdict->same_physical_location || !(verdict->confidence >= args.location_min_verifier_confidence)) {
        return record_match_skip(database, video_id, run_id, LocationMatchSkipReason::AmbiguousMatches,
                                 std::string("Verifier rejected retrieved location: same_location=") +
                                     (verdict->same_physical_location ? "true" : "false") +
                                     " confidence=" + three_decimals(verdict->confidence) +
                                     " reason=" + verdict->reason);
    }

    std::optional<std::string> place_label;
    // The label comes from the anchor of the first piece of evidence, while the coordinates come
    // from the match itself. Without evidence, or when that anchor is not in the loaded list, the
    // suggestion carries no label.
    if (!match.evidence.empty()) {
        const auto anchor = std::find_if(anchors->begin(), anchors->end(), [&](const LocationAnchor& a) {
            return a.id == match.evidence.front().anchor_id;
        });
        if (anchor != anchors->end()) place_label = anchor->place_label;
    }

    persistence::locations::NewLocationSuggestion suggestion;
    suggestion.video_id = video_id;
    suggestion.run_id = run_id;
    suggestion.latitude = match.latitude;
    suggestion.longitude = match.longitude;
    suggestion.place_label = std::move(place_label);
    // This is the matcher's confidence. The verifier's value only decides whether the run gets
    // this far and appears in the final log line.
    suggestion.confidence = match.confidence;
    // The unsigned count is capped before the cast to a signed type: 2^63 would not fit and is
    // stored as 2^63 - 1.
    suggestion.evidence_count = static_cast<std::int64_t>(std::min<std::uint64_t>(
        match.evidence_count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    suggestion.matched_anchor_ids = match.matched_anchor_ids;
    auto saved = persistence::locations::save_location_suggestion(database, suggestion);
    // Two layers are checked: the result tells whether the call failed, the value inside whether a
    // row came back. Both must hold before the id is read below.
    if (!saved) return end_with_failure(database, video_id, run_id, saved.error());
    // Without the stored row there is nothing to accept: the run has no location.
    if (!*saved) {
        return end_with_failure(database, video_id, run_id,
                                "Location suggestion was not stored or could not be read back.");
    }
    // Accepting is a separate step on the saved row and needs its id, so it cannot be moved before
    // the save. The success line is logged only after it has worked.
    auto accepted = persistence::locations::review_location_suggestion(database, (*saved)->id);
    if (!accepted) return end_with_failure(database, video_id, run_id, accepted.error());

    log_line("match_status=auto_accepted video_id=" + video_id + " run_id=" + run_id +
             " evidence_count=" + std::to_string(match.evidence_count) +
             " verifier_confidence=" + three_decimals(verdict->confidence));
}

}  // namespace orvane::processor::app
