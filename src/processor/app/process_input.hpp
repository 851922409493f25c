// Processing one recording end to end: provider input, prompt, provider call,
// record, ownership rules, storage and the location step, with stop checks
// between the steps and the begin, success and failure lines in the runtime log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "processor/analytics.hpp"
#include "processor/analytics/record_builder.hpp"
#include "processor/app/location_anchor_poc.hpp"
#include "processor/app/location_step_seam.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/prompts.hpp"
#include "processor/provider_callbacks.hpp"

namespace orvane::processor::app {

//! How a run came about: "initial" for a scan, "deep_reanalysis" for a deep
//! rerun, with the run being reanalysed.
using RunProvenance = analytics::RunLineage;

//! The options of one analysis, as the scan worker and the deep reanalysis set them.
struct ProcessArgs : LocationMatchingSettings {
    //! "gemini", "local_pi" or "twelvelabs", exactly.
    std::string provider;
    std::string model;
    //! Replaces the event prompt of the prompt map.
    std::optional<std::string> prompt;
    //! Handed to every provider and model call.
    std::uint64_t timeout_secs = 600;
    //! Shown in the console notices only.
    float downsample_fps = 10.0f;
    OutputFormat output_format = OutputFormat::Json;
    //! OSD frame prompt mode: specific field focus (true) or generic (false).
    bool osd_specific_prompt = false;
    //! Read the sidecar telemetry file before the record is built.
    bool sidecar_osd = false;
    //! Shown in the console DEBUG line only.
    bool evaluate_only = false;
    bool debug = false;

    // The location step runs only with `location_matching` set, `location_mode`
    // at 2 and `location_embedding_mode` at 2.
    bool location_matching = false;
    std::uint8_t location_mode = 2;
    //! Replaces the matcher and the skip recorder where a member is set.
    LocationStep location_step;
};

enum class ProcessInputErrorKind : std::uint8_t {
    Provider = 0,  //!< the provider call failed
    Stopped = 1,   //!< a stop was requested
    Failed = 2,    //!< any other step failed
};

struct ProcessInputError {
    ProcessInputErrorKind kind = ProcessInputErrorKind::Failed;
    std::string message;
};

inline constexpr const char* kFileStopMessage = "Scan stop requested. Aborted active file.";

//! What one processed input gave.
struct ProcessedInput {
    //! The built record; absent when the raw answer was asked for (`OutputFormat::Text`).
    std::optional<AnalyticsRecord> record;
    //! The stored run; absent when nothing was stored.
    std::optional<persistence::PersistOutcome> stored;
};

using ProcessInputResult = tl::expected<ProcessedInput, ProcessInputError>;

//! Stage numbers: 0 reading, 1 sampling, 2 video analysis, 3 OSD analysis,
//! 4 persisting (and 5 retaxonomizing, in the shallow reanalysis).
using ProgressStageCallback = std::function<void(std::uint8_t stage)>;

//! Byte sizes of the source file and of the prepared provider input, each
//! absent when the file could not be examined.
using InputSizesCallback =
    std::function<void(std::optional<std::uint64_t> source_bytes, std::optional<std::uint64_t> provider_input_bytes)>;

//! The model actually used: "pegasus1.5" for TwelveLabs when the Gemini
//! default model was chosen, the model the local chat server is sent for
//! "local_pi", otherwise `args.model`.
std::string effective_model_for_provider(const ProcessArgs& args);

//! The location step's view of `args`.
LocationMatchingArgs location_matching_args(const ProcessArgs& args);

//! Turns `input` into one stored analysis run. `prompt_map` null: the effective
//! map is loaded from the database. The prepared provider copy is removed on
//! every way out; `input` itself is never changed.
ProcessInputResult process_single_input(const std::filesystem::path& input, const ProcessArgs& args,
                                        std::optional<float> downsample, std::optional<std::uint32_t> downscale,
                                        const std::optional<std::string>& osd_guidelines,
                                        const persistence::PersistOptions& persist, bool suppress_json_echo,
                                        bool console_echo, const RateLimitRetryCallback& on_rate_limit,
                                        const InputSizesCallback& on_input_sizes, const StopCheck& stop_check,
                                        const ProgressStageCallback& on_stage, const prompts::PromptMap* prompt_map,
                                        RunProvenance provenance);

}  // namespace orvane::processor::app
