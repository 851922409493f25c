/*
 * Puts two questions to a Gemini image model and turns its JSON replies into typed records. For
 * frame selection, candidate JPEGs are cut from one video and sent with numbered labels, and the
 * scored items that come back are filtered, ranked and mapped to offsets that were really sent.
 * For verification, frames named by the match evidence go out together with the frames of the
 * matched anchors, and the model's verdict is returned as it stands. Each request pairs a response
 * schema with a field table and a parser, so a renamed field has to change in all three.
 */
#include "processor/app/location_anchor_poc.hpp"

#include <algorithm>
#include <compare>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "processor/diagnostics.hpp"
#include "processor/osd_frames.hpp"
#include "processor/providers/gemini.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

using nlohmann::ordered_json;
using persistence::locations::LocationAnchor;

constexpr std::string_view kLocationAnchorPocLog = "processor.location_anchor";
// The same text is the initial value of LocationMatchingSettings::location_model.
// location_analysis_model compares against it to tell an untouched setting from a chosen one, so
// the two must change together.
constexpr std::string_view kDefaultLocationModel = "gemini-3.1-flash-lite";
// Passed to each frame extraction below, so candidate frames and reference frames are requested
// with the same height.
constexpr std::uint32_t kFrameHeight = 320;
constexpr const char* kJpegMimeType = "image/jpeg";

// The position of an entry is the index that read_item receives in its switch, so reordering or
// inserting entries means renumbering the cases. The entries marked true are the ones whose struct
// members are plain values; the rest fill optionals.
constexpr JsonField kItemFields[] = {
    {"image_index", true},
    {"timestamp_ms", true},
    {"quality_score", true},
    {"reason", true},
    {"usable"},
    {"dominant_foreground"},
    {"scene_visibility_score"},
    {"video_signal_quality_score"},
    {"persistent_landmark_score"},
    {"dominant_artifact"},
};
constexpr JsonStructShape kItemShape{"struct LocationAnchorAiFrameSelectionItem", kItemFields, false};
constexpr JsonField kSelectionFields[] = {{"selected", true}};
constexpr JsonStructShape kSelectionShape{"struct LocationAnchorAiFrameSelectionResponse", kSelectionFields, false};
// The order here is the case order of the switch in parse_verifier_response.
constexpr JsonField kVerifierFields[] = {
    {"same_physical_location", true}, {"confidence", true},         {"matched_landmarks", true},
    {"conflicting_evidence", true},   {"reason", true},
};
constexpr JsonStructShape kVerifierShape{"struct LocationAnchorVerifierResponse", kVerifierFields, false};

Result<float> read_f32(JsonReader& reader) {
    auto value = reader.read_f64();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return static_cast<float>(*value);
}

// Keeps three outcomes apart: a read error, a null that gives an empty optional, and a number. The
// outer dereference opens the Result and the inner one the optional.
Result<std::optional<float>> read_optional_f32(JsonReader& reader) {
    auto value = reader.read_optional_f64();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    if (!*value) return std::optional<float>();
    return std::optional<float>(static_cast<float>(**value));
}

// Null has to be tried first, since read_bool is only asked once the value is known to be
// something else. The empty optional matters later: frame selection treats it differently from an
// explicit false or true.
Result<std::optional<bool>> read_optional_bool(JsonReader& reader) {
    auto null = reader.consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<bool>();
    auto value = reader.read_bool();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<bool>(*value);
}

// Each case number is a position in kItemFields, and the default branch takes the last one,
// dominant_artifact. A failed read discards the half-filled item and passes the error on.
Result<LocationAnchorAiFrameSelectionItem> read_item(JsonReader& reader) {
    LocationAnchorAiFrameSelectionItem item;
    Status status = json_read_struct(reader, kItemShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(item.image_index, reader.read_u64());
        case 1: return json_assign(item.timestamp_ms, reader.read_i64());
        case 2: return json_assign(item.quality_score, read_f32(reader));
        case 3: return json_assign(item.reason, reader.read_string());
        case 4: return json_assign(item.usable, read_optional_bool(reader));
        case 5: return json_assign(item.dominant_foreground, read_optional_bool(reader));
        case 6: return json_assign(item.scene_visibility_score, read_optional_f32(reader));
        case 7: return json_assign(item.video_signal_quality_score, read_optional_f32(reader));
        case 8: return json_assign(item.persistent_landmark_score, read_optional_f32(reader));
        default: return json_assign(item.dominant_artifact, reader.read_optional_string());
        }
    });
    if (!status) return tl::unexpected<std::string>(std::move(status.error()));
    return item;
}

