/*
 * Turns a list of raw filter values into a Gemini prompt and the model's JSON reply into typed
 * suggestions. The request is serialized behind fixed instructions and sent together with a
 * response schema; the reply text then goes through a streaming reader that fills the three result
 * lists. The reply's shape is described three times, in the instructions, in the field tables of
 * the reader and in the schema builder, and these must change together. No state is kept between
 * calls, and errors travel back as results.
 */
#include "processor/filter_canonicalization.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace orvane::processor::filter_canonicalization {

// The rules in this text are requests to the model; the code below does not enforce them. An alias
// that matches no input value, or a value listed in two places, still comes back to the caller.
// The member names in the sample shape must stay equal to those in the field tables and the
// schema. The extern declaration in the header gives this constant external linkage, which a const
// at namespace scope would otherwise lack.
const char* const FILTER_CANONICALIZATION_INSTRUCTIONS =
    R"(You help canonicalize noisy filter values for a visual analysis application for drone videos.
The input is a JSON object with:
- "dimension": the filter dimension being reviewed, such as drone_name.
- "values": raw observed values with occurrence counts and optional examples.
- "existing_groups": optional canonical groups and aliases that the user has already approved.

Your task is entity-resolution assistance only. Propose reversible suggestions, and do not claim that the application has already changed any data.

Return JSON only, no markdown, with this shape:
{
  "groups": [
    {
      "canonical_name": "short display label",
      "aliases": ["raw values to merge into this group"],
      "confidence": 0.0,
      "reason": "brief evidence-based reason"
    }
  ],
  "ignored": [
    {
      "raw": "value that is likely not a real entity",
      "confidence": 0.0,
      "reason": "brief evidence-based reason"
    }
  ],
  "needs_review": [
    {
      "raw": "value that should stay unmerged until the user decides",
      "reason": "brief ambiguity reason"
    }
  ]
}

Decision rules:
- Treat existing_groups as authoritative: preserve approved canonical names and aliases unless the input explicitly asks for a review of them.
- Use generic similarity signals: differences in case, spacing and separators, OCR-like character confusions, edit distance, token overlap, shared numbers and suffixes, frequency imbalance and the context of the examples.
- Suggest a merge only when the values likely name the same real-world entity for this dimension.
- Do not hard-code or assume any particular user's fleet, equipment names, locations or taxonomy.
- Prefer needs_review over an overconfident merge.
- Mark firmware names, telemetry labels, generic placeholders, malformed fragments and values of unknown meaning as ignored only when they are unlikely to be valid entities.
- Let confidence reflect ambiguity: high only for obvious formatting or OCR variants, medium for plausible but review-worthy variants, low for weak signals.
- Every alias must exactly match one raw input value; never invent an alias.
- Every raw value should appear in at most one place: groups, ignored or needs_review.
- Keep reasons concise and grounded in observable string, count and example evidence.
- These are suggestions for user approval: the application must not silently change canonical groups from this output unless a separate user setting explicitly allows auto-apply.)";

namespace {

using nlohmann::ordered_json;

void write_string_list(JsonWriter& writer, const std::vector<std::string>& items) {
    writer.begin_array();
    for (const auto& item : items) writer.write_string(item);
    writer.end_array();
}

Result<std::vector<std::string>> read_strings(JsonReader& reader) { return json_read_string_list(reader); }

// The position of a field in this table is the index that read_group switches on, so reordering
// entries here without changing the switch would put values into the wrong members.
constexpr JsonField kGroupFields[] = {{"canonical_name", true}, {"aliases", true}, {"confidence", true},
                                      {"reason", true}};
constexpr JsonStructShape kGroupShape{"struct FilterCanonicalizationGroupSuggestion", kGroupFields, true};

// The order is tied to the switch in read_ignored in the same way.
constexpr JsonField kIgnoredFields[] = {{"raw", true}, {"confidence", true}, {"reason", true}};
constexpr JsonStructShape kIgnoredShape{"struct FilterCanonicalizationIgnoredSuggestion", kIgnoredFields, true};

// Unlike the other two records, this one carries no confidence, so reason has index 1 here.
constexpr JsonField kReviewFields[] = {{"raw", true}, {"reason", true}};
constexpr JsonStructShape kReviewShape{"struct FilterCanonicalizationReviewSuggestion", kReviewFields, true};

// The three lists are flagged false, unlike the record fields above, because a reply may leave out
// any of them. Their order gives the index for read_suggestion_list and also the element order of
// the array form.
constexpr JsonField kSuggestionFields[] = {{"groups", false}, {"ignored", false}, {"needs_review", false}};
constexpr JsonStructShape kSuggestionShape{"struct FilterCanonicalizationSuggestions", kSuggestionFields, true};

// The lambda is called with a field's index and reads that field's value from the same reader, so
// it must consume exactly one value per call. Index 3, the reason, is handled by the default case.
// A confidence is taken as read, with no check that it lies between 0 and 1.
Result<FilterCanonicalizationGroupSuggestion> read_group(JsonReader& reader) {
    FilterCanonicalizationGroupSuggestion group;
    auto status = json_read_struct(reader, kGroupShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(group.canonical_name, reader.read_string());
        case 1: return json_assign(group.aliases, read_strings(reader));
        case 2: return json_assign(group.confidence, reader.read_f64());
        default: return json_assign(group.reason, reader.read_string());
        }
    });
    // An error discards the partly filled record, so callers never see a group with only some of
    // its fields read.
    if (!status) return tl::unexpected(status.error());
    return group;
}

