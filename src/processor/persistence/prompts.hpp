// The stored prompt overrides: texts that replace a prompt slot's built-in
// default, the user's custom context among them, and the effective prompt map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/prompts.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence::prompts {

using processor::prompts::PromptMap;

//! One stored row, exactly as stored.
struct PromptOverrideRow {
    std::string slot_key;
    std::string prompt_text;
    std::string source;
    std::string updated_at;

    friend bool operator==(const PromptOverrideRow&, const PromptOverrideRow&) = default;
};

//! Every row, most recently updated first, then by slot key.
Result<std::vector<PromptOverrideRow>> load_prompt_overrides(std::string_view location,
                                                             const std::optional<std::string>& token);

//! The non-blank stored texts, trimmed; "osd_prompt" falls back to the first
//! stored OSD override key when it has no text of its own.
Result<PromptMap> load_prompt_override_map(std::string_view location, const std::optional<std::string>& token);

//! The stored custom context ("user_rules"), or "" when there is none.
Result<std::string> load_user_prompt_context(std::string_view location, const std::optional<std::string>& token);

//! Stores the trimmed text under "user_rules" (source "manual" when blank);
//! a blank text deletes the row.
Status save_user_prompt_context(std::string_view location, const std::optional<std::string>& token,
                                std::string_view text, std::string_view source);

//! Deletes the stored texts of the event and OSD prompt slots.
Status clear_built_in_prompt_overrides(std::string_view location, const std::optional<std::string>& token);

//! The default prompt map with the stored overrides over it; the defaults alone
//! without a location or when the overrides cannot be read.
PromptMap load_effective_prompt_map_best_effort(const std::optional<std::string>& location,
                                                const std::optional<std::string>& token);

//! The prompt store that reads the stored overrides.
const processor::prompts::PromptStore& database_prompt_store();

}  // namespace orvane::processor::persistence::prompts
