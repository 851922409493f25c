// The event list of a new record: events read from a plain-text reply, the
// normalisation of every parsed event, default tags and scenery removal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "processor/analytics.hpp"

namespace orvane::processor::analytics {

//! Events from a reply that holds no JSON object, one per line that has a
//! clock time or names a known kind of happening.
std::vector<EventRecord> parse_plain_text_events(std::string_view reply);

//! Normalises one parsed event in place: timestamp capped at the duration,
//! type/kind/tag words, description, tags, context and confidence.
void normalize_parsed_event(EventRecord& event, double video_duration_seconds);

//! The default tags of an event: its type word (unless "other") and the tags
//! of phrases in the description; never empty.
std::vector<std::string> derive_event_tags(std::string_view event_type, std::string_view description);

//! Drops the events whose type or kind is "scenery", keeping the others' order.
void remove_scenery_events(std::vector<EventRecord>& events);

//! Whole seconds (halves away from zero) as "MM:SS" with total minutes; negative
//! and non-finite values give "00:00".
std::string format_minutes_seconds(double seconds);

}  // namespace orvane::processor::analytics
