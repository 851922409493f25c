/*
 * Turns scan states, stages, providers and models into display texts and job ids, and decides
 * which providers can be offered. The provider part rests on ProviderKeys: read_environment fills
 * in what the environment offers, key_source ranks it below the settings, configured builds on
 * that, and the lists, the choices and the missing-key text build on configured. Its API keys are
 * views, so the settings record must outlive it. Nothing is cached, so every ProviderKeys::of sees
 * the environment anew.
 */
#include "desktop/scan/scan_texts.hpp"

#include "desktop/settings.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/local_pi.hpp"
#include "processor/providers/twelvelabs/client.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::desktop {

namespace {

// For example, "Starting scan", 0 and 12 give "Starting scan (0/12)". The numbers are printed as
// given, so an unknown total reads "(0/0)".
std::string counted(std::string_view label, std::uint64_t done, std::uint64_t total) {
    return std::string(label) + " (" + std::to_string(done) + "/" + std::to_string(total) + ")";
}

}  // namespace

// The detail replaces the counts while backing off, follows them for a file error, as in "File
// error (2/5): unreadable", and is ignored in the other states handled by the switch.
std::string scan_status_text(ScanRunState state, std::uint64_t done, std::uint64_t total,
                             std::optional<std::string_view> detail) {
    switch (state) {
        case ScanRunState::Starting: return counted("Starting scan", done, total);
        case ScanRunState::Scanning: return counted("Scanning", done, total);
        case ScanRunState::BackingOff:
            if (detail) return std::string(*detail);
            return counted("Backing off", done, total);
        case ScanRunState::FileError:
            if (detail) return counted("File error", done, total) + ": " + std::string(*detail);
            return counted("File error", done, total);
        case ScanRunState::Stopping: return "Stopping scan...";
        case ScanRunState::Completed: return "Scan completed";
        case ScanRunState::Stopped: return "Scan stopped";
        // Failed, Idle and any code outside the enum leave the switch here and read as a failure.
        default: break;
    }
    if (detail) return "Scan failed: " + std::string(*detail);
    return "Scan failed";
}

// For example, prefix " cam1.mp4 " with OsdAnalysis and no suffix gives "cam1.mp4 • OSD Analysis".
std::string pipeline_stage_label(std::optional<std::string_view> prefix, std::optional<PipelineStage> stage,
                                 std::optional<std::string_view> suffix) {
    // Indexed by the value of PipelineStage, so the order must match the enum, and a new stage
    // needs its label at the same position.
    static constexpr std::array<std::string_view, 6> labels = {
        "Reading", "Sampling Video", "Video Analysis", "OSD Analysis", "Persisting", "Retaxonomizing",
    };
    std::string out;
    // Skips empty parts together with their separator, so a blank prefix leaves no bullet at the
    // front.
    const auto add = [&out](std::string_view part) {
        if (part.empty()) return;
        if (!out.empty()) out += " \u2022 ";
        out += part;
    };
    if (prefix) add(trim(*prefix));
    // The bound check covers codes cast from a number: 6 or above adds no label instead of reading
    // past the array.
    if (stage && static_cast<size_t>(*stage) < labels.size()) add(labels[static_cast<size_t>(*stage)]);
    if (suffix) add(trim(*suffix));
    return out;
}

// Several ids share a class, so going through gemini_model_for_effort can change the model:
// "gemini-2.5-flash" is Normal, and Normal gives "gemini-3.5-flash". The ids returned there must
// stay in this table, or they would have no class.
std::optional<ScanEffortMode> gemini_model_class(std::string_view model_id) {
    static constexpr std::array<std::pair<std::string_view, ScanEffortMode>, 9> classes{{
        {"gemini-3.1-flash-lite", ScanEffortMode::Fast},
        {"gemini-2.5-flash-lite", ScanEffortMode::Fast},
        {"gemini-2.0-flash-lite", ScanEffortMode::Fast},
        {"gemini-3.5-flash", ScanEffortMode::Normal},
        {"gemini-2.5-flash", ScanEffortMode::Normal},
        {"gemini-2.0-flash", ScanEffortMode::Normal},
        {"gemini-3-flash-preview", ScanEffortMode::Normal},
        {"gemini-3-pro-preview", ScanEffortMode::Max},
        {"gemini-3.1-pro-preview", ScanEffortMode::Max},
    }};
    for (const auto& [id, effort] : classes) {
        if (id == model_id) return effort;
    }
    return std::nullopt;
}

