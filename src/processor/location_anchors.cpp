/*
 * Runs ffmpeg and ffprobe on a local video and matches embedded frames to anchors with known
 * coordinates. Both frame readers start from the same command prefix and take the picture from
 * standard output, so no file is written. The matcher is pure computation: it keeps one best
 * anchor per frame offset, groups those by distance, ranks the groups and returns either the
 * leading group's mean position or the reason for refusing. Frame and anchor embeddings are
 * compared only when their lengths are equal, so both sides must be produced with the same
 * settings.
 */
#include "processor/location_anchors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <system_error>

#include "processor/video_tools.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor::location_anchors {
namespace {

// Twice an Earth radius of 6,371 km; the factor 2 of the haversine formula is already included.
constexpr double kSphereDiameterMeters = 12'742'000.0;
// 2^-52: a squared norm at or below it marks a vector too small to compare.
constexpr double kMinSquaredNorm = std::numeric_limits<double>::epsilon();

// Falls back to the path as given when it cannot be made absolute. A rooted path matters to
// ffprobe, which would take a bare name starting with a dash for an option.
std::string absolute_text(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path.string() : absolute.string();
}

// The copy is made while the temporary from utf8_lossy is still alive; returning the trimmed view
// itself would leave it dangling.
std::string cleaned_stderr(const std::string& bytes) { return std::string(trim(utf8_lossy(bytes))); }

//! Halves away from zero, saturating at the ends of the 64-bit range.
std::int64_t round_to_i64(double value) {
    const double rounded = std::round(value);
    // NaN fails both range tests below, and casting it to an integer is undefined, so it is
    // settled first.
    if (std::isnan(rounded)) return 0;
    // As a double this literal is 2^63, the first value that no longer fits, so >= is needed to
    // keep it away from the cast.
    if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// Requires b to be at least as long as a, because the loop runs over a alone; the matcher checks
// for equal sizes before calling. Sums are kept in double, where squares of finite floats cannot
// overflow. For example {1, 0} and {1, 1} give 1 / 1 / sqrt(2), about 0.707.
std::optional<float> cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0.0;
    double norm_a = 0.0;
    double norm_b = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        dot += x * y;
        norm_a += x * x;
        norm_b += y * y;
    }
    // Empty and all-zero vectors end here too, before a division by zero.
    if (!(norm_a > kMinSquaredNorm) || !(norm_b > kMinSquaredNorm)) return std::nullopt;
    // Rounding can push parallel vectors slightly past 1, hence the clamp.
    const double similarity = std::clamp(dot / std::sqrt(norm_a) / std::sqrt(norm_b), -1.0, 1.0);
    return static_cast<float>(similarity);
}

// Needs at least one member; the matcher adds one as soon as it creates a cluster.
float mean_similarity(const AnchorCluster& cluster) {
    return cluster.similarity_sum / static_cast<float>(cluster.members.size());
}

LocationMatchSkip skip(LocationMatchSkipReason reason, std::string message) { return {reason, std::move(message)}; }

}  // namespace

namespace {

// "ffmpeg" and its arguments up to the input, seeking to `timestamp_ms`; a
// transport stream takes the seek plan that reaches the same picture there.
std::vector<std::string> frame_grab_command(const std::filesystem::path& input, std::int64_t timestamp_ms) {
    // With the log level at "error", the stderr text quoted in failure messages is not buried in
    // ffmpeg's progress output.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
    if (is_transport_stream_path(input)) {
        const double seconds = static_cast<double>(std::max<std::int64_t>(timestamp_ms, 0)) / 1000.0;
        auto seek = frame_seek_arguments(input, plan_transport_stream_seek(input, seconds));
        command.insert(command.end(), seek.begin(), seek.end());
    } else {
        // Placed before -i, -ss seeks in the input; after it, ffmpeg would decode and discard
        // everything up to the offset.
        command.insert(command.end(), {"-ss", frame_seek_argument(timestamp_ms), "-i", absolute_text(input)});
    }
    return command;
}

}  // namespace