Result<FilterCanonicalizationIgnoredSuggestion> read_ignored(JsonReader& reader) {
    FilterCanonicalizationIgnoredSuggestion ignored;
    auto status = json_read_struct(reader, kIgnoredShape, [&](std::size_t index) -> Status {
        switch (index) {
        case 0: return json_assign(ignored.raw, reader.read_string());
        case 1: return json_assign(ignored.confidence, reader.read_f64());
        default: return json_assign(ignored.reason, reader.read_string());
        }
    });
    if (!status) return tl::unexpected(status.error());
    return ignored;
}

Result<FilterCanonicalizationReviewSuggestion> read_review(JsonReader& reader) {
    FilterCanonicalizationReviewSuggestion review;
    auto status = json_read_struct(reader, kReviewShape, [&](std::size_t index) -> Status {
        if (index == 0) return json_assign(review.raw, reader.read_string());
        return json_assign(review.reason, reader.read_string());
    });
    if (!status) return tl::unexpected(status.error());
    return review;
}

// Shared by the object form and the array form of the reply, so that both fill the lists in the
// same way. The index is a position in kSuggestionFields: 0 is groups, 1 is ignored and 2, by way
// of the default case, is needs_review.
Status read_suggestion_list(JsonReader& reader, FilterCanonicalizationSuggestions& out, std::size_t index) {
    switch (index) {
    case 0:
        return json_assign(out.groups, json_read_list<FilterCanonicalizationGroupSuggestion>(
                                           reader, [&] { return read_group(reader); }));
    case 1:
        return json_assign(out.ignored, json_read_list<FilterCanonicalizationIgnoredSuggestion>(
                                            reader, [&] { return read_ignored(reader); }));
    default:
        return json_assign(out.needs_review, json_read_list<FilterCanonicalizationReviewSuggestion>(
                                                 reader, [&] { return read_review(reader); }));
    }
}

// The suggestions record: every list may be missing, in the array form too,
// where lists absent at the end are empty.
Result<FilterCanonicalizationSuggestions> read_suggestions(JsonReader& reader) {
    FilterCanonicalizationSuggestions out;
    // Peeking only looks at the kind of the next value; the branch chosen below then reads that
    // value from its start.
    auto kind = reader.peek();
    if (!kind) return tl::unexpected(kind.error());
    // Anything that is not an array goes to the struct reader, which also produces the error for a
    // value of a wrong kind, such as a bare number.
    if (*kind != JsonValueKind::Array) {
        auto status = json_read_struct(reader, kSuggestionShape,
                                       [&](std::size_t index) { return read_suggestion_list(reader, out, index); });
        if (!status) return tl::unexpected(status.error());
        return out;
    }
    auto form = reader.begin_struct(kSuggestionShape);
    if (!form) return tl::unexpected(form.error());
    // The array form is walked by hand so that it may stop early. For a reply holding only a list
    // of groups, index 0 reads that list, the next call finds no further element, and the result
    // goes back with ignored and needs_review still empty. An empty array gives three empty lists.
    for (std::size_t index = 0; index < std::size(kSuggestionFields); ++index) {
        auto more = reader.next_element();
        if (!more) return tl::unexpected(more.error());
        if (!*more) return out;
        if (auto status = read_suggestion_list(reader, out, index); !status) return tl::unexpected(status.error());
    }
    // Reached only after all three lists have been read; the reader must still close the array
    // here.
    if (auto status = reader.end_struct_sequence(kSuggestionShape); !status) return tl::unexpected(status.error());
    return out;
}

// A braced list holding one pair with a string in front becomes a JSON object, here
// {"type":"string"}, and not a nested array.
ordered_json string_schema() { return ordered_json{{"type", "string"}}; }

// Marks every given property as required, in insertion order, which ordered_json preserves. A
// property that should be optional therefore cannot be expressed through this helper.
ordered_json object_schema(ordered_json properties) {
    ordered_json required = ordered_json::array();
    // The keys must be collected before properties is moved into the schema below; afterwards
    // there would be nothing left to list.
    for (const auto& item : properties.items()) required.push_back(item.key());
    ordered_json schema = ordered_json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

ordered_json array_schema(ordered_json items) {
    ordered_json schema = ordered_json::object();
    schema["type"] = "array";
    schema["items"] = std::move(items);
    return schema;
}

}  // namespace

