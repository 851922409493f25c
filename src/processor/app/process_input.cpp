/*
 * Takes one recording through provider input, prompt, provider call, record building and storage,
 * giving up at the first step that fails or at a requested stop. One effective prompt map and one
 * settled model name are fixed early and shared by the log, the requests and the record. An
 * initial run first tries to store an analysis left pending, and on success skips the provider
 * altogether. Stop checks stand before the costly steps and end once the run is stored, where a
 * stop only affects the location step. The helpers turn failures into the three error kinds and
 * write the log lines.
 */
#include "processor/app/process_input.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/file_io.hpp"
#include "processor/app/ownership_rules.hpp"
#include "processor/app/visual_location_matching.hpp"
#include "processor/diagnostics.hpp"
#include "processor/osd_frames.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/provider_input.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/local_pi.hpp"
#include "processor/providers/twelvelabs.hpp"
#include "processor/sidecar_telemetry.hpp"
#include "processor/video_tools.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

constexpr std::string_view kProcessInputLog = "processor.persist";
// Smallest height in pixels sent to TwelveLabs; smaller requests are raised to it.
constexpr std::uint32_t kTwelveLabsMinHeight = 360;

// Returns the unexpected wrapper rather than a full result, so a caller can write `return
// failed(...)` and let it convert to ProcessInputResult.
tl::unexpected<ProcessInputError> error_of(ProcessInputErrorKind kind, std::string message) {
    return tl::unexpected<ProcessInputError>(ProcessInputError{kind, std::move(message)});
}

// Used for the stop checks and for a provider call cut short, so a stop carries the same kind and
// message wherever it was noticed.
tl::unexpected<ProcessInputError> stopped() { return error_of(ProcessInputErrorKind::Stopped, kFileStopMessage); }

tl::unexpected<ProcessInputError> failed(std::string message) {
    return error_of(ProcessInputErrorKind::Failed, std::move(message));
}

//! `None`, or `Some("...")` with quotes and backslashes escaped.
std::string optional_debug_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (char c : *value) {
        // The backslash goes in before the character it protects: a"b comes out as Some("a\"b").
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out += "\")";
    return out;
}

// The error_code overload reports a missing or unreadable file as an absent size instead of
// throwing, so a size that can't be read does not end the run.
std::optional<std::uint64_t> file_byte_size(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// Shared by the pending path and the ordinary path, so both leave the same success line.
void log_stored(const std::string& input_text, const persistence::PersistOutcome& stored) {
    append_runtime_log_line(kProcessInputLog, "success file='" + input_text + "' video_id=" + stored.video_id +
                                                  " run_id=" + stored.run_id + " artifact='" +
                                                  path_text(stored.artifact_path) +
                                                  "' replay=" + (stored.replay ? "true" : "false"));
}

// The location matching of a stored run, or the record of why it was skipped.
void run_location_step(const std::filesystem::path& input, const ProcessArgs& args,
                       const persistence::PersistOptions& persist, const StopCheck& stop_check,
                       const persistence::PersistOutcome& stored) {
    // The stop test must come first: further down, a run that is not matched gets a skip record,
    // which would count as a decision about it.
    if (stop_check && stop_check()) {
        // Neither matched nor skipped: a later scan may still place the run.
    } else if (args.location_mode == 2 && args.location_embedding_mode == 2 && args.location_matching) {
        // A replacement matcher receives the whole of `args`, without the stop check; the built-in
        // one gets the reduced view made below.
        if (args.location_step.run_visual_location_matching) {
            args.location_step.run_visual_location_matching(input, stored.video_id, stored.run_id, args, persist);
        } else {
            // location_matching_args leaves the stop check empty, so it is set here; without it
            // the matcher could not notice a stop during its requests.
            LocationMatchingArgs location_args = location_matching_args(args);
            location_args.stop_check = stop_check;
            run_visual_location_matching(input, stored.video_id, stored.run_id, location_args, persist);
        }
    } else if (args.location_step.skip_visual_location_matching) {
        args.location_step.skip_visual_location_matching(stored.video_id, stored.run_id, persist);
    } else {
        // Reached when matching is off or either mode is not 2, for example with
        // location_embedding_mode 0, and no replacement recorder is set.
        skip_visual_location_matching(stored.video_id, stored.run_id, persist);
    }
}

}  // namespace

// Copies only the LocationMatchingSettings base out of `args` and adds provider, model and
// timeout. The model is the one in `args`, not the result of effective_model_for_provider.
LocationMatchingArgs location_matching_args(const ProcessArgs& args) {
    return LocationMatchingArgs{{static_cast<const LocationMatchingSettings&>(args)}, args.provider, args.model,
                                args.timeout_secs, {}};
}

