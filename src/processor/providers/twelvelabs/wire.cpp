/*
 * Turns reply text into JSON and JSON into typed records, with errors that name the offending
 * field or type. parse_reply_json builds the document through StrictDomBuilder, which files
 * repeated keys under a marker. The record readers pass their field names to gather_fields, which
 * refuses a marked duplicate of a listed field, and then convert each field with required or
 * optional_field. Values kept as free-form JSON go through without_duplicate_markers first, so the
 * markers don't reach the records.
 */
#include "processor/providers/twelvelabs/wire.hpp"

#include <initializer_list>
#include <set>

#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/client.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;

const std::string& marker_prefix() {
    // The length is given because the text starts with a zero character; without it the string
    // would end there and be empty. It is 1 + 9 + 1 = 11.
    static const std::string prefix("\0duplicate\0", 11);
    return prefix;
}

// Builds the document like the stock parser, except that a key repeated inside
// one object is stored under its marker instead of overwriting the first value.
class StrictDomBuilder {
public:
    // The builder writes straight into root, which must outlive it. sax_parse calls the handlers
    // below in document order, and a handler that returns true lets the parse go on.
    explicit StrictDomBuilder(json& root) : root_(root) {}

    bool null() { return place(json(nullptr)); }
    bool boolean(bool value) { return place(json(value)); }
    bool number_integer(json::number_integer_t value) { return place(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return place(json(value)); }
    bool string(json::string_t& value) { return place(json(std::move(value))); }
    bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        auto& keys = stack_.back().keys;
        // insert reports whether the name is new in this object. For {"a":1,"a":2,"a":3} the key a
        // keeps 1, while its marker first gets 2 and then 3, so just the first and last values
        // survive.
        pending_key_ = keys.insert(name).second ? name : duplicate_key_marker(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& error) {
        // Returning false makes sax_parse stop and return false; parse_reply_json then picks up
        // the text stored here.
        error_ = error.what();
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }

private:
    // One container still being filled: where it sits in the tree, and the names seen in it so
    // far. The set belongs to one object, so nested objects may reuse a name of their parent.
    struct Open {
        json* value;
        std::set<std::string> keys;
    };

    // Stores a value where the parse stands: as the root, at the end of the open array, or under
    // the pending key of the open object. The returned address lets open go on filling a container
    // in place.
    json* slot_for(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[pending_key_];
        slot = std::move(value);
        return &slot;
    }
    bool place(json value) {
        slot_for(std::move(value));
        return true;
    }
    bool open(json value) {
        // Only closed siblings move when a parent array grows; open ancestors stay put.
        stack_.push_back(Open{slot_for(std::move(value)), {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::vector<Open> stack_;
    std::string pending_key_;
    std::string error_;
};

// Names a value for error messages, with its content for scalars. dump adds the quotes of a
// string, so abc appears as string "abc"; arrays and objects are given by kind alone.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

Result<std::string> read_text(const json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<std::uint64_t> read_u64(const json& value) {
    // The unsigned test must come first, since is_number_integer is true for unsigned values as
    // well. The parser stores 5 as unsigned, -5 as signed and 5.0 as floating point, so the last
    // two fail with different messages.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return fail("invalid value: integer `" + value.dump() + "`, expected u64");
    return fail(invalid_type(value, "u64"));
}

// The listed fields of a record, by position in `names`; null where absent.
Result<std::vector<const json*>> gather_fields(const json& value, std::string_view record,
                                               std::initializer_list<const char*> names) {
    // The pointers refer into value, so it must outlive them. The result has one entry per name,
    // in the order of names, which lets readers use fixed positions.
    std::vector<const json*> fields;
    fields.reserve(names.size());
    if (value.is_object()) {
        for (const char* name : names) {
            // Only listed names are checked, so a repeated or unknown key that the record doesn't
            // use does no harm.
            if (value.contains(duplicate_key_marker(name))) return fail("duplicate field `" + std::string(name) + "`");
            auto it = value.find(name);
            fields.push_back(it == value.end() ? nullptr : &*it);
        }
        return fields;
    }
    if (value.is_array()) {
        if (value.size() > names.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                        " with " + std::to_string(names.size()) + " elements");
        }
        // An array is read by position: for names status, chunks_completed, chunks_failed,
        // ["active", 3] gives the first two and null for the third. A longer array was refused
        // above.
        for (size_t i = 0; i < names.size(); ++i) fields.push_back(i < value.size() ? &value[i] : nullptr);
        return fields;
    }
    return fail(invalid_type(value, record));
}

template <class T, class Reader>
Status required(const json* field, const char* name, T& out, Reader reader) {
    // Just an absent field counts as missing. A field present as JSON null goes to the reader,
    // which reports the wrong type. out is left untouched on failure.
    if (!field) return fail(missing_field(name));
    auto value = reader(*field);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
}

template <class T, class Reader>
Status optional_field(const json* field, T& out, Reader reader) {
    // Absence keeps the default already in out, but a present null is still passed to the reader
    // and fails if that doesn't accept it.
    if (!field) return {};
    auto value = reader(*field);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> read_headers(const json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    std::vector<std::pair<std::string, std::string>> headers;
    // A repeated header takes its last value instead of failing. The copy needs a name because
    // items() refers to it during the whole loop.
    const json cleaned = without_duplicate_markers(value);
    for (const auto& [name, header_value] : cleaned.items()) {
        auto text = read_text(header_value);
        if (!text) return fail(text.error());
        headers.emplace_back(name, std::move(*text));
    }
    return headers;
}

std::optional<JsonBox> any_value(const json* field) {
    // Absent and null both become no value, so callers can't tell them apart.
    if (!field || field->is_null()) return std::nullopt;
    return JsonBox(without_duplicate_markers(*field));
}

}  // namespace

// Holds a json through a pointer but behaves like a value: copies are deep, and a default box
// holds JSON null. Moving leaves the source without a json, so it must be assigned anew before it
// is copied from.
JsonBox::JsonBox() : value_(std::make_unique<json>()) {}
JsonBox::JsonBox(const json& value) : value_(std::make_unique<json>(value)) {}
JsonBox::JsonBox(const JsonBox& other) : value_(std::make_unique<json>(*other.value_)) {}
JsonBox& JsonBox::operator=(const JsonBox& other) {
    if (this != &other) value_ = std::make_unique<json>(*other.value_);
    return *this;
}
JsonBox::JsonBox(JsonBox&&) noexcept = default;
JsonBox& JsonBox::operator=(JsonBox&&) noexcept = default;
// Defined here because deleting through unique_ptr needs the complete json type, which this file
// includes.
JsonBox::~JsonBox() = default;

std::string duplicate_key_marker(const std::string& key) { return marker_prefix() + key; }

// Returns a copy in which marked keys have taken back their own names, at every depth: a stored as
// 1 with a marked 2 becomes a with 2.
json without_duplicate_markers(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value) out.push_back(without_duplicate_markers(item));
        return out;
    }
    if (!value.is_object()) return value;
    json out = json::object();
    // Two passes are needed because the object iterates in key order and the marker's leading zero
    // sorts before ordinary names. In a single pass the first value would overwrite the last.
    for (const auto& [key, item] : value.items()) {
        if (!key.starts_with(marker_prefix())) out[key] = without_duplicate_markers(item);
    }
    // The last of repeated keys wins, as in an ordinary reader.
    for (const auto& [key, item] : value.items()) {
        if (key.starts_with(marker_prefix())) out[key.substr(marker_prefix().size())] = without_duplicate_markers(item);
    }
    return out;
}

Result<json> parse_reply_json(std::string_view text) {
    json root;
    StrictDomBuilder builder(root);
    try {
        // By default sax_parse also refuses text after the document, so a reply with trailing
        // content fails as a whole.
        if (!json::sax_parse(text.begin(), text.end(), &builder)) {
            return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
        }
    } catch (const json::exception& error) {
        return fail(error.what());
    }
    return root;
}

Result<UploadUrl> read_upload_url(const json& value) {
    auto fields = gather_fields(value, "struct UploadUrl", {"chunk_index", "url"});
    if (!fields) return fail(fields.error());
    UploadUrl out;
    if (auto s = required((*fields)[0], "chunk_index", out.chunk_index, read_u64); !s) return fail(s.error());
    if (auto s = required((*fields)[1], "url", out.url, read_text); !s) return fail(s.error());
    return out;
}

Result<std::vector<UploadUrl>> read_upload_url_list(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<UploadUrl> urls;
    urls.reserve(value.size());
    for (const auto& item : value) {
        auto url = read_upload_url(item);
        // One bad entry fails the whole list; no partial list is returned.
        if (!url) return fail(url.error());
        urls.push_back(std::move(*url));
    }
    return urls;
}

Result<MultipartUploadSession> read_multipart_upload_session(const json& value) {
    // The positions in f follow this list, and so does the array form of the record. Adding or
    // moving a name means changing the indices below with it.
    auto fields = gather_fields(value, "struct MultipartUploadSession",
                                {"upload_id", "asset_id", "upload_urls", "upload_headers", "chunk_size", "total_chunks"});
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    MultipartUploadSession out;
    if (auto s = required(f[0], "upload_id", out.upload_id, read_text); !s) return fail(s.error());
    if (auto s = required(f[1], "asset_id", out.asset_id, read_text); !s) return fail(s.error());
    // URLs and headers may be absent: the upload then requests its URLs itself and sends no extra
    // headers.
    if (auto s = optional_field(f[2], out.upload_urls, read_upload_url_list); !s) return fail(s.error());
    if (auto s = optional_field(f[3], out.upload_headers, read_headers); !s) return fail(s.error());
    if (auto s = required(f[4], "chunk_size", out.chunk_size, read_u64); !s) return fail(s.error());
    if (auto s = required(f[5], "total_chunks", out.total_chunks, read_u64); !s) return fail(s.error());
    return out;
}

Result<UploadStatus> read_upload_status(const json& value) {
    // Only status is required. Counts that are absent keep the defaults of UploadStatus, so a
    // reply with just a status still reads.
    auto fields = gather_fields(value, "struct UploadStatus", {"status", "chunks_completed", "chunks_failed"});
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    UploadStatus out;
    if (auto s = required(f[0], "status", out.status, read_text); !s) return fail(s.error());
    if (auto s = optional_field(f[1], out.chunks_completed, read_u64); !s) return fail(s.error());
    if (auto s = optional_field(f[2], out.chunks_failed, read_u64); !s) return fail(s.error());
    return out;
}

Result<AssetStatus> read_asset_status(const json& value) {
    // Other keys of the asset are ignored here; the upload code searches the raw reply itself for
    // a failure message.
    auto fields = gather_fields(value, "struct AssetStatus", {"status"});
    if (!fields) return fail(fields.error());
    AssetStatus out;
    if (auto s = required((*fields)[0], "status", out.status, read_text); !s) return fail(s.error());
    return out;
}

Result<AnalysisTaskCreate> read_analysis_task_create(const json& value) {
    auto fields = gather_fields(value, "struct AnalysisTaskCreate", {"task_id", "status"});
    if (!fields) return fail(fields.error());
    AnalysisTaskCreate out;
    if (auto s = required((*fields)[0], "task_id", out.task_id, read_text); !s) return fail(s.error());
    if (auto s = required((*fields)[1], "status", out.status, read_text); !s) return fail(s.error());
    return out;
}

Result<AnalysisTaskStatus> read_analysis_task_status(const json& value) {
    auto fields = gather_fields(value, "struct AnalysisTaskStatus", {"status", "result", "error"});
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    AnalysisTaskStatus out;
    if (auto s = required(f[0], "status", out.status, read_text); !s) return fail(s.error());
    // result and error may have any JSON shape, so they are boxed without a type check and can't
    // fail the read.
    out.result = any_value(f[1]);
    out.error = any_value(f[2]);
    return out;
}

}  // namespace orvane::processor::providers::twelvelabs
