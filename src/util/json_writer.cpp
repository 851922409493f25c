/*
 * Builds indented JSON text in a single string. Values pass through `before_value`, which checks
 * the nesting kept in `stack_` and writes the separator of an array element; `write_key` does the
 * same for an object member, and the frame's `key_written` flag ties a key to the one value that
 * must follow it. The first misuse is kept in `error_`, after which nothing more is appended, and
 * `finish` hands over either the text or that error. The two append functions hold the number and
 * string formats and need no writer.
 */
#include "util/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/text.hpp"

namespace orvane {

namespace {

// Bytes that need an escape inside a JSON string: controls, '"' and '\'.
constexpr std::array<bool, 256> make_escape_table() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
constexpr auto kNeedsEscape = make_escape_table();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    }
}

}  // namespace

// Takes the significant digits and the decimal exponent apart, then uses plain notation for
// exponents -5 to 15 and scientific notation outside them. Zero arrives as "0e+00" and leaves as
// "0.0"; negative zero keeps its sign.
void append_json_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form, e.g. "-1.25e-07", laid out again below.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a double
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos))
        if (c != '.') digits.push_back(c);
    // The copy gives atoi the terminating null that the view lacks; sign and padding are accepted,
    // so "-07" reads as -7.
    const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());

    if (exponent >= -5 && exponent < 16) {
        // 0.00125 has digits "125" and exponent -3: two zeros go after "0.", then the digits.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
            return;
        }
        const auto integral = static_cast<std::size_t>(exponent) + 1;
        // With too few digits for the integral part, zeros fill it: 30 has digit "3" and exponent
        // 1, so one zero and ".0" follow. Otherwise the point falls inside the digits: 1234.5 has
        // "12345" and exponent 3, so four digits precede it.
        if (digits.size() <= integral) {
            out += digits;
            out.append(integral - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integral);
            out.push_back('.');
            out.append(digits, integral);
        }
        return;
    }
    out.push_back(digits.front());
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    // The exponent is written anew without zero padding: 1.5e-07 ends up as "1.5e-7".
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(exponent));
}

bool append_json_string(std::string& out, std::string_view text) {
    // Earlier output stays in `out` on failure: the resize cuts back to this length, dropping the
    // opening quote and any text already copied.
    const std::size_t restore = out.size();
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Bytes from `run_start` up to `i` are accepted but not yet copied, so unescaped stretches go
    // out in one append.
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Check one multi-byte sequence; U+FFFD itself is the only valid decode to U+FFFD.
            const std::size_t start = i;
            if (decode_utf8(text, i) == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
                out.resize(restore);
                return false;
            }
            // `decode_utf8` has already moved `i` past the sequence; its bytes stay in the pending
            // run and are copied unchanged.
            continue;
        }
        if (kNeedsEscape[c]) {
            out.append(text, run_start, i - run_start);
            append_escape(out, c);
            run_start = i + 1;
        }
        ++i;
    }
    out.append(text, run_start, text.size() - run_start);
    out.push_back('"');
    return true;
}

bool JsonWriter::set_error(std::string message) {
    // Later errors never replace the first. The constant false lets `before_value` record an error
    // and refuse the value in one statement.
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool JsonWriter::before_value() {
    if (!error_.empty()) return false;
    if (stack_.empty()) {
        if (root_written_) return set_error("a second value after the root value");
        root_written_ = true;
        return true;
    }
    Frame& frame = stack_.back();
    if (frame.object) {
        if (!frame.key_written) return set_error("a value inside an object without a key");
        // The value uses up the key, so a second value without a new key is refused. Comma, line
        // break and indentation were written with the key.
        frame.key_written = false;
        return true;
    }
    // The count is raised even for the first element, which gets no comma; `close` reads it to
    // tell an empty container from a filled one.
    if (frame.count++ > 0) out_.push_back(',');
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
    return true;
}

void JsonWriter::write_key(std::string_view key) {
    if (!error_.empty()) return;
    if (stack_.empty() || !stack_.back().object) {
        set_error("a key outside an object");
        return;
    }
    Frame& frame = stack_.back();
    if (frame.key_written) {
        set_error("a key without a value");
        return;
    }
    if (frame.count++ > 0) out_.push_back(',');
    out_.push_back('\n');
    out_.append(stack_.size() * 2, ' ');
    if (!append_json_string(out_, key)) {
        set_error("key is not valid UTF-8");
        return;
    }
    out_ += ": ";
    frame.key_written = true;
}

void JsonWriter::begin_object() {
    if (!before_value()) return;
    out_.push_back('{');
    stack_.push_back(Frame{true, 0, false});
}

void JsonWriter::begin_array() {
    if (!before_value()) return;
    out_.push_back('[');
    stack_.push_back(Frame{false, 0, false});
}

void JsonWriter::close(bool object) {
    if (!error_.empty()) return;
    if (stack_.empty() || stack_.back().object != object) {
        set_error(object ? "closing an object that is not open" : "closing an array that is not open");
        return;
    }
    // An array frame never has this flag set, so only an object can fail here.
    if (stack_.back().key_written) {
        set_error("a key without a value");
        return;
    }
    // Read before the pop, since the closing bracket is indented at the parent's depth. An empty
    // container stays on one line as "{}" or "[]".
    const bool had_members = stack_.back().count > 0;
    stack_.pop_back();
    if (had_members) {
        out_.push_back('\n');
        out_.append(stack_.size() * 2, ' ');
    }
    out_.push_back(object ? '}' : ']');
}

void JsonWriter::end_object() { close(true); }
void JsonWriter::end_array() { close(false); }

void JsonWriter::write_string(std::string_view text) {
    if (!before_value()) return;
    if (!append_json_string(out_, text)) set_error("text is not valid UTF-8");
}

void JsonWriter::write_f64(double value) {
    if (before_value()) append_json_f64(out_, value);
}

void JsonWriter::write_i64(std::int64_t value) {
    if (before_value()) out_ += std::to_string(value);
}

void JsonWriter::write_u64(std::uint64_t value) {
    if (before_value()) out_ += std::to_string(value);
}

void JsonWriter::write_bool(bool value) {
    if (before_value()) out_ += value ? "true" : "false";
}

void JsonWriter::write_null() {
    if (before_value()) out_ += "null";
}

Status JsonWriter::status() const {
    if (!error_.empty()) return fail(error_);
    return {};
}

Result<std::string> JsonWriter::finish() {
    // Both checks keep an earlier error, and an unfinished document becomes an error instead of
    // partial text.
    if (error_.empty() && !stack_.empty()) set_error("a container left open");
    if (error_.empty() && !root_written_) set_error("no value written");
    if (!error_.empty()) return fail(error_);
    return std::move(out_);
}

Status json_write_optional_f64_field(JsonWriter& object, std::string_view key, const std::optional<double>& value) {
    // A refused key needs no check here: the write after it does nothing once an error is set, and
    // `status` reports that error.
    object.write_key(key);
    if (value)
        object.write_f64(*value);
    else
        object.write_null();
    return object.status();
}

Status json_write_optional_string_field(JsonWriter& object, std::string_view key,
                                        const std::optional<std::string>& value) {
    object.write_key(key);
    if (value)
        object.write_string(*value);
    else
        object.write_null();
    return object.status();
}

Status json_write_count_field(JsonWriter& object, std::int64_t value) {
    object.write_key("count");
    object.write_i64(value);
    return object.status();
}

}  // namespace orvane