// Starts every schema node with its type. The ordered JSON type keeps insertion order, so the type
// stays the node's first key.
ordered_json typed(const char* type) {
    ordered_json schema = ordered_json::object();
    schema["type"] = type;
    return schema;
}

ordered_json string_array() {
    ordered_json schema = typed("ARRAY");
    schema["items"] = typed("STRING");
    return schema;
}

// The buffer is large enough for any finite float: the largest has 39 digits before the point,
// which with sign, point, two decimals and terminator makes 44 characters.
std::string two_decimals(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
    return buffer;
}

// Used for log text only. The acceptance limits are tested on the scores as the model gave them.
float clamp_unit(float value) { return std::clamp(value, 0.0F, 1.0F); }

// Shared last step of both requests: cut the JSON object out of the model's text, parse it with
// the given function, and on failure return a message that names the request and carries the raw
// reply.
template <class Response>
Result<Response> read_reply(const std::string& reply, std::string_view what,
                            Result<Response> (*parse)(std::string_view)) {
    const auto json_text = extract_anchor_json_text(reply);
    // When no object can be cut out, the trimmed reply still goes to the parser, so that its error
    // explains what was wrong with the text.
    const std::string to_parse = json_text ? *json_text : std::string(trim(reply));
    auto parsed = parse(to_parse);
    if (!parsed) {
        return fail("Failed parsing location anchor " + std::string(what) + " JSON: " + parsed.error() +
                    ". Raw: " + reply);
    }
    return parsed;
}

// Wraps a finished schema as an immutable shared object. Both callers hold the result in a
// function-local static, so each schema is built on the first request and reused afterwards.
providers::gemini::GeminiResponseSchema shared_schema(ordered_json schema) {
    return std::make_shared<const ordered_json>(std::move(schema));
}

}  // namespace

Result<LocationAnchorAiFrameSelectionResponse> parse_frame_selection_response(std::string_view text) {
    return json_read_document(text, [](JsonReader& reader) -> Result<LocationAnchorAiFrameSelectionResponse> {
        LocationAnchorAiFrameSelectionResponse response;
        // The shape has a single field, so the index is ignored and the callback reads the list
        // directly.
        Status status = json_read_struct(reader, kSelectionShape, [&](std::size_t) -> Status {
            return json_assign(response.selected, json_read_list<LocationAnchorAiFrameSelectionItem>(
                                                      reader, [&] { return read_item(reader); }));
        });
        if (!status) return tl::unexpected<std::string>(std::move(status.error()));
        return response;
    });
}

Result<LocationAnchorVerifierResponse> parse_verifier_response(std::string_view text) {
    return json_read_document(text, [](JsonReader& reader) -> Result<LocationAnchorVerifierResponse> {
        LocationAnchorVerifierResponse response;
        // The case numbers follow kVerifierFields. If any field fails to read, the error replaces
        // the whole response, so callers don't see a partly filled verdict.
        Status status = json_read_struct(reader, kVerifierShape, [&](std::size_t index) -> Status {
            switch (index) {
            case 0: return json_assign(response.same_physical_location, reader.read_bool());
            case 1: return json_assign(response.confidence, read_f32(reader));
            case 2: return json_assign(response.matched_landmarks, json_read_string_list(reader));
            case 3: return json_assign(response.conflicting_evidence, json_read_string_list(reader));
            default: return json_assign(response.reason, reader.read_string());
            }
        });
        if (!status) return tl::unexpected<std::string>(std::move(status.error()));
        return response;
    });
}

