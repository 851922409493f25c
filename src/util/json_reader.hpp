// A strict pull reader of JSON documents: the caller asks for the value it
// expects and gets it or an error text ending in " at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane {

enum class JsonValueKind { Null, Boolean, Number, String, Array, Object };

//! One member of a record read from a JSON object.
struct JsonField {
    std::string_view key;
    bool required = false;
};

//! How a record is read: its name in type errors ("struct SourceMeta"), its
//! members in declaration order (at most 64), and whether an array holding
//! every member positionally is accepted as well as an object.
struct JsonStructShape {
    std::string_view name;
    std::span<const JsonField> fields;
    bool sequence_form = false;
};

//! Reads the JSON text it was given, one value at a time. Positions in error
//! texts are those of the character where reading stopped, counted from 1.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    //! Skips white space and tells which kind of value follows.
    Result<JsonValueKind> peek();

    //! Consumes a null and returns true, or returns false leaving any other value.
    Result<bool> consume_null();

    Result<std::string> read_string();
    //! Any number; integers are converted.
    Result<double> read_f64();
    Result<bool> read_bool();
    Result<std::int64_t> read_i64();
    Result<std::uint32_t> read_u32();
    Result<std::uint64_t> read_u64();

    //! The same, with null read as absent.
    Result<std::optional<std::string>> read_optional_string();
    Result<std::optional<double>> read_optional_f64();
    Result<std::optional<std::uint32_t>> read_optional_u32();

    //! Opens an object; any other value fails as an invalid type expecting `expected`.
    Status begin_object(std::string_view expected);
    //! The next key of the open object (valid until the next call), or nothing
    //! once the object has closed.
    Result<std::optional<std::string_view>> next_key();
    //! Opens an array; any other value fails as an invalid type expecting `expected`.
    Status begin_array(std::string_view expected);
    //! True when another element of the open array follows, false once it has closed.
    Result<bool> next_element();

    //! Reads past one well-formed value of any kind.
    Status skip_value();
    //! Fails unless only white space is left.
    Status finish();

    enum class StructForm { Object, Sequence };
    //! Opens a record's object (or array, when the shape allows it).
    Result<StructForm> begin_struct(const JsonStructShape& shape);
    //! "duplicate field `key`" at the key just read.
    [[nodiscard]] tl::unexpected<std::string> duplicate_field(std::string_view key) const;
    //! The first required member of `shape` missing from `seen`, at the closing brace.
    [[nodiscard]] Status check_required(const JsonStructShape& shape, std::uint64_t seen) const;
    //! An array form that ended after `count` of the shape's members.
    [[nodiscard]] tl::unexpected<std::string> sequence_too_short(const JsonStructShape& shape,
                                                                 std::size_t count) const;
    //! Closes a record's array form; further elements fail as a wrong length.
    Status end_struct_sequence(const JsonStructShape& shape);

    //! The offset of the next character to read; after `peek`, where the next value starts.
    [[nodiscard]] std::size_t offset() const { return pos_; }
    //! `message` with the position of the character at `offset`.
    [[nodiscard]] tl::unexpected<std::string> error_at(std::size_t offset, std::string_view message) const;

private:
    struct Number {
        std::string_view text;
        bool integer = false;
        bool negative = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
    };
    struct Frame {
        bool object = false;
        bool first = true;
    };

    void skip_whitespace();
    Result<std::string_view> parse_string(std::string& scratch);
    Result<Number> parse_number();
    Status parse_literal(std::string_view word);
    Result<double> number_to_f64(const Number& number);
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    //! Reads the value that is there to describe it: "invalid type: <found>, expected <expected>".
    tl::unexpected<std::string> invalid_type(std::string_view expected);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    std::string key_scratch_;
    std::string value_scratch_;
    std::size_t last_key_end_ = 0;
    std::size_t last_close_ = 0;
};

//! Stores a read value into `target`, or passes the error on.
template <class T>
Status json_assign(T& target, Result<T>&& value) {
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    target = std::move(*value);
    return {};
}

//! Reads a record by `shape`, calling `read_field(index)` to read the value of
//! each listed member. Unlisted keys are skipped, a repeated key fails, and at
//! the closing brace the first missing required member (in declaration order)
//! fails. Members not read keep the value they had.
template <class ReadField>
Status json_read_struct(JsonReader& reader, const JsonStructShape& shape, ReadField&& read_field) {
    auto form = reader.begin_struct(shape);
    if (!form) return tl::unexpected<std::string>(std::move(form.error()));
    if (*form == JsonReader::StructForm::Sequence) {
        for (std::size_t index = 0; index < shape.fields.size(); ++index) {
            auto more = reader.next_element();
            if (!more) return tl::unexpected<std::string>(std::move(more.error()));
            if (!*more) return reader.sequence_too_short(shape, index);
            if (Status status = read_field(index); !status) return status;
        }
        return reader.end_struct_sequence(shape);
    }
    std::uint64_t seen = 0;
    while (true) {
        auto key = reader.next_key();
        if (!key) return tl::unexpected<std::string>(std::move(key.error()));
        if (!*key) break;
        std::size_t index = 0;
        while (index < shape.fields.size() && shape.fields[index].key != **key) ++index;
        if (index == shape.fields.size()) {
            if (Status status = reader.skip_value(); !status) return status;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return reader.duplicate_field(**key);
        seen |= bit;
        if (Status status = read_field(index); !status) return status;
    }
    return reader.check_required(shape, seen);
}

//! Reads an array, each element with `read_element()` returning Result<T>.
template <class T, class ReadElement>
Result<std::vector<T>> json_read_list(JsonReader& reader, ReadElement&& read_element) {
    if (Status status = reader.begin_array("a sequence"); !status)
        return tl::unexpected<std::string>(std::move(status.error()));
    std::vector<T> items;
    while (true) {
        auto more = reader.next_element();
        if (!more) return tl::unexpected<std::string>(std::move(more.error()));
        if (!*more) return items;
        auto item = read_element();
        if (!item) return tl::unexpected<std::string>(std::move(item.error()));
        items.push_back(std::move(*item));
    }
}

//! An array of strings.
Result<std::vector<std::string>> json_read_string_list(JsonReader& reader);

//! Reads `text` as one value with `read_value(reader)`; only white space may follow it.
template <class ReadValue>
auto json_read_document(std::string_view text, ReadValue&& read_value) {
    JsonReader reader(text);
    auto value = read_value(reader);
    if (value) {
        if (Status status = reader.finish(); !status) return decltype(value)(tl::unexpected<std::string>(status.error()));
    }
    return value;
}

}  // namespace orvane
