// The built-in analysis prompts, their resolution against a prompt map in which
// stored overrides replace the built-in texts, and the fixed blocks appended to
// a prompt at run time (user rules, reanalysis guidance, structured output).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::processor::prompts {

//! Slot key to prompt text.
using PromptMap = std::unordered_map<std::string, std::string>;

//! A prompt the user may override: its key, the title shown for it and its built-in text.
struct PromptSlot {
    std::string_view slot_key;
    std::string_view title;
    std::string_view default_text;
};

inline constexpr std::string_view kGeminiVideoEventPromptSlot = "gemini_video_event_prompt";
inline constexpr std::string_view kLocalPiEventFlowPromptSlot = "local_pi_event_flow_prompt";
inline constexpr std::string_view kOsdPromptSlot = "osd_prompt";
inline constexpr std::string_view kUserRulesSlot = "user_rules";

//! The four built-in slots, in display order.
std::span<const PromptSlot> builtin_prompt_slots();

//! A new map holding every built-in slot with its default text.
PromptMap default_prompt_map();

//! The slot's text trimmed; nothing when `map` is null or empty, the key is
//! missing or the text is blank.
std::optional<std::string> lookup_prompt_slot_text(std::string_view slot_key, const PromptMap* map);

//! The looked-up text, else the built-in default of the key (untrimmed), else "".
std::string effective_prompt_value(std::string_view slot_key, const PromptMap* map);

//! The built-in user rules and the map's "user_rules" text, separated by a blank line
//! when both are there.
std::string effective_user_rules_text(const PromptMap* map);

//! The first OSD prompt found among "osd_prompt" and the override-only OSD keys.
std::optional<std::string> resolve_osd_prompt_override(const PromptMap* map);

//! `osd_prompt` when given, otherwise resolve_osd_prompt_override.
std::optional<std::string> resolve_osd_prompt_text(const std::optional<std::string>& osd_prompt, const PromptMap* map);

//! `prompt` followed by "\n\nUser rules:\n" and the trimmed rules, when they are not blank.
std::string append_user_rules_block(std::string_view prompt, const std::optional<std::string>& rules);

//! "Reanalysis guidance:" with one line per non-blank text; nothing when all are blank.
std::optional<std::string> build_reanalysis_guidance_block(const std::optional<std::string>& what_was_wrong,
                                                           const std::optional<std::string>& what_to_expect,
                                                           const std::optional<std::string>& rules_and_hints);

//! The trimmed guidelines, or nothing when absent or blank.
std::optional<std::string> load_osd_guidelines(const std::optional<std::string>& text);

//! Appended to the event prompt when the structured record is asked for.
extern const std::string_view STRUCTURED_OUTPUT_INSTRUCTIONS;

//! Where the effective prompt map comes from: the built-in map with the user's
//! stored overrides put over their slots.
class PromptStore {
public:
    virtual ~PromptStore() = default;
    //! Never fails: without a database, or when the overrides cannot be read,
    //! the built-in map alone.
    [[nodiscard]] virtual PromptMap load_effective_prompt_map_best_effort(
        const std::optional<std::string>& database_url, const std::optional<std::string>& auth_token) const = 0;
};

//! The store that knows no overrides: always default_prompt_map(). The store
//! that reads them is persistence::prompts::database_prompt_store().
const PromptStore& builtin_prompt_store();

}  // namespace orvane::processor::prompts