std::string frame_seek_argument(std::int64_t timestamp_ms) {
    const double seconds = static_cast<double>(std::max<std::int64_t>(timestamp_ms, 0)) / 1000.0;
    char buffer[64];
    // to_chars ignores the locale, so the separator is a point everywhere. It writes no
    // terminating zero, so the string is built from the end pointer.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (error != std::errc()) return std::to_string(seconds);
    return std::string(buffer, end);
}

Result<std::string> extract_jpeg_frame(const std::filesystem::path& input, std::int64_t timestamp_ms,
                                       std::uint32_t max_height) {
    if (max_height == 0) return fail("Frame extraction max height must be greater than zero.");
    auto command = frame_grab_command(input, timestamp_ms);
    // The -2 lets ffmpeg derive the width from the aspect ratio and round it to an even number:
    // 1920x1080 at height 480 becomes 854x480.
    command.insert(command.end(), {"-frames:v", "1", "-vf", "scale=-2:" + std::to_string(max_height), "-f",
                                   "image2pipe", "-vcodec", "mjpeg", "pipe:1"});
    auto run = run_process(command);
    if (!run) return fail("Failed to execute ffmpeg for JPEG frame extraction: " + run.error().message);
    if (!run->success()) {
        return fail("ffmpeg JPEG frame extraction failed for '" + input.string() + "': " +
                    cleaned_stderr(run->stderr_text));
    }
    // ffmpeg can exit successfully without writing a picture, for instance after a seek past the
    // end.
    if (run->stdout_text.empty()) return fail("ffmpeg returned an empty JPEG frame.");
    return std::move(run->stdout_text);
}

Result<std::vector<float>> local_frame_embedding(const std::filesystem::path& input, std::int64_t timestamp_ms,
                                                 std::uint32_t side, bool rgb) {
    if (side == 0) return fail("Frame embedding side length must be greater than zero.");
    const std::string side_text = std::to_string(side);
    auto command = frame_grab_command(input, timestamp_ms);
    command.insert(command.end(), {"-frames:v", "1", "-vf",
                                   "scale=" + side_text + ":" + side_text + ",format=" + (rgb ? "rgb24" : "gray"),
                                   "-f", "rawvideo", "pipe:1"});
    auto run = run_process(command);
    if (!run) return fail("Failed to execute ffmpeg for frame embedding: " + run.error().message);
    if (!run->success()) {
        return fail("ffmpeg frame embedding failed for '" + input.string() + "': " + cleaned_stderr(run->stderr_text));
    }
    // The cast comes before the multiplication so that a large side does not wrap in 32 bits. Side
    // 32 expects 3072 bytes in RGB and 1024 in gray; the exact comparison also catches a run that
    // wrote no frame.
    const std::uint64_t expected = static_cast<std::uint64_t>(side) * side * (rgb ? 3U : 1U);
    const std::string& bytes = run->stdout_text;
    if (bytes.size() != expected) {
        return fail("ffmpeg returned " + std::to_string(bytes.size()) + " bytes for frame embedding, expected " +
                    std::to_string(expected) + ".");
    }
    std::vector<float> embedding;
    embedding.reserve(bytes.size());
    for (const char byte : bytes) {
        // Going through unsigned char matters where char is signed: byte 200 would otherwise
        // become -56 instead of 200 / 255, about 0.784.
        embedding.push_back(static_cast<float>(static_cast<unsigned char>(byte)) / 255.0F);
    }
    return embedding;
}

std::optional<double> local_video_duration_seconds(const std::filesystem::path& input) {
    // These output options leave the bare number on standard output, without section markers or a
    // key.
    auto run = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "default=noprint_wrappers=1:nokey=1", absolute_text(input)});
    // Every failure becomes an absent value without a reason; representative_frame_timestamps
    // accepts that and falls back to offset 0.
    if (!run || !run->success()) return std::nullopt;
    const std::string text(trim(utf8_lossy(run->stdout_text)));
    auto seconds = parse_float_strict(text);
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0.0) return std::nullopt;
    return seconds;
}