// Surrounding blanks in the setting are ignored, and a blank setting counts as unset. With
// provider "gemini", an unset or default setting gives args.model; with another provider, the same
// two cases give the default lite model. Any other name is returned trimmed, whatever the
// provider.
std::string location_analysis_model(const LocationMatchingArgs& args) {
    const std::string_view trimmed = trim(args.location_model);
    if (!trimmed.empty()) {
        if (args.provider != "gemini" || trimmed != kDefaultLocationModel) return std::string(trimmed);
        return args.model;
    }
    return args.provider == "gemini" ? args.model : std::string(kDefaultLocationModel);
}

// Asks for all ten item fields as required, although the item record keeps the last six as
// optionals. The selection code therefore has a fallback for each of those six when the reply
// leaves one null.
nlohmann::ordered_json frame_selection_response_schema() {
    // The words match the list in frame_selection_prompt. Only "none" lets a frame through the
    // selection, so it must stay among the choices.
    ordered_json artifact = typed("STRING");
    artifact["enum"] = ordered_json::array({"none", "static", "video_loss", "compression_blocks", "osd", "person",
                                            "foreground_object", "blur", "sky", "ground", "black", "corrupted"});
    ordered_json properties = ordered_json::object();
    properties["image_index"] = typed("INTEGER");
    properties["timestamp_ms"] = typed("INTEGER");
    properties["quality_score"] = typed("NUMBER");
    properties["reason"] = typed("STRING");
    properties["usable"] = typed("BOOLEAN");
    properties["dominant_foreground"] = typed("BOOLEAN");
    properties["scene_visibility_score"] = typed("NUMBER");
    properties["video_signal_quality_score"] = typed("NUMBER");
    properties["persistent_landmark_score"] = typed("NUMBER");
    properties["dominant_artifact"] = std::move(artifact);
    ordered_json item = typed("OBJECT");
    item["required"] = ordered_json::array({"image_index", "timestamp_ms", "quality_score", "reason", "usable",
                                            "dominant_foreground", "scene_visibility_score",
                                            "video_signal_quality_score", "persistent_landmark_score",
                                            "dominant_artifact"});
    item["properties"] = std::move(properties);
    ordered_json selected = typed("ARRAY");
    selected["items"] = std::move(item);
    ordered_json schema = typed("OBJECT");
    schema["required"] = ordered_json::array({"selected"});
    // The first subscript creates the properties object, since indexing a missing key yields a
    // null that the second subscript turns into an object.
    schema["properties"]["selected"] = std::move(selected);
    return schema;
}

// The property names must equal those in kVerifierFields, because the reply built from this schema
// is read back through that table.
nlohmann::ordered_json verifier_response_schema() {
    ordered_json schema = typed("OBJECT");
    schema["required"] =
        ordered_json::array({"same_physical_location", "confidence", "reason", "matched_landmarks",
                             "conflicting_evidence"});
    ordered_json properties = ordered_json::object();
    properties["same_physical_location"] = typed("BOOLEAN");
    properties["confidence"] = typed("NUMBER");
    properties["reason"] = typed("STRING");
    properties["matched_landmarks"] = string_array();
    properties["conflicting_evidence"] = string_array();
    schema["properties"] = std::move(properties);
    return schema;
}

std::optional<std::string> extract_anchor_json_text(std::string_view reply) {
    return extract_json_object_text(reply);
}

