/*
 * Reanalyses a stored run and records the request as a correction row that ends as succeeded or
 * failed. The entry point checks the provider and the file, merges the user's notes into the
 * prompt map and gathers everything in a ReanalysisContext for one of two depths. The shallow
 * depth reworks the stored record and asks Gemini for a keyframe from its text, while the deep one
 * sends the video through process_single_input again. Both create the row before the work starts,
 * store a new run that points back to the source run, and settle the row with the result.
 */
#include "processor/app/reanalysis.hpp"

#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "processor/analytics/retaxonomy.hpp"
#include "processor/app/env_files.hpp"
#include "processor/app/process_input.hpp"
#include "processor/app/scan_inputs.hpp"
#include "processor/persistence/corrections.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/run_lookups.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/providers/gemini.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

namespace fs = std::filesystem;

// Seconds allowed for the keyframe request, which carries text only; the calls of a deep rerun get
// 600.
constexpr std::uint64_t kKeyframeTimeoutSecs = 120;

// The field name here must stay the same as in the response schema and the lookup in
// choose_shallow_keyframe; otherwise the answer is read as no choice.
constexpr std::string_view kKeyframeInstructions =
    "Choose one representative keyframe timestamp for this FPV video using only the provided extracted "
    "transcript, timeline, and event list.\n"
    "Return JSON only with one field: {\"keyframe_timestamp\":\"MM:SS or HH:MM:SS or null\"}.\n"
    "Rules:\n"
    "- Pick a moment that represents the whole recording, not the opening slate or a corrupted frame.\n"
    "- Prefer moments with clear scene content, a visible subject and stable visual context.\n"
    "- Avoid static screens, idle moments around take-off and landing, and heavy breakup unless the whole "
    "video is mostly breakup.\n"
    "- Answer null only when the transcript is too weak to support any representative frame.\n";

// The view points into `token`, so it may be used only while that string lives.
std::optional<std::string_view> token_view(const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    return std::string_view(*token);
}

// Reporting progress is optional; calling an empty std::function would throw.
void send_stage(const ProgressStageCallback& on_stage, std::uint8_t stage) {
    if (on_stage) on_stage(stage);
}

//! What both depths share once the checks have passed.
struct ReanalysisContext {
    // The reference members point at the arguments of the entry point, so a context must not
    // outlive that call. Provider, artifact root and prompt map are owned, because they are worked
    // out there.
    const ReanalysisRequest& request;
    std::string provider;
    const std::string& database;
    const std::optional<std::string>& auth_token;
    fs::path artifact_root;
    prompts::PromptMap prompt_map;
    const ProgressStageCallback& on_stage;
    const StopCheck& stop_check;

    [[nodiscard]] persistence::PersistOptions persist_options() const {
        persistence::PersistOptions options;
        options.artifact_root = artifact_root;
        options.database_url = database;
        options.auth_token = auth_token;
        // Names the video under reanalysis, so the video id is given and not left open.
        options.video_id = request.video_id;
        options.enabled = true;
        return options;
    }

    // Writes down the request before any work is done. The id it returns is what `failed` and
    // `succeeded` need to settle the row later.
    [[nodiscard]] Result<std::string> create_correction() const {
        persistence::AnalysisCorrectionRequest row;
        row.video_id = request.video_id;
        row.original_run_id = request.run_id;
        // A sampling rate or height that was not requested stays unset in the row, so it can be
        // told from an explicit value.
        if (request.downsample_fps) row.requested_downsample_fps = static_cast<double>(*request.downsample_fps);
        if (request.downscale_height) row.requested_downscale_height = *request.downscale_height;
        row.wrong_notes = request.wrong_notes;
        row.expected_notes = request.expected_notes;
        row.rules_hints = request.rules_hints;
        // Taken from the merged map, so the profile holds the guidance of this request as well as
        // the stored prompts.
        row.prompt_profile_json = prompt_profile_json(prompt_map);
        return persistence::create_analysis_correction(database, token_view(auth_token), row);
    }

    //! Marks the row failed (its own failure is ignored) and returns `message`.
    [[nodiscard]] tl::unexpected<std::string> failed(const std::string& correction_id, std::string message) const {
        (void)persistence::mark_analysis_correction_failed(database, token_view(auth_token), correction_id, message);
        return tl::unexpected(std::move(message));
    }