// Fast leaves the switch for the final return, which also serves any value outside the enum.
std::string_view gemini_model_for_effort(ScanEffortMode effort) {
    switch (effort) {
        case ScanEffortMode::Normal: return "gemini-3.5-flash";
        case ScanEffortMode::Max: return "gemini-3.1-pro-preview";
        case ScanEffortMode::Fast: break;
    }
    return "gemini-3.1-flash-lite";
}

std::string_view analysis_provider_display_name(AnalysisProvider provider) {
    switch (provider) {
        case AnalysisProvider::TwelveLabs: return "TwelveLabs";
        case AnalysisProvider::LocalPi: return "Local Pi";
        default: return "Gemini";
    }
}

// These ids go into jobs and are read back by provider_of_request_id, unlike the display names,
// which are only for people.
std::string_view provider_request_id(AnalysisProvider provider) {
    switch (provider) {
        case AnalysisProvider::TwelveLabs: return "twelvelabs";
        case AnalysisProvider::LocalPi: return "local_pi";
        default: return "gemini";
    }
}

// Compares with the output of provider_request_id, so the two directions cannot drift apart.
// Gemini is not tried, being the fallback anyway; "TwelveLabs" in display spelling also ends
// there.
AnalysisProvider provider_of_request_id(std::string_view id) {
    for (const AnalysisProvider p : {AnalysisProvider::TwelveLabs, AnalysisProvider::LocalPi}) {
        if (provider_request_id(p) == id) return p;
    }
    return AnalysisProvider::Gemini;
}

// Each provider uses at most one of the two modes: `twelvelabs` matters only for TwelveLabs and
// `effort` only for Gemini, so the other may hold anything.
std::string provider_model_id(AnalysisProvider provider, ScanTwelveLabsModelMode twelvelabs, ScanEffortMode effort) {
    switch (provider) {
        case AnalysisProvider::TwelveLabs:
            return twelvelabs == ScanTwelveLabsModelMode::Pegasus12 ? "pegasus1.2" : "pegasus1.5";
        case AnalysisProvider::LocalPi: return processor::providers::local_pi::configured_model_name();
        default: return std::string(gemini_model_for_effort(effort));
    }
}

// A missing variable becomes an empty string, which the tests below take as "none". Without this
// call only keys from the settings count, and the local server is never configured.
void ProviderKeys::read_environment() {
    gemini_environment_variable = processor::providers::gemini::environment_api_key_variable().value_or("");
    twelvelabs_environment_variable = processor::providers::twelvelabs::environment_api_key_variable().value_or("");
    local_base_url = processor::providers::local_pi::configured_base_url().value_or("");
}

ProviderKeySource ProviderKeys::key_source(AnalysisProvider p) const {
    // Needed because the flag below treats whatever is not Gemini as TwelveLabs; without it
    // LocalPi and Unknown would report the TwelveLabs key.
    if (p != AnalysisProvider::Gemini && p != AnalysisProvider::TwelveLabs) return ProviderKeySource::None;
    const bool gemini = p == AnalysisProvider::Gemini;
    // A key of spaces alone counts as absent, so the environment still gets its turn.
    if (!trim(gemini ? gemini_api_key : twelvelabs_api_key).empty()) return ProviderKeySource::Settings;
    if (!(gemini ? gemini_environment_variable : twelvelabs_environment_variable).empty()) {
        return ProviderKeySource::Environment;
    }
    return ProviderKeySource::None;
}

// Empty also when the variable is set but a key in the settings takes precedence.
std::string_view ProviderKeys::environment_variable(AnalysisProvider p) const {
    if (key_source(p) != ProviderKeySource::Environment) return {};
    return p == AnalysisProvider::Gemini ? gemini_environment_variable : twelvelabs_environment_variable;
}

// The local server is judged by its address, since key_source answers None for it. Unknown is
// never configured.
bool ProviderKeys::configured(AnalysisProvider p) const {
    if (p == AnalysisProvider::LocalPi) return !local_base_url.empty();
    return key_source(p) != ProviderKeySource::None;
}

