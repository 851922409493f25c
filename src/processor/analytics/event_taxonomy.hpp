// The closed event vocabulary: the fixed, ordered list of manoeuvre keys that
// free event text is mapped onto, with each key's default description; and the
// deterministic rules that map event words, event lists and timeline text onto
// it. Everything here is a pure function.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/analytics.hpp"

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

//! The comparison form of the taxonomy: trimmed, ASCII letters lower-cased,
//! apostrophes, hyphens and underscores made spaces, white-space runs collapsed
//! to one space. "  Rubik's-Cube " -> "rubik s cube".
std::string normalize_match_text(std::string_view text);

//! Key-like text ("Matty Flip", "power-loop", "Immelmann") as a closed key;
//! falls back to the phrase rules of the strict mapping.
std::optional<std::string> canonicalize_closed_event_key(std::string_view text);

//! Free text mapped onto a closed key by the ordered phrase rules; the first
//! matching rule decides and phrases match anywhere, also inside words.
std::optional<std::string> derive_strict_closed_event_key_from_text(std::string_view text);

//! "MM:SS" or "HH:MM:SS" (each part a decimal number, no range check) as
//! seconds; absent for any other form.
std::optional<double> parse_time_seconds(std::string_view text);

//! A timeline line's leading clock time ("[00:12]", "- 00:12:") and the rest
//! of the line; absent when the line does not start with a time.
std::optional<std::pair<std::string, std::string>> split_timeline_line(std::string_view line);

//! One closed event, with confidence 0, per line of `text` that maps onto a key.
std::vector<ClosedEventRecord> derive_canonical_closed_events_from_timeline_text(std::string_view text);

//! At most one closed event per event, from its type, kind, description and
//! notes; timestamp, description and confidence are the event's own.
std::vector<ClosedEventRecord> derive_closed_events_from_events(const std::vector<EventRecord>& events);

//! Unicode lower case with hyphens and spaces made underscores; empty becomes
//! "other", "under_table"/"under_chair" become "passing_under". Not trimmed.
std::string normalize_event_type(std::string_view text);

//! `normalize_event_type` plus the arm/disarm/camera-motion aliases.
std::string normalize_event_kind(std::string_view text);

//! Trimmed `normalize_event_type` form, except that empty stays empty.
std::string normalize_event_tag(std::string_view text);

}  // namespace orvane::processor::analytics
