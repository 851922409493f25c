// Reading a provider's analysis reply: the JSON candidate inside fences or
// prose, clock times where numbers belong, and the normalised members that
// record building uses. Pure functions; nothing here reports an error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "processor/analytics.hpp"

namespace orvane::processor::analytics {

//! What a reply's JSON object gave, normalised. `closed_events` of a reply is
//! never read: closed events are always derived.
struct ParsedProviderOutput {
    std::optional<double> overall_flight_time_seconds;
    std::vector<ObjectExtractionRecord> objects;
    std::vector<LocationExtractionRecord> locations;
    std::vector<EventRecord> events;
    std::optional<std::string> drone_name;
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<std::string> timeline_text;
    std::optional<std::string> primary_location;

    bool operator==(const ParsedProviderOutput&) const = default;
};

//! The object keys that a reply may report, in seed order.
std::span<const std::string_view> default_object_keys();

//! The location keys, in seed order.
std::span<const std::string_view> default_location_keys();

//! The reply's JSON object, normalised; absent when the reply holds no JSON
//! candidate, the candidate does not parse (also after
//! `convert_time_fields_to_seconds`) or its value is not an object.
std::optional<ParsedProviderOutput> parse_provider_output(std::string_view reply);

//! The text between the first two ``` fences (trimmed, leading "json" removed),
//! else the text from the first "{" through the last "}", else absent.
std::optional<std::string> strip_code_fences(std::string_view reply);

//! Lines holding "start_time_seconds" or "end_time_seconds" with a clock-time
//! value get the value in seconds; every line is written with a line feed.
std::string convert_time_fields_to_seconds(std::string_view text);

//! "indoors", "outdoor", "backyard", "field" or "forest" for the words that
//! name them; absent for anything else.
std::optional<std::string> normalize_location_key(std::string_view text);

//! The trimmed name; absent when empty, "null" or a generic label such as "DJI".
std::optional<std::string> clean_drone_name(std::string_view text);

//! The context keywords found as substrings of the lower-cased text, in
//! keyword-list order, without repeats.
std::vector<std::string> extract_context_keywords(std::string_view text);

//! The first sentence, white space collapsed, ending with ".".
std::optional<std::string> normalize_summary_sentence(const std::optional<std::string>& text);

}  // namespace orvane::processor::analytics