// For 60 s and count 5 the margin is 1000 ms and the span 58000 ms, giving 1000, 15500, 30000,
// 44500 and 59000. Very short videos can repeat offsets: 1 ms and count 5 give 0, 0, 1, 1, 1, and
// the matcher treats equal offsets as one frame.
std::vector<std::int64_t> representative_frame_timestamps(std::optional<double> duration_seconds,
                                                          std::uint64_t count) {
    if (count == 0) return {};
    std::int64_t total_ms = 0;
    if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0.0) {
        total_ms = round_to_i64(*duration_seconds * 1000.0);
    }
    // An unknown or sub-millisecond duration yields the single offset 0, whatever count asks for.
    if (total_ms < 1) return {0};
    // Handled apart because the spread below divides by count - 1.
    if (count == 1) return {total_ms / 2};
    const std::int64_t margin = std::min<std::int64_t>(total_ms / 10, 1000);
    const std::int64_t end = std::max(margin, total_ms - margin);
    const std::int64_t span = end - margin;
    std::vector<std::int64_t> offsets;
    offsets.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const double fraction = static_cast<double>(i) / static_cast<double>(count - 1);
        offsets.push_back(margin + round_to_i64(fraction * static_cast<double>(span)));
    }
    return offsets;
}

// Takes degrees. One degree of latitude comes out at about 111.2 km. The squared sine repeats
// every half turn, so longitudes 179.9 and -179.9 count as 0.2 degrees apart.
double haversine_distance_meters(double latitude_a, double longitude_a, double latitude_b, double longitude_b) {
    constexpr double kRadians = std::numbers::pi / 180.0;
    const double phi_a = latitude_a * kRadians;
    const double phi_b = latitude_b * kRadians;
    const double half_dphi = (phi_b - phi_a) / 2.0;
    const double half_dlambda = (longitude_b - longitude_a) * kRadians / 2.0;
    const double h = std::sin(half_dphi) * std::sin(half_dphi) +
                     std::cos(phi_a) * std::cos(phi_b) * std::sin(half_dlambda) * std::sin(half_dlambda);
    return kSphereDiameterMeters * std::asin(std::sqrt(h));
}

