// Texts and small choices shared by the scan pages and drains: the status line of a running
// scan, the label of a processing stage, the effort class of a Gemini model, the providers
// that have a key and the provider choices offered for them, the check of names handed to
// the sleep inhibitor, and the replacement of the selected chart-bucket filter.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/selected_bucket_filter.hpp"
#include "desktop/settings_enums.hpp"
#include "util/result.hpp"

namespace orvane::desktop {

struct DesktopSettings;

//! The state of the running (or last) scan. Codes from 7 on read as failed; `Idle` means no
//! scan has a phase to show.
enum class ScanRunState : std::uint8_t {
    Starting = 0,
    Scanning = 1,
    BackingOff = 2,
    FileError = 3,
    Stopping = 4,
    Completed = 5,
    Stopped = 6,
    Failed = 7,
    Idle = 8,
};
//! The scan worker's state and the scan overlay's phase are the same values.
using ScanState = ScanRunState;
using ScanPhase = ScanRunState;

//! A processing stage reported by the scan and reanalysis workers; "no stage" is an empty optional.
enum class PipelineStage : std::uint8_t {
    Reading = 0,
    SamplingVideo = 1,
    VideoAnalysis = 2,
    OsdAnalysis = 3,
    Persisting = 4,
    Retaxonomizing = 5,
};
using ScanStage = PipelineStage;

//! The one-line status of the scan: "Scanning (3/10)", the back-off detail, "Scan failed: ...".
[[nodiscard]] std::string scan_status_text(ScanRunState state, std::uint64_t done, std::uint64_t total,
                                           std::optional<std::string_view> detail);

//! The trimmed prefix, the stage's label and the trimmed suffix, those present joined by " • ".
[[nodiscard]] std::string pipeline_stage_label(std::optional<std::string_view> prefix,
                                               std::optional<PipelineStage> stage,
                                               std::optional<std::string_view> suffix);

//! The effort class of a Gemini model id (exact, case-sensitive); nullopt for other ids.
[[nodiscard]] std::optional<ScanEffortMode> gemini_model_class(std::string_view model_id);
//! The Gemini model id of an effort class: "gemini-3.1-flash-lite", "gemini-3.5-flash" or
//! "gemini-3.1-pro-preview".
[[nodiscard]] std::string_view gemini_model_for_effort(ScanEffortMode effort);

//! "Gemini", "TwelveLabs" or "Local Pi" (the local chat-model server, named as its errors name
//! it); Gemini for Unknown.
[[nodiscard]] std::string_view analysis_provider_display_name(AnalysisProvider provider);
//! The provider a job names: "gemini", "twelvelabs" or "local_pi".
[[nodiscard]] std::string_view provider_request_id(AnalysisProvider provider);
//! The provider of a job's provider id; Gemini for an id it does not know.
[[nodiscard]] AnalysisProvider provider_of_request_id(std::string_view id);
//! The model of a provider choice: the chosen Pegasus id, the Gemini model of the effort,
//! or the model the local server is asked for (LOCAL_PI_MODEL, else "llava").
[[nodiscard]] std::string provider_model_id(AnalysisProvider provider, ScanTwelveLabsModelMode twelvelabs,
                                            ScanEffortMode effort);

//! Where a provider's key comes from, in the order the provider clients look.
enum class ProviderKeySource : std::uint8_t {
    None,
    Settings,     //!< typed in Settings → Providers
    Environment,  //!< a variable of the environment or of a loaded .env file
};

//! What the provider lists read: the keys of the settings, the chosen provider, and what the
//! environment and the loaded .env files offer.
struct ProviderKeys {
    std::string_view gemini_api_key;
    std::string_view twelvelabs_api_key;
    AnalysisProvider provider = AnalysisProvider::Gemini;
    //! The variable holding a usable key ("GEMINI_API_KEY", "GOOGLE_API_KEY",
    //! "TWELVELABS_API_KEY"); empty when none does.
    std::string_view gemini_environment_variable;
    std::string_view twelvelabs_environment_variable;
    //! LOCAL_PI_BASE_URL when it is set; empty otherwise.
    std::string local_base_url;

    //! The keys and provider of a settings record, with the environment as it is now. Reads
    //! variables only, no file.
    template <class Settings>
    [[nodiscard]] static ProviderKeys of(const Settings& settings) {
        ProviderKeys keys;
        keys.gemini_api_key = settings.gemini_api_key;
        keys.twelvelabs_api_key = settings.twelvelabs_api_key;
        keys.provider = settings.provider;
        keys.read_environment();
        return keys;
    }
    void read_environment();

    //! Settings first, then the environment, as the provider clients resolve the key.
    [[nodiscard]] ProviderKeySource key_source(AnalysisProvider provider) const;
    //! The variable behind an Environment source; empty otherwise.
    [[nodiscard]] std::string_view environment_variable(AnalysisProvider provider) const;
    //! A hosted provider with a key from anywhere; the local server when its address is set.
    [[nodiscard]] bool configured(AnalysisProvider provider) const;
};

//! Gemini, then TwelveLabs, each when its key resolves, then the local server when its address
//! is set; with none of them, the chosen provider alone.
[[nodiscard]] std::vector<AnalysisProvider> configured_providers(const ProviderKeys& keys);

//! Makes the settings' provider one the model lists offer: a provider without key or address
//! gives way to the first configured one, as its list would never show it. True when it changed.
bool adopt_offered_provider(DesktopSettings& settings);

//! One selectable provider configuration.
struct ProviderChoice {
    AnalysisProvider provider = AnalysisProvider::Gemini;
    std::optional<ScanTwelveLabsModelMode> twelvelabs_model_mode;
    std::optional<ScanEffortMode> scan_effort;

    friend bool operator==(const ProviderChoice&, const ProviderChoice&) = default;
};

//! For each configured provider in order: TwelveLabs' two models, the local server's one, or
//! Gemini's three efforts.
[[nodiscard]] std::vector<ProviderChoice> provider_choices(const ProviderKeys& keys);

//! Why work on `provider` cannot start: a hosted provider whose key resolves nowhere, in one
//! sentence naming Settings → Providers. None when it can start (the local server needs no key).
[[nodiscard]] std::optional<std::string> missing_provider_key_text(const ProviderKeys& keys,
                                                                   AnalysisProvider provider);

//! `text` as an owned name for the sleep inhibitor; fails when it holds a NUL byte.
[[nodiscard]] Result<std::string> cfstring_from_str(std::string_view text);

//! Stores the new filter unless the slot already holds an equal one (which is then kept).
void replace_selected_bucket_filter(std::optional<SelectedBucketFilter>& slot, std::string bucket_key,
                                    std::vector<std::string> event_types, std::set<std::string> video_keys);

//! "true" or "false", as the scan log writes a flag.
std::string bool_text(bool value);

}  // namespace orvane::desktop