    //! Marks the row succeeded with `run_id`; a failure to do so marks it failed.
    [[nodiscard]] Result<ReanalysisOutcome> succeeded(const std::string& correction_id, const std::string& run_id) const {
        // At this point the new run is already stored. If the row cannot be marked, the caller
        // gets an error although the run exists.
        auto marked =
            persistence::mark_analysis_correction_success(database, token_view(auth_token), correction_id, run_id);
        if (!marked) return failed(correction_id, marked.error());
        return ReanalysisOutcome{request.video_id, run_id, correction_id};
    }
};

// A model of spaces only counts as none: "  " gives the default, " x " gives "x".
std::string keyframe_model(const std::optional<std::string>& model) {
    if (model) {
        auto trimmed = trim(*model);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return kDefaultReanalysisGeminiModel;
}

// Works from the stored artifact instead of a new video analysis and returns the id of the new
// run. It does not touch the correction row: errors go back to run_shallow, which settles it in
// one place.
Result<std::string> shallow_steps(const ReanalysisContext& context) {
    const auto& request = context.request;
    send_stage(context.on_stage, 0);
    auto payload = persistence::load_artifact_payload_for_run(context.database, token_view(context.auth_token),
                                                              request.video_id, request.run_id);
    if (!payload) return tl::unexpected(payload.error());
    auto record = deserialize_record(*payload);
    if (!record) return fail("Failed parsing artifact JSON for shallow reanalysis: " + record.error());

    auto guidance = prompts::build_reanalysis_guidance_block(request.wrong_notes, request.expected_notes,
                                                             request.rules_hints);
    // The stages come in the order 0, 5, 2, 4, so a progress display must not expect rising
    // numbers.
    send_stage(context.on_stage, 5);
    // Runs before the keyframe choice, whose prompt lists the events and tags of the record as
    // they stand after this step.
    analytics::retaxonomize_record_from_timeline(*record, guidance);
    send_stage(context.on_stage, 2);

    auto keyframe = choose_shallow_keyframe(*record, keyframe_model(request.model), context.stop_check);
    if (!keyframe) return tl::unexpected(keyframe.error());
    // The request may have returned normally although a stop came in meanwhile; this check keeps
    // such a run from being stored.
    if (stop_requested(context.stop_check)) return fail(kFileStopMessage);
    // When the model made no choice, the empty value replaces the timestamp of the source run.
    record->keyframe_timestamp = std::move(*keyframe);
    repair_record_text(*record);
    // Mode and source run must be set before serialization, because the JSON text and the record
    // are handed to storage together and have to agree.
    record->analysis_mode = "shallow_reanalysis";
    record->source_run_id = request.run_id;

    auto json = serialize_record(*record, OutputFormat::Json);
    if (!json) return fail("Failed serializing shallow reanalysis record: " + json.error());

    send_stage(context.on_stage, 4);
    auto stored = persistence::persist_record(request.input_path, OutputFormat::Json, *record, *json,
                                              context.persist_options());
    if (!stored) return tl::unexpected(stored.error());
    // An empty outcome means nothing was stored. That is an error here, since the correction row
    // needs a run id.
    if (!*stored) return fail("Shallow reanalysis did not persist a record.");
    return (*stored)->run_id;
}

Result<ReanalysisOutcome> run_shallow(const ReanalysisContext& context) {
    // Without a row the reanalysis does not start, so no new run can exist that lacks its
    // correction.
    auto correction_id = context.create_correction();
    if (!correction_id) return tl::unexpected(correction_id.error());
    auto run_id = shallow_steps(context);
    // Each failure of the steps, a stop included, passes through here and leaves the row marked
    // failed with the same message the caller receives.
    if (!run_id) return context.failed(*correction_id, run_id.error());
    return context.succeeded(*correction_id, *run_id);
}

// The new run is the one the rerun stored, never whichever run is newest: a
// scan or another reanalysis of the video may store one in between.
Result<ReanalysisOutcome> run_deep(const ReanalysisContext& context) {
    const auto& request = context.request;
    const ProcessArgs args = deep_reanalysis_process_args(context.provider, request);
    auto correction_id = context.create_correction();
    if (!correction_id) return tl::unexpected(correction_id.error());

    const auto osd_guidelines = prompts::load_osd_guidelines(request.rules_hints);
    RunProvenance provenance;
    // Any mode other than "initial" also keeps process_single_input from storing a pending
    // analysis in place of a new one.
    provenance.analysis_mode = "deep_reanalysis";
    provenance.source_run_id = request.run_id;
    // Runs without console output and without rate limit or size callbacks. The merged map is
    // passed by address, because a null would make the callee load one without the guidance.
    auto processed = process_single_input(request.input_path, args, request.downsample_fps, request.downscale_height,
                                          osd_guidelines, context.persist_options(), true, false, {}, {},
                                          context.stop_check, context.on_stage, &context.prompt_map,
                                          std::move(provenance));
    // Only the message is kept. The error kind is dropped, so a stopped rerun marks the row failed
    // with the stop message.
    if (!processed) return context.failed(*correction_id, processed.error().message);
    // The arguments ask for JSON, and a run without a record is what text output would give.
    if (!processed->record) {
        return context.failed(*correction_id, "Reanalysis expected JSON output record but provider produced no record.");
    }
    // Storage can end without error and without a run; there is then no id to mark the row with.
    if (!processed->stored) return context.failed(*correction_id, "Reanalysis succeeded but no run_id was found for video.");
    return context.succeeded(*correction_id, processed->stored->run_id);
}

}  // namespace

