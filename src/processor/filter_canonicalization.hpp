// Asks Gemini how the noisy raw values of one filter dimension (drone names read
// from the OSD, for example) should be grouped under canonical names, which to
// ignore and which to leave to the user. It only proposes; nothing is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processor/provider_callbacks.hpp"
#include "util/result.hpp"

namespace orvane::processor::filter_canonicalization {

struct FilterCanonicalizationValue {
    std::string raw;
    std::int64_t count = 0;
    std::vector<std::string> examples;
};

//! A group the user has approved.
struct FilterCanonicalizationExistingGroup {
    std::string canonical_name;
    std::vector<std::string> aliases;
};

struct FilterCanonicalizationRequest {
    std::string dimension;
    std::vector<FilterCanonicalizationValue> values;
    std::vector<FilterCanonicalizationExistingGroup> existing_groups;
};

struct FilterCanonicalizationGroupSuggestion {
    std::string canonical_name;
    std::vector<std::string> aliases;
    double confidence = 0.0;
    std::string reason;
};

struct FilterCanonicalizationIgnoredSuggestion {
    std::string raw;
    double confidence = 0.0;
    std::string reason;
};

struct FilterCanonicalizationReviewSuggestion {
    std::string raw;
    std::string reason;
};

struct FilterCanonicalizationSuggestions {
    std::vector<FilterCanonicalizationGroupSuggestion> groups;
    std::vector<FilterCanonicalizationIgnoredSuggestion> ignored;
    std::vector<FilterCanonicalizationReviewSuggestion> needs_review;
};

//! The fixed instructions that open every prompt.
extern const char* const FILTER_CANONICALIZATION_INSTRUCTIONS;

//! The instructions, then "\n\nInput JSON:\n" and the request as pretty JSON.
Result<std::string> build_filter_canonicalization_prompt(const FilterCanonicalizationRequest& request);

//! The response schema (lower-case type names) of the suggestions.
nlohmann::ordered_json filter_canonicalization_response_schema();

//! Reads the whole reply: an object (unknown members skipped, missing lists
//! empty) or an array of the three lists. Errors are the reader's messages.
Result<FilterCanonicalizationSuggestions> parse_filter_canonicalization_suggestions(std::string_view text);

//! One text request to Gemini; the reply is returned as parsed, unchecked
//! against the input values.
Result<FilterCanonicalizationSuggestions> suggest_filter_canonicalization_with_gemini(
    const FilterCanonicalizationRequest& request, const std::string& model, std::uint64_t timeout_secs,
    const RateLimitRetryCallback& on_rate_limit = {}, const StopCheck& stop_check = {});

}  // namespace orvane::processor::filter_canonicalization
