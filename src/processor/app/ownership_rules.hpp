// "Since" ownership rules read from the user's guidelines: a drone name or VTX
// type the pilot did not own yet on the video's date is removed from a record.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "processor/analytics.hpp"

namespace orvane::processor::app {

//! Corrects `record` in place by the "since" rules found in `guidelines`; no
//! guidelines, no rules or no video date leave it unchanged. Never fails.
void apply_ownership_rules(AnalyticsRecord& record, const std::optional<std::string>& guidelines);

//! The first "since" date of `rule_text` as "YYYY-MM-DD" (a month alone gives its first day).
std::optional<std::string> parse_ownership_since_date(std::string_view rule_text);

//! "YYYY-MM-DD" with month 1..12 and day 1..31 (the day is not checked against the month).
bool is_valid_ymd_date(std::string_view text);

//! The VTX type key that `text` names: "digital_walksnail", "digitil_hdzero", "digital_dji" or "analog".
std::optional<std::string> canonical_vtx_from_text(std::string_view text);

//! A drone name reduced to its comparison key, or nothing when nothing is left.
std::optional<std::string> normalize_drone_key(std::string_view name);

bool drone_key_in_set(std::string_view name, const std::set<std::string>& keys);

//! Clears `vtx_type` when it names an excluded key; otherwise, when present, sets `kept`.
void drop_excluded_vtx(std::optional<std::string>& vtx_type, const std::set<std::string>& excluded_keys, bool& kept);

}  // namespace orvane::processor::app