std::string effective_model_for_provider(const ProcessArgs& args) {
    // Only this exact model name is swapped; another name given for TwelveLabs passes through
    // unchanged.
    if (args.provider == "twelvelabs" && args.model == "gemini-3.1-flash-lite") return "pegasus1.5";
    // The record names the model the chat server is asked for.
    if (args.provider == "local_pi") return providers::local_pi::settle_model_name(args.model);
    return args.model;
}

ProcessInputResult process_single_input(const std::filesystem::path& input, const ProcessArgs& args,
                                        std::optional<float> downsample, std::optional<std::uint32_t> downscale,
                                        const std::optional<std::string>& osd_guidelines,
                                        const persistence::PersistOptions& persist, bool suppress_json_echo,
                                        bool console_echo, const RateLimitRetryCallback& on_rate_limit,
                                        const InputSizesCallback& on_input_sizes, const StopCheck& stop_check,
                                        const ProgressStageCallback& on_stage, const prompts::PromptMap* prompt_map,
                                        RunProvenance provenance) {
    // An empty callback means no stop can be requested. It is asked again at each call, so a stop
    // raised during a long step is seen at the next check.
    const auto stop_requested = [&stop_check] { return stop_check && stop_check(); };
    const auto stage = [&on_stage](std::uint8_t number) {
        if (on_stage) on_stage(number);
    };
    const std::string input_text = path_text(input);

    // The location here serves the prompt overrides and the begin line; the
    // persistence service resolves its own.
    const auto database_url = persistence::resolve_database_location(persist.database_url);
    const auto auth_token = persistence::resolve_auth_token(persist.auth_token);

    // A map from the caller is copied and used as it stands. The deep reanalysis relies on this:
    // its map already holds the merged guidance, which a fresh load from the database would lack.
    const prompts::PromptMap map =
        prompt_map ? *prompt_map : persistence::prompts::load_effective_prompt_map_best_effort(database_url, auth_token);
    std::optional<std::string> user_rules(trim(prompts::effective_user_rules_text(&map)));
    // Rules that are blank after trimming become absent, so the prompt builders see no rules
    // rather than an empty text.
    if (user_rules->empty()) user_rules.reset();

    // Comes before the begin line, so a file stopped here leaves no begin entry in the log.
    if (stop_requested()) return stopped();

    // Settled once, so that the log line, the provider request, the sidecar step and the record
    // all name the same model.
    const std::string model = effective_model_for_provider(args);
    std::optional<std::string> logged_database;
    if (database_url) logged_database = persistence::database_location_for_log(*database_url);
    append_runtime_log_line(kProcessInputLog, "begin file='" + input_text + "' provider='" + args.provider +
                                                  "' model='" + model + "' db=" + optional_debug_text(logged_database) +
                                                  " artifact_root='" + path_text(persist.artifact_root) + "'");
    // Reading and sampling are announced together, before the file is examined; the next stage is
    // 2, or 4 when a pending run is stored.
    stage(0);
    stage(1);

    bool allow_upscale = false;
    if (args.provider == "twelvelabs") {
        // A requested 240 becomes 360, 720 stays 720 and no request gives 360. Upscaling is
        // allowed as well, because a source lower than 360 could not reach the minimum otherwise.
        downscale = downscale ? std::max(*downscale, kTwelveLabsMinHeight) : kTwelveLabsMinHeight;
        allow_upscale = true;
    }
    // A recording on a drive that is not connected would otherwise fail as a broken
    // file inside ffmpeg, with advice for repairing one.
    if (std::error_code missing; !std::filesystem::exists(input, missing)) {
        // An error while examining the path ends here too, since this overload of exists then
        // returns false instead of throwing.
        return failed(video_file_missing_message(input_text));
    }
    // A scan stores the analysis a failed persist left behind instead of asking again.
    if (provenance.analysis_mode == "initial") {
        // Three outcomes: an error ends the run, an empty value means nothing was pending and the
        // analysis goes on, and a value holds a record that is now stored. A deep reanalysis never
        // comes here, as it has to produce a new answer.
        auto pending = persistence::persist_pending_run(input, persist);
        if (!pending) {
            append_runtime_log_line(kProcessInputLog, "failure file='" + input_text + "' error='" + pending.error() + "'");
            return failed(pending.error());
        }
        if (*pending) {
            stage(4);
            log_stored(input_text, (*pending)->stored);
            // Has to run before the return below, which moves the stored outcome that is passed
            // here by reference.
            run_location_step(input, args, persist, stop_check, (*pending)->stored);
            return ProcessedInput{std::move((*pending)->record), std::move((*pending)->stored)};
        }
    }
    // Declared before everything the later steps make, so that the temporary
    // copy is the last thing released on every way out.
    auto prepared = prepare_video_for_provider_with_options(input, downsample, downscale, allow_upscale);
    if (!prepared) return failed(prepared.error());

    // Called only when a provider input was prepared, so a run stored from pending reports no
    // sizes.
    if (on_input_sizes) on_input_sizes(file_byte_size(input), file_byte_size(prepared->path));

    if (console_echo) {
        if (prepared->is_temporary) {
            std::string height;
            if (prepared->downscale_height) height = ", max-height " + std::to_string(*prepared->downscale_height) + "px";
            std::cerr << "Using transcoded provider input at " << args.downsample_fps << " fps" << height << " for "
                      << input_text << "\n";
        }
        if (args.debug) {
            std::cerr << "[DEBUG] input=" << input_text << " provider=" << args.provider << " model=" << model
                      << " output_format=" << (args.output_format == OutputFormat::Json ? "Json" : "Text")
                      << " structured=" << (args.output_format == OutputFormat::Json ? "true" : "false")
                      << " timeout_secs=" << args.timeout_secs << " downsample_fps=" << args.downsample_fps
                      << " downscale_height="
                      << (downscale ? "Some(" + std::to_string(*downscale) + ")" : std::string("None"))
                      << " evaluate_only=" << (args.evaluate_only ? "true" : "false") << "\n";
        }
    }

    // Picks the slot of the prompt map; gemini and twelvelabs share one. An unknown provider name
    // fails here, before a request is made, which lets the provider choice further down treat its
    // last branch as local_pi.
    std::string_view prompt_slot;
    if (args.provider == "gemini" || args.provider == "twelvelabs") {
        prompt_slot = prompts::kGeminiVideoEventPromptSlot;
    } else if (args.provider == "local_pi") {
        prompt_slot = prompts::kLocalPiEventFlowPromptSlot;
    } else {
        return failed("Unsupported provider '" + args.provider + "'. Currently supported: gemini, local_pi, twelvelabs");
    }
    // Preparing the video may take long, so a stop is looked for again before the provider is
    // asked.
    if (stop_requested()) return stopped();

    const bool structured = args.output_format == OutputFormat::Json;
    // An explicit prompt replaces only the text of the slot. The user rules are still appended to
    // it, and in JSON mode the output instructions come last.
    std::string prompt = args.prompt ? *args.prompt : prompts::effective_prompt_value(prompt_slot, &map);
    prompt = prompts::append_user_rules_block(prompt, user_rules);
    if (structured) prompt += "\n\n" + std::string(prompts::STRUCTURED_OUTPUT_INSTRUCTIONS);
    stage(2);

    // The two hosted providers take requests of the same shape.
    const auto video_request = [&]<class Request>(Request request) {
        request.input_path = prepared->path;
        request.model = model;
        // The prompt is moved out, so this lambda can serve one request per run. Only one provider
        // branch is taken, and the local_pi branch reads `prompt` directly without calling the
        // lambda.
        request.prompt = std::move(prompt);
        request.timeout_secs = args.timeout_secs;
        request.on_rate_limit = on_rate_limit;
        request.stop_check = stop_check;
        request.structured = structured;
        return request;
    };
    Result<std::string> answer;
    if (args.provider == "gemini") {
        answer = providers::gemini::analyze_video(video_request(providers::gemini::GeminiVideoRequest{}));
    } else if (args.provider == "twelvelabs") {
        answer = providers::twelvelabs::analyze_video(video_request(providers::twelvelabs::TwelveLabsVideoRequest{}));
    } else {
        answer = providers::local_pi::analyze_video(prepared->path, prompt, model, args.timeout_secs, stop_check);
    }
    if (!answer) {
        // The stop message is searched for inside the error, so it is found even with other text
        // around it. Asking again covers a call that failed for another reason while a stop was
        // pending; both count as a stop, not as a provider error.
        if (answer.error().find(kProviderStopMessage) != std::string::npos || stop_requested()) return stopped();
        return error_of(ProcessInputErrorKind::Provider, std::move(answer.error()));
    }

    // A reply that arrives after a stop request is dropped without being printed or stored.
    if (stop_requested()) return stopped();
    if (console_echo && args.debug) std::cerr << "[DEBUG] provider_raw_output:\n" << *answer << "\n";
    // Text mode ends here with neither record nor stored run. suppress_json_echo has no say in it;
    // console_echo alone decides whether the answer is printed.
    if (!structured) {
        if (console_echo) std::cout << *answer << "\n";
        return ProcessedInput{};
    }

    stage(3);
    std::optional<std::string> osd_prompt = prompts::resolve_osd_prompt_override(&map);
    // The user rules are added to the override before the final OSD prompt is resolved from it, so
    // an override does not lose them.
    if (osd_prompt) osd_prompt = prompts::append_user_rules_block(*osd_prompt, user_rules);
    const std::optional<std::string> osd_prompt_text = prompts::resolve_osd_prompt_text(osd_prompt, &map);

    std::optional<SidecarContext> sidecar;
    if (args.sidecar_osd) {
        if (stop_requested()) return stopped();
        // Gets the original input path, not the prepared copy, which may be a temporary file.
        sidecar = extract_sidecar_context_for_input(input, args.provider, model, args.timeout_secs, osd_prompt_text,
                                                    on_rate_limit, stop_check);
        if (console_echo && args.debug && sidecar && sidecar->osd) {
            std::cerr << "[DEBUG] sidecar_osd_poc path=" << sidecar->osd->path << " status=" << sidecar->osd->status
                      << " lines=" << sidecar->osd->normalized_lines << "\n";
            if (sidecar->osd->warning) std::cerr << "[DEBUG] sidecar_osd_warning=" << *sidecar->osd->warning << "\n";
        }
    }
    if (stop_requested()) return stopped();

    analytics::BuildRecordInputs inputs;
    inputs.input_path = input;
    inputs.provider = args.provider;
    inputs.model = model;
    // Rate and height come from the prepared input, so the record states what was sent rather than
    // what was asked for.
    inputs.processed_fps = prepared->downsample_fps;
    inputs.processed_height = prepared->downscale_height;
    inputs.provider_reply = std::move(*answer);
    inputs.keep_raw_reply = args.debug;
    inputs.osd_timeout_seconds = args.timeout_secs;
    inputs.osd_specific_field_prompt = args.osd_specific_prompt;
    // This is the guidelines text handed in by the caller, the same one the ownership rules read
    // below; the rules of the prompt map travel in the prompts.
    inputs.user_rules = osd_guidelines.value_or("");
    inputs.osd_prompt_override = osd_prompt_text;
    inputs.sidecar_context = std::move(sidecar);
    inputs.on_rate_limit = on_rate_limit;
    inputs.stop_requested = stop_check;
    // Last use of `provenance`; its analysis_mode was needed above for the pending check, so the
    // move cannot come earlier.
    inputs.lineage = std::move(provenance);
    inputs.extract_osd_summary_from_anchors = osd_anchor_extractor();
    auto record = analytics::build_record(std::move(inputs));
    if (!record) return failed(record.error());

    // Must precede serialization, so that the printed payload, the stored payload and the returned
    // record all carry the corrected values.
    apply_ownership_rules(*record, osd_guidelines);

    auto payload = serialize_record(*record, args.output_format);
    if (!payload) return failed(payload.error());
    if (console_echo && !suppress_json_echo) std::cout << *payload << "\n";

    stage(4);
    auto outcome = persistence::persist_record(input, args.output_format, *record, *payload, persist);
    if (!outcome) {
        append_runtime_log_line(kProcessInputLog, "failure file='" + input_text + "' error='" + outcome.error() + "'");
        return failed(outcome.error());
    }
    // Persistence may succeed without storing anything. The record is still returned, and the
    // location step is left out because it needs a video id and a run id.
    if (!*outcome) return ProcessedInput{std::move(*record), std::nullopt};
    // Refers into `outcome`, so `outcome` may be moved only in the return at the end, after the
    // log, the notice and the location step have read it.
    const persistence::PersistOutcome& stored = **outcome;
    log_stored(input_text, stored);

    // The run is stored: a stop from here on leaves it stored and counted, and only
    // spares the location matching its provider requests.
    if (console_echo) {
        std::cerr << "Persisted video output: video_id=" << stored.video_id << ", run_id=" << stored.run_id
                  << ", artifact=" << path_text(stored.artifact_path) << ", checksum_sha256=" << stored.checksum_sha256
                  << ", replay=" << (stored.replay ? "true" : "false") << "\n";
    }

    run_location_step(input, args, persist, stop_check, stored);
    return ProcessedInput{std::move(*record), std::move(**outcome)};
}

}  // namespace orvane::processor::app