// The score limits written into this text, 0.75, 0.75 and 0.60, are the ones
// select_anchor_frames_with_ai enforces on the reply. Changing one side alone would make the model
// offer frames that are then rejected, or hold back frames that would pass.
std::string frame_selection_prompt(std::uint64_t quota, std::string_view labels) {
    const std::string count = std::to_string(quota);
    // Adjacent string literals join into one element, and only a comma starts a new prompt line. A
    // dropped comma would silently merge two instructions.
    const std::vector<std::string> lines = {
        "You are choosing frames from an FPV drone video to serve as visual anchors for recognizing its location "
        "later.",
        "Goal: choose up to " + count +
            " frames that would help recognize the same physical location in another video.",
        "Prefer clear, stable, medium or wide views with persistent location context such as roads, buildings, "
        "tree lines, fields, court markings, fences, patios, room layout, doors and windows, balconies, "
        "distinctive structures, horizon and terrain layout.",
        "Reject covered lenses, black or near-black frames, static or corrupted frames, take-off or landing "
        "close-ups, heavy motion blur, sky-only or ground-only frames, OSD-only views and frames with little "
        "persistent location information.",
        "Reject any analog or digital video-loss frame (colored or rainbow static, snow, breakup, heavy compression "
        "blocks, frozen or corrupted image, low signal, noise dominating the scene); such patterns are not location "
        "identity.",
        "Reject frames dominated or blocked by a person, pilot, hand, drone body, close-up furniture, wall or "
        "floor, or any close foreground object, however sharp it is.",
        "Score every returned item with: video_signal_quality_score, scene_visibility_score, "
        "persistent_landmark_score, each 0.0 to 1.0. Use dominant_artifact='none' only when there is no important "
        "artifact; otherwise use one of: static, video_loss, compression_blocks, osd, person, foreground_object, "
        "blur, sky, ground, black, corrupted.",
        "Only usable anchors should have video_signal_quality_score >= 0.75, scene_visibility_score >= 0.75, "
        "persistent_landmark_score >= 0.60, dominant_artifact='none', and no dominant foreground obstruction.",
        "Return fewer than " + count + " frames if fewer are truly useful. Do not fill the quota with weak frames.",
        "The images are provided in this order with timestamps: " + std::string(labels) + ".",
        "Return only JSON with selected frames from the provided images. Use 1-based image_index values. Include "
        "rejected examples only when they help explain why no better frame was selected, and set usable=false "
        "with the rejection reason.",
    };
    std::string prompt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline goes between lines only, so the prompt has neither a leading nor a trailing
        // one.
        if (i > 0) prompt.push_back('\n');
        prompt += lines[i];
    }
    return prompt;
}