LocationMatchOutcome match_location_anchors(const std::string& video_id, const std::string& run_id,
                                            const std::vector<FrameEmbedding>& frames,
                                            const std::vector<LocationAnchor>& anchors,
                                            const LocationMatchConfig& config) {
    if (anchors.empty()) {
        return skip(LocationMatchSkipReason::NoAnchors, "No trusted visual location anchors are available.");
    }
    if (frames.empty()) {
        return skip(LocationMatchSkipReason::EmbeddingUnavailable,
                    "No embedded analysis frame samples are available.");
    }

    // The best counting anchor per frame offset; ordered by offset, so the
    // clustering below visits matches in a repeatable order.
    std::map<std::int64_t, LocationMatchEvidence> best;
    for (const FrameEmbedding& frame : frames) {
        if (frame.embedding.empty()) continue;
        for (const LocationAnchor& anchor : anchors) {
            // The size test is also what makes the indexing in cosine_similarity valid.
            if (!anchor.active || anchor.embedding.size() != frame.embedding.size()) continue;
            const auto similarity = cosine_similarity(frame.embedding, anchor.embedding);
            if (!similarity || *similarity < config.min_similarity) continue;
            auto found = best.find(frame.timestamp_ms);
            // Only a strictly better anchor replaces the stored one, so on a tie the earlier
            // anchor in the input stays.
            if (found != best.end() && !(*similarity > found->second.similarity)) continue;
            best[frame.timestamp_ms] = LocationMatchEvidence{anchor.video_id, frame.timestamp_ms, anchor.id,
                                                             anchor.latitude, anchor.longitude, *similarity};
        }
    }

    if (best.size() < config.min_matches) {
        return skip(LocationMatchSkipReason::InsufficientMatches,
                    "Only " + std::to_string(best.size()) + " visual anchor matches met the threshold; " +
                        std::to_string(config.min_matches) + " required.");
    }

    std::vector<AnchorCluster> clusters;
    for (const auto& [timestamp, evidence] : best) {
        AnchorCluster* joined = nullptr;
        // Joins the first cluster in range, not the nearest, and measures to its running mean.
        // With a 150 m radius, points at 0, 100 and 190 m along a line form one cluster: the third
        // is 140 m from the mean at 50 m, though 190 m from the first point.
        for (AnchorCluster& cluster : clusters) {
            const double count = static_cast<double>(cluster.members.size());
            const double distance = haversine_distance_meters(evidence.latitude, evidence.longitude,
                                                              cluster.latitude_sum / count,
                                                              cluster.longitude_sum / count);
            if (distance <= config.cluster_radius_meters) {
                joined = &cluster;
                break;
            }
        }
        // Growing the vector can move the clusters, so the pointer is used only within this pass
        // and never kept.
        if (joined == nullptr) joined = &clusters.emplace_back();
        joined->members.push_back(evidence);
        joined->latitude_sum += evidence.latitude;
        joined->longitude_sum += evidence.longitude;
        joined->similarity_sum += evidence.similarity;
    }

    // Size decides first and mean similarity second; remaining ties keep the order of creation.
    // strong_order gives floats a total order, as the sort requires.
    std::stable_sort(clusters.begin(), clusters.end(), [](const AnchorCluster& a, const AnchorCluster& b) {
        if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
        return std::strong_order(mean_similarity(a), mean_similarity(b)) > 0;
    });

    // Reachable only when min_matches is 0, and then it protects the call to front().
    if (clusters.empty()) {
        return skip(LocationMatchSkipReason::InsufficientMatches, "No visual anchor clusters were formed.");
    }
    const AnchorCluster& winner = clusters.front();
    // The earlier test counted matches everywhere. Two matches in two distant places pass that one
    // with min_matches 2 but fail here.
    if (winner.members.size() < config.min_matches) {
        return skip(LocationMatchSkipReason::InsufficientMatches, "No location cluster has enough visual evidence.");
    }
    // Several frames may resemble the same anchor, so members are not proof of different anchors.
    std::set<std::int64_t> distinct;
    for (const auto& member : winner.members) distinct.insert(member.anchor_id);
    if (distinct.size() < config.min_distinct_anchors) {
        return skip(LocationMatchSkipReason::InsufficientMatches,
                    "Location cluster has " + std::to_string(distinct.size()) + " distinct anchors; " +
                        std::to_string(config.min_distinct_anchors) + " required.");
    }
    if (clusters.size() >= 2) {
        const AnchorCluster& runner_up = clusters[1];
        // Each member adds a full point and the mean similarity at most one. Two members at 0.90
        // against two at 0.85 lead by 0.05 and are refused with a margin of 0.08; three at 0.85
        // against two at 0.95 lead by 0.90 and pass.
        const float winner_score = mean_similarity(winner) + static_cast<float>(winner.members.size());
        const float runner_score = mean_similarity(runner_up) + static_cast<float>(runner_up.members.size());
        if (winner_score - runner_score < config.ambiguity_margin) {
            return skip(LocationMatchSkipReason::AmbiguousMatches,
                        "Visual matches point to multiple similarly strong locations.");
        }
    }

    const float count = static_cast<float>(winner.members.size());
    LocationMatch match;
    match.video_id = video_id;
    match.run_id = run_id;
    // An anchor matched by several frames weighs in once per frame.
    match.latitude = winner.latitude_sum / static_cast<double>(winner.members.size());
    match.longitude = winner.longitude_sum / static_cast<double>(winner.members.size());
    match.evidence_count = winner.members.size();
    // The share is taken of all frames passed in, including those without an embedding: 4 members
    // with mean 0.9 out of 6 frames give 0.6.
    match.confidence =
        std::clamp(mean_similarity(winner) * (count / static_cast<float>(frames.size())), 0.0F, 1.0F);
    // One id per member in timestamp order, so repeated anchors stay repeated.
    for (const auto& member : winner.members) match.matched_anchor_ids.push_back(member.anchor_id);
    match.evidence = winner.members;
    return match;
}

}  // namespace orvane::processor::location_anchors