void merge_reanalysis_guidance(prompts::PromptMap& map, const std::optional<std::string>& wrong_notes,
                               const std::optional<std::string>& expected_notes,
                               const std::optional<std::string>& rules_hints) {
    // The three notes are joined into one block. When that gives nothing, the map stays as it was.
    auto block = prompts::build_reanalysis_guidance_block(wrong_notes, expected_notes, rules_hints);
    if (!block) return;
    std::string current;
    if (auto found = map.find(std::string(prompts::kUserRulesSlot)); found != map.end()) {
        current = std::string(trim(found->second));
    }
    // With "A" in the slot and block "B" the slot becomes "A", a blank line, then "B". A missing
    // or blank slot gets the block alone, with no leading blank lines.
    map[std::string(prompts::kUserRulesSlot)] = current.empty() ? *block : current + "\n\n" + *block;
}

std::optional<std::string> prompt_profile_json(const prompts::PromptMap& map) {
    // std::map gives the members one stable order.
    const std::map<std::string, std::string> sorted(map.begin(), map.end());
    try {
        // dump throws on text that is not valid UTF-8. The profile is then absent and the
        // correction row is created without it.
        return nlohmann::json(sorted).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Builds the whole request text from the record, so the model chooses from words and sees no
// frames. An empty timeline or event list is shown as "(none)", while an empty transcript leaves
// out its heading too.
std::string build_shallow_keyframe_prompt(const AnalyticsRecord& record) {
    std::string prompt(kKeyframeInstructions);
    prompt += "\nVideo summary:\n";
    prompt += trim(record.video_summary);
    prompt += "\n\nTimeline text:\n";
    const auto timeline = trim(record.timeline_text);
    prompt += timeline.empty() ? std::string_view("(none)") : timeline;
    prompt += "\n\nEvents:\n";
    for (const auto& event : record.events) {
        prompt += "- ";
        // Both branches are string views because a conditional needs one common type; the
        // timestamp is thus appended without a copy.
        prompt += event.timestamp ? std::string_view(*event.timestamp) : std::string_view("unknown");
        prompt += ": ";
        prompt += trim(event.description);
        // An event at 01:20 with the description "Gap" and the tags a and b gives the line "-
        // 01:20: Gap [tags: a, b]".
        if (!event.tags.empty()) prompt += " [tags: " + join(event.tags, ", ") + "]";
        prompt += "\n";
    }
    if (record.events.empty()) prompt += "(none)\n";
    if (record.raw_extraction_text) {
        const auto transcript = trim(*record.raw_extraction_text);
        if (!transcript.empty()) {
            prompt += "\nExtracted transcript:\n";
            prompt += transcript;
            prompt += "\n";
        }
    }
    return prompt;
}

// Three outcomes: an error when the request fails or the reply is not JSON, an empty value when
// the model chose nothing usable, and otherwise the trimmed timestamp text.
Result<std::optional<std::string>> choose_shallow_keyframe(const AnalyticsRecord& record, const std::string& model,
                                                           const StopCheck& stop_check) {
    static constexpr std::pair<const char*, const char*> kFields[] = {{"keyframe_timestamp", "STRING"}};
    providers::gemini::GeminiTextRequest text_request;
    text_request.model = model;
    text_request.prompt = build_shallow_keyframe_prompt(record);
    text_request.timeout_secs = kKeyframeTimeoutSecs;
    text_request.stop_check = stop_check;
    // The schema allows null for the field, so the model can decline to choose without breaking
    // the format.
    text_request.response_schema =
        std::make_shared<const nlohmann::ordered_json>(providers::gemini::build_nullable_fields_schema(kFields));
    auto reply = providers::gemini::analyze_text(text_request);
    if (!reply) return tl::unexpected(reply.error());

    nlohmann::json value;
    try {
        value = nlohmann::json::parse(*reply);
    } catch (const nlohmann::json::exception& error) {
        return fail(std::string("Failed parsing shallow keyframe response JSON: ") + error.what());
    }
    // Valid JSON of another shape, such as [] or an object without the field, counts as no choice
    // and does not fail the reanalysis.
    if (!value.is_object()) return std::optional<std::string>();
    auto member = value.find("keyframe_timestamp");
    if (member == value.end() || !member->is_string()) return std::optional<std::string>();
    const auto text = trim(member->get_ref<const std::string&>());
    // The instructions show null inside the quotes, so a model may send it as a string;
    // {"keyframe_timestamp":"null"} is read like a real null.
    if (text.empty() || text == "null") return std::optional<std::string>();
    return std::optional<std::string>(std::string(text));
}

ProcessArgs deep_reanalysis_process_args(const std::string& provider, const ReanalysisRequest& request) {
    std::string model;
    if (request.model) model = std::string(trim(*request.model));
    // Covers both a missing model and one that was blank before trimming. TwelveLabs needs its own
    // default, since it cannot run a Gemini model.
    if (model.empty()) model = provider == "twelvelabs" ? "pegasus1.5" : kDefaultReanalysisGeminiModel;

    ProcessArgs args;
    args.provider = provider;
    args.model = model;
    // Left empty so that the event prompt comes from the merged map; an explicit prompt would take
    // the place of that slot.
    args.prompt = std::nullopt;
    args.timeout_secs = 600;
    // Serves the notices only; the rate for sampling goes to process_single_input as a separate
    // argument and may be absent.
    args.downsample_fps = request.downsample_fps.value_or(10.0f);
    args.output_format = OutputFormat::Json;
    args.osd_specific_prompt = false;
    args.sidecar_osd = false;
    args.evaluate_only = false;
    args.debug = false;
    args.location_matching = request.location_matching;
    args.location_mode = 2;
    // Mode 2 is what the location step requires. With 0 it records the run as skipped.
    args.location_embedding_mode = request.location_matching ? 2 : 0;
    // With another provider, the analysis model's name is not a Gemini one, so the location step
    // gets the default Gemini model.
    args.location_model = provider == "gemini" ? model : kDefaultReanalysisGeminiModel;
    args.location_embedding_model = "gemini-embedding-2";
    args.location_embedding_side = 16;
    args.location_ai_frame_selection = request.location_matching;
    args.location_anchor_frames = request.location_anchor_frames;
    args.location_candidate_frames = request.location_candidate_frames;
    args.location_embedding_dimensions = request.location_embedding_dimensions;
    args.location_min_verifier_confidence = request.location_min_verifier_confidence;
    return args;
}

Result<ReanalysisOutcome> run_native_provider_reanalyze_with_artifact_root(
    std::string_view provider, const ReanalysisRequest& request, const std::string& database,
    const std::optional<std::string>& auth_token, const std::optional<fs::path>& artifact_root,
    const ProgressStageCallback& on_stage, const StopCheck& stop_check) {
    load_env();
    auto normalized = normalize_provider_name(provider);
    if (!normalized) return tl::unexpected(normalized.error());
    // Provider and file are checked before the correction row is created, so a request refused
    // here leaves no row behind.
    if (auto valid = validate_input_file(request.input_path); !valid) return tl::unexpected(valid.error());

    auto prompt_map = persistence::prompts::load_effective_prompt_map_best_effort(database, auth_token);
    // Must happen before the map is moved into the context, which both depths and the saved prompt
    // profile then read.
    merge_reanalysis_guidance(prompt_map, request.wrong_notes, request.expected_notes, request.rules_hints);
    const ReanalysisContext context{request,
                                    std::move(*normalized),
                                    database,
                                    auth_token,
                                    artifact_root ? *artifact_root : fs::path(kDefaultReanalysisArtifactRoot),
                                    std::move(prompt_map),
                                    on_stage,
                                    stop_check};
    // Every mode other than Shallow runs deep. The provider matters only there, as the shallow
    // path sends its keyframe request to Gemini whatever was named.
    if (request.mode == ReanalyzeMode::Shallow) return run_shallow(context);
    return run_deep(context);
}

}  // namespace orvane::processor::app
