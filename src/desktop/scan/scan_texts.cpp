#include "desktop/scan/scan_texts.hpp"

#include "util/text.hpp"

#include <array>
#include <utility>

namespace orvane::desktop {

namespace {

std::string counted(std::string_view label, std::uint64_t done, std::uint64_t total) {
    return std::string(label) + " (" + std::to_string(done) + "/" + std::to_string(total) + ")";
}

}  // namespace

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
        default: break;
    }
    if (detail) return "Scan failed: " + std::string(*detail);
    return "Scan failed";
}

std::string pipeline_stage_label(std::optional<std::string_view> prefix, std::optional<PipelineStage> stage,
                                 std::optional<std::string_view> suffix) {
    static constexpr std::array<std::string_view, 6> labels = {
        "Reading", "Sampling Video", "Video Analysis", "OSD Analysis", "Persisting", "Retaxonomizing",
    };
    std::string out;
    const auto add = [&out](std::string_view part) {
        if (part.empty()) return;
        if (!out.empty()) out += " \u2022 ";
        out += part;
    };
    if (prefix) add(trim(*prefix));
    if (stage && static_cast<size_t>(*stage) < labels.size()) add(labels[static_cast<size_t>(*stage)]);
    if (suffix) add(trim(*suffix));
    return out;
}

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

std::string_view gemini_model_for_effort(ScanEffortMode effort) {
    switch (effort) {
        case ScanEffortMode::Normal: return "gemini-3.5-flash";
        case ScanEffortMode::Max: return "gemini-3.1-pro-preview";
        case ScanEffortMode::Fast: break;
    }
    return "gemini-3.1-flash-lite";
}

std::vector<AnalysisProvider> configured_providers(const ProviderKeys& keys) {
    std::vector<AnalysisProvider> providers;
    if (!trim(keys.gemini_api_key).empty()) providers.push_back(AnalysisProvider::Gemini);
    if (!trim(keys.twelvelabs_api_key).empty()) providers.push_back(AnalysisProvider::TwelveLabs);
    if (providers.empty()) providers.push_back(keys.provider);
    return providers;
}

std::vector<ProviderChoice> provider_choices(const ProviderKeys& keys) {
    std::vector<ProviderChoice> choices;
    for (const AnalysisProvider provider : configured_providers(keys)) {
        if (provider == AnalysisProvider::TwelveLabs) {
            choices.push_back({AnalysisProvider::TwelveLabs, ScanTwelveLabsModelMode::Pegasus15, std::nullopt});
            choices.push_back({AnalysisProvider::TwelveLabs, ScanTwelveLabsModelMode::Pegasus12, std::nullopt});
        } else {
            for (const ScanEffortMode effort : {ScanEffortMode::Fast, ScanEffortMode::Normal, ScanEffortMode::Max}) {
                choices.push_back({AnalysisProvider::Gemini, std::nullopt, effort});
            }
        }
    }
    return choices;
}

Result<std::string> cfstring_from_str(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("CFString value contained an interior NUL byte");
    return std::string(text);
}

void replace_selected_bucket_filter(std::optional<SelectedBucketFilter>& slot, std::string bucket_key,
                                    std::vector<std::string> event_types, std::set<std::string> video_keys) {
    if (slot && slot->bucket_key == bucket_key && slot->event_types == event_types && slot->video_keys == video_keys) {
        return;
    }
    slot = SelectedBucketFilter{std::move(bucket_key), std::move(event_types), std::move(video_keys)};
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace orvane::desktop