// Finding no usable frame is a success with an empty list. Errors are kept for the cases where no
// frame could be extracted, the request failed or the reply could not be parsed.
Result<std::vector<std::int64_t>> select_anchor_frames_with_ai(const std::filesystem::path& input,
                                                               std::optional<double> duration_seconds,
                                                               std::uint64_t candidate_count, std::uint64_t quota,
                                                               const std::string& model,
                                                               std::uint64_t timeout_secs,
                                                               const StopCheck& stop_check) {
    // These two lists run in parallel: entry i of both belongs to the image the model knows as
    // number i + 1. They must grow together.
    std::vector<std::int64_t> kept_offsets;
    std::vector<std::string> kept_frames;
    for (const std::int64_t offset :
         location_anchors::representative_frame_timestamps(duration_seconds, candidate_count)) {
        auto frame = location_anchors::extract_jpeg_frame(input, offset, kFrameHeight);
        // One unreadable frame is only warned about, and numbering closes the gap. If 500, 1500
        // and 2500 are tried and 1500 fails, the labels read "1: 500ms, 2: 2500ms", and image 2
        // means 2500.
        if (!frame) {
            std::cerr << "[WARN] AI candidate frame " << offset << " skipped: " << frame.error() << "\n";
            continue;
        }
        kept_offsets.push_back(offset);
        kept_frames.push_back(std::move(*frame));
    }
    if (kept_frames.empty()) return fail("No candidate JPEG frames could be extracted.");

    std::string labels;
    for (std::size_t i = 0; i < kept_offsets.size(); ++i) {
        if (i > 0) labels += ", ";
        labels += std::to_string(i + 1) + ": " + std::to_string(kept_offsets[i]) + "ms";
    }
    static const auto schema = shared_schema(frame_selection_response_schema());
    auto reply = providers::gemini::analyze_images(model, frame_selection_prompt(quota, labels), timeout_secs, schema,
                                                   kJpegMimeType, kept_frames, {}, stop_check);
    if (!reply) return fail(reply.error());
    auto response = read_reply<LocationAnchorAiFrameSelectionResponse>(*reply, "frame selection",
                                                                       &parse_frame_selection_response);
    if (!response) return fail(response.error());

    std::vector<LocationAnchorAiFrameSelectionItem> items = std::move(response->selected);
    // Best quality first, then the lower image number, then reply order. std::strong_order gives a
    // total order even over NaN scores, which a plain comparison would not, and the sort needs a
    // consistent ordering.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        const auto order = std::strong_order(a.quality_score, b.quality_score);
        if (order != 0) return order > 0;
        return a.image_index < b.image_index;
    });

    std::vector<std::int64_t> chosen;
    for (const auto& item : items) {
        // Checked before each item, so a quota of 0 selects nothing. Rejected and duplicate items
        // do not use up the quota.
        if (chosen.size() >= quota) break;
        // Image numbers start at 1. This drops numbers that match no sent image and also keeps the
        // image_index - 1 lookup below within kept_offsets, where a 0 would wrap around.
        if (item.image_index == 0 || item.image_index > kept_offsets.size()) continue;
        // A score the model left out is replaced by the overall quality. With quality 0.8 and no
        // detail scores the frame passes the three limits; with 0.7 it fails on scene and signal.
        const float scene = item.scene_visibility_score.value_or(item.quality_score);
        const float signal = item.video_signal_quality_score.value_or(item.quality_score);
        const float landmark = item.persistent_landmark_score.value_or(item.quality_score);
        // Case is folded, and both a missing and an empty artifact count as "none".
        std::string artifact = to_ascii_lower(item.dominant_artifact.value_or("none"));
        if (artifact.empty()) artifact = "none";
        // Only an explicit usable=false or dominant_foreground=true rejects a frame; an empty
        // optional compares unequal to both and lets it pass. The limits are inclusive, so a scene
        // score of exactly 0.75 is accepted.
        const bool usable = item.usable != std::optional<bool>(false) &&
                            item.dominant_foreground != std::optional<bool>(true) && artifact == "none" &&
                            scene >= 0.75F && signal >= 0.75F && landmark >= 0.6F;
        if (!usable) {
            // Logs the timestamp as the model reported it, since no offset has been resolved for a
            // rejected item.
            append_runtime_log_line(
                kLocationAnchorPocLog, "ai_frame=rejected index=" + std::to_string(item.image_index) +
                                  " timestamp_ms=" + std::to_string(item.timestamp_ms) +
                                  " score=" + two_decimals(clamp_unit(item.quality_score)) +
                                  " signal=" + two_decimals(clamp_unit(signal)) +
                                  " scene=" + two_decimals(clamp_unit(scene)) +
                                  " landmark=" + two_decimals(clamp_unit(landmark)) + " artifact=" + artifact +
                                  " reason=" + item.reason);
            continue;
        }
        // The model's timestamp is used only if it is exactly one of the offsets sent; otherwise
        // the image number decides. With 500 and 2500 sent, image 2 at 2480 resolves to 2500. This
        // way only offsets that yielded a frame are returned.
        const bool offset_sent =
            std::find(kept_offsets.begin(), kept_offsets.end(), item.timestamp_ms) != kept_offsets.end();
        const std::int64_t offset = offset_sent ? item.timestamp_ms : kept_offsets[item.image_index - 1];
        // Two items can resolve to the same offset. The first one, which ranked higher, stands.
        if (std::find(chosen.begin(), chosen.end(), offset) != chosen.end()) continue;
        // The three detail scores have passed their lower limits here and need only an upper bound
        // for display. The overall quality has had no such test and is clamped on both sides.
        append_runtime_log_line(kLocationAnchorPocLog,
                                "ai_frame=selected index=" + std::to_string(item.image_index) +
                                    " timestamp_ms=" + std::to_string(offset) +
                                    " score=" + two_decimals(clamp_unit(item.quality_score)) +
                                    " signal=" + two_decimals(std::min(signal, 1.0F)) +
                                    " scene=" + two_decimals(std::min(scene, 1.0F)) +
                                    " landmark=" + two_decimals(std::min(landmark, 1.0F)) + " reason=" + item.reason);
        chosen.push_back(offset);
    }
    // Offsets were added in order of quality, so they are put back into time order here.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Sends each distinct candidate frame once, then each distinct matched anchor once. Evidence
