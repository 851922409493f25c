// The closed event vocabulary: the fixed, ordered list of manoeuvre keys that
// free event text is mapped onto, with each key's default description.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::processor::analytics {

//! One key of the closed vocabulary and its default description.
struct ClosedEventDefinition {
    std::string_view key;
    std::string_view description;
};

inline constexpr std::size_t kClosedEventKeyCount = 54;

//! The 54 definitions in vocabulary order; a key's index is its sort order.
std::span<const ClosedEventDefinition, kClosedEventKeyCount> closed_event_definitions();

//! The 54 keys in vocabulary order.
std::span<const std::string_view, kClosedEventKeyCount> closed_event_keys();

//! The keys as owned texts, in order (the `taxonomy_tags` of a new record).
std::vector<std::string> closed_event_key_list();

//! True when `key` is exactly one of the 54 keys (byte for byte).
bool is_closed_event_key(std::string_view key);

//! The key with every underscore replaced by a space ("barrel_roll" -> "barrel roll").
std::string closed_event_display_name(std::string_view key);

//! The default description of `key` when it is exactly one of the keys;
//! absent for anything else (other case, aliases, "scenery", empty text).
std::optional<std::string_view> default_event_definition_description(std::string_view key);

}  // namespace orvane::processor::analytics