// Members are written in a fixed order, so equal requests give equal prompts. An empty value list
// is still written, as an empty array, while the two parts that the instructions call optional are
// left out when empty.
Result<std::string> build_filter_canonicalization_prompt(const FilterCanonicalizationRequest& request) {
    JsonWriter writer;
    writer.begin_object();
    writer.write_key("dimension");
    writer.write_string(request.dimension);
    writer.write_key("values");
    writer.begin_array();
    for (const auto& value : request.values) {
        writer.begin_object();
        writer.write_key("raw");
        writer.write_string(value.raw);
        writer.write_key("count");
        writer.write_i64(value.count);
        // Leaving the key out spares the prompt an empty list for each value without examples.
        if (!value.examples.empty()) {
            writer.write_key("examples");
            write_string_list(writer, value.examples);
        }
        writer.end_object();
    }
    writer.end_array();
    if (!request.existing_groups.empty()) {
        writer.write_key("existing_groups");
        writer.begin_array();
        for (const auto& group : request.existing_groups) {
            writer.begin_object();
            writer.write_key("canonical_name");
            writer.write_string(group.canonical_name);
            writer.write_key("aliases");
            write_string_list(writer, group.aliases);
            writer.end_object();
        }
        writer.end_array();
    }
    writer.end_object();
    // The results of the single write calls are not looked at; finish() is the one place where a
    // serialization failure is picked up.
    auto json = writer.finish();
    if (!json) return fail("Failed serializing canonicalization request: " + json.error());
    return std::string(FILTER_CANONICALIZATION_INSTRUCTIONS) + "\n\nInput JSON:\n" + *json;
}

// The schema is stricter than the parser: object_schema makes all three lists required, whereas
// read_suggestions accepts a reply without them. Types are given as "object", "array", "string"
// and "number", and the confidence carries no range.
ordered_json filter_canonicalization_response_schema() {
    ordered_json group_properties = ordered_json::object();
    group_properties["canonical_name"] = string_schema();
    group_properties["aliases"] = array_schema(string_schema());
    group_properties["confidence"] = ordered_json{{"type", "number"}};
    group_properties["reason"] = string_schema();

    ordered_json ignored_properties = ordered_json::object();
    ignored_properties["raw"] = string_schema();
    ignored_properties["confidence"] = ordered_json{{"type", "number"}};
    ignored_properties["reason"] = string_schema();

    ordered_json review_properties = ordered_json::object();
    review_properties["raw"] = string_schema();
    review_properties["reason"] = string_schema();

    ordered_json properties = ordered_json::object();
    properties["groups"] = array_schema(object_schema(std::move(group_properties)));
    properties["ignored"] = array_schema(object_schema(std::move(ignored_properties)));
    properties["needs_review"] = array_schema(object_schema(std::move(review_properties)));
    return object_schema(std::move(properties));
}

Result<FilterCanonicalizationSuggestions> parse_filter_canonicalization_suggestions(std::string_view text) {
    return json_read_document(text, [](JsonReader& reader) { return read_suggestions(reader); });
}

// Runs build, request and parse in turn and stops at the first failure. Errors from building the
// prompt and from the provider are passed on unchanged, and only parse errors get a prefix here,
// so the message shows which step failed.
Result<FilterCanonicalizationSuggestions> suggest_filter_canonicalization_with_gemini(
    const FilterCanonicalizationRequest& request, const std::string& model, std::uint64_t timeout_secs,
    const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    auto prompt = build_filter_canonicalization_prompt(request);
    if (!prompt) return tl::unexpected(prompt.error());
    providers::gemini::GeminiTextRequest text_request;
    text_request.model = model;
    text_request.prompt = std::move(*prompt);
    text_request.timeout_secs = timeout_secs;
    // The request holds its schema through a shared pointer to const, so the temporary built here
    // stays alive as long as a copy of that pointer does.
    text_request.response_schema = std::make_shared<const ordered_json>(filter_canonicalization_response_schema());
    text_request.on_rate_limit = on_rate_limit;
    text_request.stop_check = stop_check;
    auto reply = providers::gemini::analyze_text(text_request);
    if (!reply) return tl::unexpected(reply.error());
    // The model's text is parsed even though a schema was sent, and a reply that does not fit the
    // expected shape becomes an error instead of a partial result.
    auto parsed = parse_filter_canonicalization_suggestions(*reply);
    if (!parsed) return fail("Failed parsing filter canonicalization suggestions: " + parsed.error());
    return parsed;
}

}  // namespace orvane::processor::filter_canonicalization