std::vector<AnalysisProvider> configured_providers(const ProviderKeys& keys) {
    std::vector<AnalysisProvider> providers;
    for (const AnalysisProvider p : {AnalysisProvider::Gemini, AnalysisProvider::TwelveLabs, AnalysisProvider::LocalPi}) {
        if (keys.configured(p)) providers.push_back(p);
    }
    // Keeps the list from ever being empty, so callers may take its front. The provider added here
    // can be Unknown.
    if (providers.empty()) providers.push_back(keys.provider);
    return providers;
}

// With TwelveLabs chosen but only a Gemini key present, the offer is {Gemini}, so the provider
// becomes Gemini and the result is true. With nothing configured, the offer is the chosen provider
// itself and nothing changes. Saving the settings is left to the caller.
bool adopt_offered_provider(DesktopSettings& settings) {
    const std::vector<AnalysisProvider> offered = configured_providers(ProviderKeys::of(settings));
    const auto listed = [&](AnalysisProvider provider) {
        return std::find(offered.begin(), offered.end(), provider) != offered.end();
    };
    // An unknown provider reads as Gemini.
    if (offered.empty() || listed(settings.provider) ||
        (settings.provider == AnalysisProvider::Unknown && listed(AnalysisProvider::Gemini))) {
        return false;
    }
    settings.provider = offered.front();
    return true;
}

// With Gemini and the local server configured this gives 3 + 1 = 4 choices. Fields that do not
// apply to a provider stay empty, so that equal choices compare equal.
std::vector<ProviderChoice> provider_choices(const ProviderKeys& keys) {
    std::vector<ProviderChoice> choices;
    for (const AnalysisProvider provider : configured_providers(keys)) {
        if (provider == AnalysisProvider::TwelveLabs) {
            choices.push_back({AnalysisProvider::TwelveLabs, ScanTwelveLabsModelMode::Pegasus15, std::nullopt});
            choices.push_back({AnalysisProvider::TwelveLabs, ScanTwelveLabsModelMode::Pegasus12, std::nullopt});
        } else if (provider == AnalysisProvider::LocalPi) {
            choices.push_back({AnalysisProvider::LocalPi, std::nullopt, std::nullopt});
        } else {
            // Also reached for Unknown, which configured_providers returns when nothing is
            // configured; it is offered as Gemini.
            for (const ScanEffortMode effort : {ScanEffortMode::Fast, ScanEffortMode::Normal, ScanEffortMode::Max}) {
                choices.push_back({AnalysisProvider::Gemini, std::nullopt, effort});
            }
        }
    }
    return choices;
}

std::optional<std::string> missing_provider_key_text(const ProviderKeys& keys, AnalysisProvider provider) {
    if (provider == AnalysisProvider::LocalPi) return std::nullopt;
    // Unknown is looked up as Gemini because configured(Unknown) is false and would report a
    // missing key even when the Gemini one exists.
    const AnalysisProvider hosted =
        provider == AnalysisProvider::TwelveLabs ? AnalysisProvider::TwelveLabs : AnalysisProvider::Gemini;
    if (keys.configured(hosted)) return std::nullopt;
    const std::string_view variable = hosted == AnalysisProvider::TwelveLabs ? "TWELVELABS_API_KEY" : "GEMINI_API_KEY";
    return "No " + std::string(analysis_provider_display_name(hosted)) +
           " API key. Add one in Settings \u2192 Providers or set " + std::string(variable) + ".";
}

// A string_view can hold a NUL in its middle, where a reader of C strings would stop and see a
// shortened name. Empty text passes.
Result<std::string> cfstring_from_str(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("CFString value contained an interior NUL byte");
    return std::string(text);
}

void replace_selected_bucket_filter(std::optional<SelectedBucketFilter>& slot, std::string bucket_key,
                                    std::vector<std::string> event_types, std::set<std::string> video_keys) {
    // The order of event_types counts, as they are a vector: the same types in another order
    // replace the filter. video_keys is a set, so its insertion order does not matter.
    if (slot && slot->bucket_key == bucket_key && slot->event_types == event_types && slot->video_keys == video_keys) {
        return;
    }
    slot = SelectedBucketFilter{std::move(bucket_key), std::move(event_types), std::move(video_keys)};
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace orvane::desktop
