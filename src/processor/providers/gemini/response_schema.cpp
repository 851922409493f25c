// The response schema of a structured video analysis, in the Gemini schema dialect.
#include "processor/providers/gemini.hpp"

#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;

// The nullable key is written only when it is true, so a plain field carries nothing but its type:
// scalar("STRING", false) gives {"type":"STRING"}.
ordered_json scalar(const char* type, bool nullable) {
    ordered_json schema = ordered_json::object();
    schema["type"] = type;
    if (nullable) schema["nullable"] = true;
    return schema;
}

// ordered_json keeps keys in the order of insertion, so the assignments here fix the output order
// as type, nullable, items. The nullable flag concerns the array itself; whether an element may be
// null is set in the items schema passed in.
ordered_json array_of(ordered_json items, bool nullable) {
    ordered_json schema = ordered_json::object();
    schema["type"] = "ARRAY";
    if (nullable) schema["nullable"] = true;
    schema["items"] = std::move(items);
    return schema;
}

// Required names and properties are two separate lists and nothing compares them. A property left
// out of the first list is optional, and a misspelt required name would be emitted as it stands,
// so both need editing when a field is renamed.
ordered_json object_of(std::initializer_list<const char*> required,
                       std::initializer_list<std::pair<const char*, ordered_json>> properties) {
    ordered_json schema = ordered_json::object();
    schema["type"] = "OBJECT";
    schema["required"] = ordered_json::array();
    for (const char* name : required) schema["required"].push_back(name);
    schema["properties"] = ordered_json::object();
    // Elements of an initializer_list are const, so each property is copied rather than moved.
    // Properties come out in the order the caller wrote them.
    for (const auto& [name, property] : properties) schema["properties"][name] = property;
    return schema;
}

// Required and nullable are independent here. drone_name is both, so the key has to be present but
// may hold null, while timeline_text, primary_location, objects, locations and closed_events are
// nullable and not required, so a reply may also leave them out. The events array is required and
// not nullable, which makes an empty array the way to report no events.
ordered_json video_root_schema() {
    const ordered_json object_item = object_of({"object_key", "count"}, {
                                                                            {"object_key", scalar("STRING", false)},
                                                                            {"count", scalar("NUMBER", false)},
                                                                        });
    const ordered_json location_item =
        object_of({"location_key", "confidence", "is_primary"}, {
                                                                    {"location_key", scalar("STRING", false)},
                                                                    {"confidence", scalar("NUMBER", false)},
                                                                    {"is_primary", scalar("BOOLEAN", false)},
                                                                });
    // The timestamp is the one nullable field of this item: an event without a known time still
    // has to carry the key, with null as its value.
    const ordered_json closed_event_item =
        object_of({"event_key", "timestamp", "description", "confidence"}, {
                                                                               {"event_key", scalar("STRING", false)},
                                                                               {"timestamp", scalar("STRING", true)},
                                                                               {"description", scalar("STRING", false)},
                                                                               {"confidence", scalar("NUMBER", false)},
                                                                           });
    // "context" lists "items" before "nullable", unlike the other nullable arrays.
    ordered_json context = ordered_json::object();
    // Built by hand because array_of would place nullable ahead of items.
    context["type"] = "ARRAY";
    context["items"] = scalar("STRING", false);
    context["nullable"] = true;
    const ordered_json event_item =
        object_of({"event_type", "timestamp", "description", "tags", "confidence", "context", "notes"},
                  {
                      {"event_type", scalar("STRING", false)},
                      {"timestamp", scalar("STRING", true)},
                      {"description", scalar("STRING", false)},
                      {"tags", array_of(scalar("STRING", false), false)},
                      {"confidence", scalar("NUMBER", false)},
                      {"context", context},
                      {"notes", scalar("STRING", true)},
                  });
    return object_of({"drone_name", "video_summary", "keyframe_timestamp", "overall_flight_time_seconds", "events"},
                     {
                         {"drone_name", scalar("STRING", true)},
                         {"video_summary", scalar("STRING", true)},
                         {"keyframe_timestamp", scalar("STRING", true)},
                         {"timeline_text", scalar("STRING", true)},
                         {"primary_location", scalar("STRING", true)},
                         {"objects", array_of(object_item, true)},
                         {"locations", array_of(location_item, true)},
                         {"closed_events", array_of(closed_event_item, true)},
                         {"overall_flight_time_seconds", scalar("NUMBER", true)},
                         {"events", array_of(event_item, false)},
                     });
}

}  // namespace

// The schema goes out wrapped by build_generation_config, so callers get the value for a body's
// generationConfig key and not a bare schema.
ordered_json build_video_response_schema() { return build_generation_config(video_root_schema()); }

// Builds a flat object schema from pairs of key and type. Each key is both required and nullable,
// so a missing value is reported as an explicit null instead of an absent key. An empty span gives
// an object with empty required and properties.
ordered_json build_nullable_fields_schema(std::span<const std::pair<const char*, const char*>> fields) {
    ordered_json schema = ordered_json::object();
    schema["type"] = "OBJECT";
    ordered_json required = ordered_json::array();
    ordered_json properties = ordered_json::object();
    for (const auto& [key, type] : fields) {
        required.push_back(key);
        ordered_json property = ordered_json::object();
        property["type"] = type;
        property["nullable"] = true;
        // The string_view makes this a comparison of text; comparing the two const char pointers
        // directly would compare addresses.
        if (std::string_view(key) == "vtx_type") {
            property["enum"] =
                ordered_json::array({"analog", "digital_dji", "digital_walksnail", "digitil_hdzero", "action_camera"});
        }
        properties[key] = std::move(property);
    }
    // Assigned after the loop, in the same type, required, properties order that object_of
    // produces.
    schema["required"] = std::move(required);
    schema["properties"] = std::move(properties);
    return schema;
}

}  // namespace orvane::processor::providers::gemini