// pairing 1000 ms with anchors 7 and 9, and 2000 ms with anchor 7, gives four images: two
// candidates, then anchors 7 and 9. Unlike frame selection, a frame that cannot be extracted fails
// the whole check.
Result<LocationAnchorVerifierResponse> verify_location_match(
    const persistence::DatabaseLocation& database, const LocationMatchingArgs& args,
    const std::filesystem::path& input, const std::vector<location_anchors::LocationMatchEvidence>& evidence,
    const std::vector<LocationAnchor>& anchors) {
    auto sources = persistence::locations::load_location_anchor_source_videos(database);
    if (!sources) return fail(sources.error());
    std::map<std::string, std::string> source_paths;
    for (const auto& source : *sources) {
        // Sources without a path are left out here, which becomes an error only if a matched
        // anchor needs that video. For a repeated video id the first path stays.
        if (source.input_path) source_paths.emplace(source.video_id, *source.input_path);
    }

    std::vector<std::string> images;
    std::vector<std::string> labels;
    std::set<std::int64_t> seen_offsets;
    for (const auto& entry : evidence) {
        // Several evidence entries may name the same moment; insert reports false for a repeat, so
        // the frame is extracted and sent only once.
        if (!seen_offsets.insert(entry.timestamp_ms).second) continue;
        auto frame = location_anchors::extract_jpeg_frame(input, entry.timestamp_ms, kFrameHeight);
        if (!frame) return fail(frame.error());
        images.push_back(std::move(*frame));
        // The size is read after the push, which makes the label number equal to the image's
        // 1-based place in the request. The reference labels below continue the same count.
        labels.push_back("image " + std::to_string(images.size()) + ": candidate frame at " +
                         std::to_string(entry.timestamp_ms) + "ms");
    }
    std::set<std::int64_t> seen_anchors;
    for (const auto& entry : evidence) {
        if (!seen_anchors.insert(entry.anchor_id).second) continue;
        const auto anchor = std::find_if(anchors.begin(), anchors.end(),
                                         [&](const LocationAnchor& a) { return a.id == entry.anchor_id; });
        // Evidence for an anchor that is not in the given list is skipped, whereas a known anchor
        // without a source path is an error.
        if (anchor == anchors.end()) continue;
        const auto path = source_paths.find(anchor->video_id);
        if (path == source_paths.end()) {
            return fail("No source video path found for matched anchor video '" + anchor->video_id + "'.");
        }
        auto frame = location_anchors::extract_jpeg_frame(path->second, anchor->timestamp_ms, kFrameHeight);
        if (!frame) return fail(frame.error());
        images.push_back(std::move(*frame));
        labels.push_back("image " + std::to_string(images.size()) + ": reference anchor " +
                         std::to_string(anchor->id) + " at " + std::to_string(anchor->timestamp_ms) + "ms");
    }
    // Reached only with empty evidence, because the first entry either adds an image or returns an
    // error.
    if (images.empty()) return fail("No verifier frames were available.");

    // Ends with "Image order:" so that the labels appended below read as its list, in the order of
    // the images vector.
    std::string prompt =
        "Decide whether the candidate FPV/drone frames and the matched reference anchor frames show the same exact "
        "physical location.\n"
        "Use semantic visual evidence only: persistent landmarks, room layout, buildings, fields, tree lines, paths, "
        "fences, patios, court or terrain layout, balconies, roads and distinctive structures.\n"
        "Ignore superficial brightness, the broad scene category, camera angle, OSD, static or noise, motion "
        "artifacts, people, hands, the drone body and temporary objects.\n"
        "Answer true only if the images plausibly show the same real place, not merely both indoors, outdoors, "
        "fields or residential.\n"
        "When the evidence is only the same scene type or a generic similarity, return false or uncertain with low "
        "confidence.\n"
        "\n"
        "Image order:";
    for (const auto& label : labels) prompt += "\n" + label;

    static const auto schema = shared_schema(verifier_response_schema());
    // The model is worked out from args here, while select_anchor_frames_with_ai takes its model
    // from the caller.
    auto reply = providers::gemini::analyze_images(location_analysis_model(args), prompt, args.timeout_secs, schema,
                                                   kJpegMimeType, images, {}, args.stop_check);
    if (!reply) return fail(reply.error());
    // args.location_min_verifier_confidence is not applied here; the confidence is handed back for
    // the caller to judge.
    return read_reply<LocationAnchorVerifierResponse>(*reply, "verifier", &parse_verifier_response);
}

}  // namespace orvane::processor::app
