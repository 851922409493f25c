// The pretty JSON writer of stored documents: two-space indentation, one
// member or element per line, ": " after keys, shortest round-trip floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane {

//! Writes one JSON value into a text buffer. Calls that misuse the nesting
//! (a value in an object without a key, a key outside an object, a second root
//! value, closing the wrong container) or pass text that is not UTF-8 record the
//! first error; later calls are ignored and `finish` returns that error.
class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    //! Starts a member of the open object; the next call writes its value.
    void write_key(std::string_view key);
    void write_string(std::string_view text);
    //! A finite float in shortest form, or null for NaN and infinity.
    void write_f64(double value);
    void write_i64(std::int64_t value);
    void write_u64(std::uint64_t value);
    void write_bool(bool value);
    void write_null();

    [[nodiscard]] Status status() const;
    //! The finished document without a trailing line break, or the first error.
    Result<std::string> finish();

private:
    struct Frame {
        bool object = false;
        std::size_t count = 0;
        bool key_written = false;
    };
    bool before_value();
    bool set_error(std::string message);
    void close(bool object);

    std::string out_;
    std::vector<Frame> stack_;
    std::string error_;
    bool root_written_ = false;
};

//! Appends a finite float as the shortest text that reads back to it ("30.0",
//! "0.00001", "1e+16", "1e-6"); NaN and infinity append "null".
void append_json_f64(std::string& out, double value);

//! Appends `text` as a JSON string with the stored documents' escapes; false
//! (nothing appended) when `text` is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

//! One member whose value is an optional float: absent or not finite gives null.
Status json_write_optional_f64_field(JsonWriter& object, std::string_view key, const std::optional<double>& value);

//! One member whose value is an optional text: absent gives null.
Status json_write_optional_string_field(JsonWriter& object, std::string_view key,
                                        const std::optional<std::string>& value);

//! The member "count" with a signed 64-bit integer value.
Status json_write_count_field(JsonWriter& object, std::int64_t value);

}  // namespace orvane
