/*
 * Parses a borrowed JSON text with one cursor, pos_, handing out values as the caller asks for
 * them and building no tree. The typed read methods call peek to skip white space and classify the
 * value by its first byte, then pass on to parse_string, parse_number or parse_literal, which
 * expect the cursor on that byte. Opening a container pushes a frame on stack_; next_key and
 * next_element consume the separators and pop the frame at the closing bracket, so the caller
 * keeps calling them until they report the end. A failure can leave the cursor inside a value, so
 * reading is not meant to resume after one.
 */
#include "util/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace orvane {

namespace {

// Bytes that end a plain ASCII run inside a string: '"', '\', controls and non-ASCII.
constexpr std::array<bool, 256> make_string_stop_table() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
// Index this with an unsigned char: a plain char may be signed, and a non-ASCII byte would then
// give a negative index.
constexpr auto kStringStop = make_string_stop_table();

// Counts bytes of the unescaped text, so the shown form can come out longer.
constexpr std::size_t kMaxDescribedBytes = 64;

// Accepts negative char values and ignores the locale, unlike std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hex digit, which read_hex4 in parse_string tests for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A string value for an error text: escaped, and cut after a few dozen bytes.
std::string describe_string(std::string_view text) {
    std::string shown;
    std::string_view head = text;
    bool cut = false;
    if (head.size() > kMaxDescribedBytes) {
        // head[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
        // would split a character, so the cut moves back to where that character starts. With a
        // three-byte character at bytes 63 to 65, end goes from 64 to 63 and the whole character
        // is left out.
        std::size_t end = kMaxDescribedBytes;
        while (end > 0 && (static_cast<unsigned char>(head[end]) & 0xC0) == 0x80) --end;
        head = head.substr(0, end);
        cut = true;
    }
    append_json_string(shown, head);
    // Goes in before the last character, the closing quote, so the dots appear inside the quotes.
    if (cut) shown.insert(shown.size() - 1, "...");
    return "string " + shown;
}

}  // namespace

tl::unexpected<std::string> JsonReader::error_at(std::size_t offset, std::string_view message) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Columns count characters, not bytes: continuation bytes are passed over, so a two-byte
    // letter moves the column by one.
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    std::string out(message);
    out += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return tl::unexpected<std::string>(std::move(out));
}

// These four are the only white space JSON allows; anything else stays in place for the caller to
// report.
void JsonReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
        ++pos_;
    }
}

// Moves over white space but not into the value, so calling it twice gives the same answer. It
// judges by the first byte alone: "tru" is still a Boolean here, and parse_literal finds the
// mistake.
Result<JsonValueKind> JsonReader::peek() {
    skip_whitespace();
    if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input while reading a value");
    const char c = text_[pos_];
    switch (c) {
    case '{': return JsonValueKind::Object;
    case '[': return JsonValueKind::Array;
    case '"': return JsonValueKind::String;
    case 't':
    case 'f': return JsonValueKind::Boolean;
    case 'n': return JsonValueKind::Null;
    default:
        if (c == '-' || is_digit(c)) return JsonValueKind::Number;
        return error_at(pos_, "expected a value");
    }
}

// Expects pos_ on the opening quote and leaves it just past the closing one. A string without
// escapes comes back as a view into the document; one with escapes is assembled in scratch, and
// its view lasts only until that buffer is used again. Keys and values have separate buffers so
// that reading a plain value does not overwrite the key before it.
Result<std::string_view> JsonReader::parse_string(std::string& scratch) {
    const std::size_t open = pos_;
    ++pos_;  // the opening quote
    std::size_t run_start = pos_;
    bool escaped = false;
    while (true) {
        while (pos_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (!kStringStop[byte]) {
                ++pos_;
                continue;
            }
            // A stop byte below 0x80 is a quote, a backslash or a control character and is settled
            // after this loop. Higher bytes are validated and stay part of the run.
            if (byte < 0x80) break;
            // One multi-byte sequence; U+FFFD itself is the only valid decode to U+FFFD.
            const std::size_t start = pos_;
            if (decode_utf8(text_, pos_) == 0xFFFD && text_.substr(start, pos_ - start) != "\xEF\xBF\xBD")
                return error_at(start, "invalid UTF-8 in string");
        }
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside a string");
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            // pos_ is already past the closing quote, so both quotes come off the length: for "ab"
            // opening at 0, pos_ is 4 and the length is 4 - 0 - 2 = 2.
            if (!escaped) return text_.substr(open + 1, pos_ - open - 2);
            scratch.append(run);
            return std::string_view(scratch);
        }
        // Raw line breaks and tabs count too: inside a string they must be written as escapes.
        if (c != '\\') return error_at(pos_, "control character in string");
        // The buffer still holds the last escaped string, so it is emptied at the first escape,
        // and only there, or the parts already gathered would be lost.
        if (!escaped) {
            scratch.clear();
            escaped = true;
        }
        scratch.append(run);
        ++pos_;
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside a string");
        switch (text_[pos_]) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u': {
            // Looks ahead without moving pos_. It gives -1 when fewer than four characters are
            // left or one is not a hex digit.
            auto read_hex4 = [&](std::size_t at) -> int {
                if (at + 4 > text_.size()) return -1;
                int value = 0;
                for (std::size_t i = at; i < at + 4; ++i) {
                    const int digit = hex_value(text_[i]);
                    if (digit < 0) return -1;
                    value = value * 16 + digit;
                }
                return value;
            };
            const int unit = read_hex4(pos_ + 1);
            if (unit < 0) return error_at(pos_, "invalid hex escape");
            // Moves from the u to the last hex digit; the common step after the switch then leaves
            // the escape.
            pos_ += 4;
            char32_t code_point = static_cast<char32_t>(unit);
            // A low surrogate is valid only as the second half of a pair, so one met first has no
            // partner.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return error_at(pos_, "lone surrogate in hex escape");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // pos_ is on the last digit of the first half, so the second escape must begin at
                // the very next character. Without one, low is -1 and fails the same range check
                // as a wrong second half.
                const bool pair = pos_ + 2 < text_.size() && text_[pos_ + 1] == '\\' && text_[pos_ + 2] == 'u';
                const int low = pair ? read_hex4(pos_ + 3) : -1;
                if (low < 0xDC00 || low > 0xDFFF) return error_at(pos_, "lone surrogate in hex escape");
                pos_ += 6;
                // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                             (static_cast<char32_t>(low) - 0xDC00);
            }
            append_utf8(scratch, code_point);
            break;
        }
        default: return error_at(pos_, "invalid escape");
        }
        // Every accepted escape leaves pos_ on its last character, so one step ends it and the
        // next plain run starts there.
        ++pos_;
        run_start = pos_;
    }
}

// Checks the JSON number grammar and gathers an exact integer on the way. Expects pos_ on a minus
// sign or a digit. It does not judge what follows the number: in "12x" it reads 12 and the x fails
// in a later call. When a fraction or exponent is present, magnitude holds only the digits before
// it, so callers must check integer first.
Result<JsonReader::Number> JsonReader::parse_number() {
    const std::size_t start = pos_;
    Number number;
    if (text_[pos_] == '-') {
        number.negative = true;
        ++pos_;
    }
    auto at_digit = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
    if (!at_digit()) return error_at(pos_, "invalid number");
    // A leading zero stands alone. "012" reads as 0 and leaves "12" to be rejected by whatever is
    // read next.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (at_digit()) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With
            // magnitude 1844674407370955161, a next digit of 5 still fits, as it gives exactly the
            // maximum, while 6 sets the flag. The flag stays set, and magnitude is meaningless
            // from then on.
            if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) number.overflow = true;
            number.magnitude = number.magnitude * 10 + digit;
            ++pos_;
        }
    }
    // Decided by spelling, not by value: 1.0 and 1e2 both count as floating point.
    number.integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        number.integer = false;
        ++pos_;
        if (!at_digit()) return error_at(pos_, "invalid number");
        while (at_digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        number.integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!at_digit()) return error_at(pos_, "invalid number");
        while (at_digit()) ++pos_;
    }
    number.text = text_.substr(start, pos_ - start);
    return number;
}

// Must run straight after parse_number, because its errors are placed at pos_ - 1, the number's
// last character. Integers that fit 64 bits convert directly; the rest, overflowed integers
// included, are parsed again from their text.
Result<double> JsonReader::number_to_f64(const Number& number) {
    if (number.integer && !number.overflow) {
        const auto value = static_cast<double>(number.magnitude);
        // Negating the double rather than the integer keeps the sign of "-0", which reads as -0.0.
        return number.negative ? -value : value;
    }
    double value = 0.0;
    const char* first = number.text.data();
    const char* last = first + number.text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    // from_chars uses this one code for both too large and too small and leaves value untouched,
    // so the text itself has to tell which it was.
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent reads as zero; too large is an error.
        std::string_view digits = number.text;
        if (number.negative) digits.remove_prefix(1);
        const std::size_t exp_pos = digits.find_first_of("eE");
        const std::string_view mantissa = digits.substr(0, exp_pos);
        long exponent = 0;
        if (exp_pos != std::string_view::npos) {
            std::string_view exp_text = digits.substr(exp_pos + 1);
            const bool exp_negative = exp_text.front() == '-';
            if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
            // Saturate: the exponent's own size only matters for its sign here.
            for (char c : exp_text) exponent = std::min<long>(exponent * 10 + (c - '0'), 1L << 40);
            if (exp_negative) exponent = -exponent;
        }
        const std::size_t point = mantissa.find('.');
        const std::string_view int_part = mantissa.substr(0, point);
        // The power of ten of the first nonzero digit, before the written exponent is added.
        // "123.4e-400" gives 2 - 400 = -398, which is negative and reads as zero; "0.005e400"
        // gives -3 + 400 = 397, which is an error.
        long magnitude_exp = 0;
        if (int_part != "0") {
            magnitude_exp = static_cast<long>(int_part.size()) - 1;
        } else {
            const std::string_view frac = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
            const std::size_t nonzero = frac.find_first_not_of('0');
            magnitude_exp = nonzero == std::string_view::npos ? -1 : -static_cast<long>(nonzero) - 1;
        }
        if (magnitude_exp + exponent < 0) return number.negative ? -0.0 : 0.0;
        return error_at(pos_ - 1, "number out of range");
    }
    if (ec != std::errc() || end != last) return error_at(pos_ - 1, "invalid number");
    return value;
}

// Moves pos_ only on a full match. Otherwise it looks for the first character that differs, so
// "nulx" is reported at the x and "nul" as an unexpected end. What follows the word is not
// checked: the x of "truex" fails in a later call.
Status JsonReader::parse_literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
        std::size_t at = pos_;
        while (at < text_.size() && at - pos_ < word.size() && text_[at] == word[at - pos_]) ++at;
        if (at >= text_.size()) return error_at(at, "unexpected end of input while reading a value");
        return error_at(at, "expected a value");
    }
    pos_ += word.size();
    return {};
}

// Expects the cursor before the offending value. Scalars are parsed in full so the message can
// quote them, which means a malformed value reports its own syntax error instead of the type
// error. The position given is a scalar's last character, but the opening bracket of an object or
// array, whose contents are not read.
tl::unexpected<std::string> JsonReader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    std::string found;
    std::size_t at = pos_;
    switch (*kind) {
    case JsonValueKind::Object: found = "map"; break;
    case JsonValueKind::Array: found = "sequence"; break;
    case JsonValueKind::String: {
        auto text = parse_string(value_scratch_);
        if (!text) return tl::unexpected<std::string>(std::move(text.error()));
        found = describe_string(*text);
        at = pos_ - 1;
        break;
    }
    case JsonValueKind::Number: {
        auto number = parse_number();
        if (!number) return tl::unexpected<std::string>(std::move(number.error()));
        // For 1.5 where a string was wanted, the whole text becomes "invalid type: floating point
        // `1.5`, expected a string", plus the position.
        found = std::string(number->integer ? "integer `" : "floating point `") + std::string(number->text) + "`";
        at = pos_ - 1;
        break;
    }
    case JsonValueKind::Boolean: {
        const bool value = text_[pos_] == 't';
        if (Status status = parse_literal(value ? "true" : "false"); !status)
            return tl::unexpected<std::string>(std::move(status.error()));
        found = value ? "boolean `true`" : "boolean `false`";
        at = pos_ - 1;
        break;
    }
    case JsonValueKind::Null:
        if (Status status = parse_literal("null"); !status)
            return tl::unexpected<std::string>(std::move(status.error()));
        found = "null";
        at = pos_ - 1;
        break;
    }
    return error_at(at, "invalid type: " + found + ", expected " + std::string(expected));
}

// On false the cursor rests on the value's first character, ready for another read. A word that
// starts with n but is not null is an error, not false.
Result<bool> JsonReader::consume_null() {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Null) return false;
    if (Status status = parse_literal("null"); !status) return tl::unexpected<std::string>(std::move(status.error()));
    return true;
}

Result<std::string> JsonReader::read_string() {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::String) return invalid_type("a string");
    auto text = parse_string(value_scratch_);
    if (!text) return tl::unexpected<std::string>(std::move(text.error()));
    // Copies, because the view may point into value_scratch_, which the next string overwrites.
    return std::string(*text);
}

Result<double> JsonReader::read_f64() {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Number) return invalid_type("a 64-bit float");
    auto number = parse_number();
    if (!number) return tl::unexpected<std::string>(std::move(number.error()));
    return number_to_f64(*number);
}

Result<bool> JsonReader::read_bool() {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Boolean) return invalid_type("a boolean");
    // peek reports a Boolean only for t or f, so anything other than t is an f here, and
    // parse_literal checks the rest of the word.
    const bool value = text_[pos_] == 't';
    if (Status status = parse_literal(value ? "true" : "false"); !status)
        return tl::unexpected<std::string>(std::move(status.error()));
    return value;
}

Result<std::int64_t> JsonReader::read_i64() {
    constexpr std::string_view kExpected = "a signed 64-bit integer";
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Number) return invalid_type(kExpected);
    // Kept so the cursor can go back for a number such as 1.5: invalid_type parses the value again
    // from its start in order to quote it.
    const std::size_t start = pos_;
    auto number = parse_number();
    if (!number) return tl::unexpected<std::string>(std::move(number.error()));
    if (!number->integer) {
        pos_ = start;
        return invalid_type(kExpected);
    }
    constexpr auto kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const std::uint64_t limit = number->negative ? kMaxPositive + 1 : kMaxPositive;
    if (number->overflow || number->magnitude > limit)
        return error_at(pos_ - 1, "invalid value: integer `" + std::string(number->text) + "`, expected " +
                                      std::string(kExpected));
    // A negative number is formed below as a two's complement: magnitude 5 becomes 2^64 - 5, which
    // converts to -5.
    if (!number->negative) return static_cast<std::int64_t>(number->magnitude);
    // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
    return static_cast<std::int64_t>(~number->magnitude + 1);
}

// Shared by the 32-bit and 64-bit readers, which differ only in max and in the wording of the
// error.
Result<std::uint64_t> JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Number) return invalid_type(expected);
    const std::size_t start = pos_;
    auto number = parse_number();
    if (!number) return tl::unexpected<std::string>(std::move(number.error()));
    if (!number->integer) {
        pos_ = start;
        return invalid_type(expected);
    }
    // The overflow flag needs its own test because a wrapped magnitude could fall below max. "-0"
    // is accepted as 0; any other negative number fails.
    if (number->overflow || number->magnitude > max || (number->negative && number->magnitude != 0))
        return error_at(pos_ - 1, "invalid value: integer `" + std::string(number->text) + "`, expected " +
                                      std::string(expected));
    return number->magnitude;
}

Result<std::uint32_t> JsonReader::read_u32() {
    auto value = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    // Loses nothing, as read_unsigned has already held the value to the 32-bit maximum.
    return static_cast<std::uint32_t>(*value);
}

Result<std::uint64_t> JsonReader::read_u64() {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

// The null test has to come first, since read_string rejects null as a wrong type. A null gives an
// empty optional, which stays distinct from an empty string.
Result<std::optional<std::string>> JsonReader::read_optional_string() {
    auto null = consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<std::string>();
    auto value = read_string();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<std::string>(std::move(*value));
}

Result<std::optional<double>> JsonReader::read_optional_f64() {
    auto null = consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<double>();
    auto value = read_f64();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<double>(*value);
}

Result<std::optional<std::uint32_t>> JsonReader::read_optional_u32() {
    auto null = consume_null();
    if (!null) return tl::unexpected<std::string>(std::move(null.error()));
    if (*null) return std::optional<std::uint32_t>();
    auto value = read_u32();
    if (!value) return tl::unexpected<std::string>(std::move(value.error()));
    return std::optional<std::uint32_t>(*value);
}

Status JsonReader::begin_object(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Object) return invalid_type(expected);
    ++pos_;
    // The frame starts with first set, so next_key expects no comma before the first key.
    stack_.push_back(Frame{true, true});
    return {};
}

Status JsonReader::begin_array(std::string_view expected) {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind != JsonValueKind::Array) return invalid_type(expected);
    ++pos_;
    stack_.push_back(Frame{false, true});
    return {};
}

// Handles everything between two values: the comma, the key and the colon, leaving the cursor just
// after the colon. The caller must read or skip that value before calling again, or the value's
// own text is taken for a missing comma. A key with escapes lives in key_scratch_, which
// skip_value also overwrites when it passes through nested objects.
Result<std::optional<std::string_view>> JsonReader::next_key() {
    if (stack_.empty() || !stack_.back().object) return error_at(pos_, "no object is open");
    skip_whitespace();
    if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside an object");
    Frame& frame = stack_.back();
    // Tested before the comma, so it serves both an empty object and a normal end. A brace found
    // after a comma is caught separately as a trailing comma.
    if (text_[pos_] == '}') {
        // Keeps the brace's own position for check_required, which runs after the cursor has moved
        // on.
        last_close_ = pos_++;
        stack_.pop_back();
        return std::optional<std::string_view>();
    }
    if (!frame.first) {
        if (text_[pos_] != ',') return error_at(pos_, "expected `,` or `}`");
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside an object");
        if (text_[pos_] == '}') return error_at(pos_, "trailing comma");
    }
    if (text_[pos_] != '"') return error_at(pos_, frame.first ? "expected a key or `}`" : "expected a key");
    // Cleared only after the check above, whose message depends on whether a closing brace was
    // still possible.
    frame.first = false;
    auto key = parse_string(key_scratch_);
    if (!key) return tl::unexpected<std::string>(std::move(key.error()));
    // The key's closing quote, saved for duplicate_field because the cursor is about to pass the
    // colon.
    last_key_end_ = pos_ - 1;
    skip_whitespace();
    if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside an object");
    if (text_[pos_] != ':') return error_at(pos_, "expected `:`");
    ++pos_;
    return std::optional<std::string_view>(*key);
}

// Consumes at most a comma or the closing bracket and never the element, which the caller must
// read or skip before the next call. It does not check that a value follows: for "[,]" it returns
// true, and the read after it fails.
Result<bool> JsonReader::next_element() {
    if (stack_.empty() || stack_.back().object) return error_at(pos_, "no array is open");
    skip_whitespace();
    if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside an array");
    Frame& frame = stack_.back();
    if (text_[pos_] == ']') {
        last_close_ = pos_++;
        stack_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (text_[pos_] != ',') return error_at(pos_, "expected `,` or `]`");
        ++pos_;
        skip_whitespace();
        if (pos_ >= text_.size()) return error_at(pos_, "unexpected end of input inside an array");
        if (text_[pos_] == ']') return error_at(pos_, "trailing comma");
    }
    frame.first = false;
    return true;
}

// Uses stack_ instead of recursion, so deep nesting costs heap memory and not call stack. From an
// empty stack, {"a":[1]} pushes the object, takes key a, pushes the array and passes the 1; then
// next_element and next_key each close a container, and the depth is back at base.
Status JsonReader::skip_value() {
    const std::size_t base = stack_.size();
    while (true) {
        auto kind = peek();
        if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
        switch (*kind) {
        case JsonValueKind::Object:
            ++pos_;
            stack_.push_back(Frame{true, true});
            break;
        case JsonValueKind::Array:
            ++pos_;
            stack_.push_back(Frame{false, true});
            break;
        case JsonValueKind::String:
            if (auto text = parse_string(value_scratch_); !text)
                return tl::unexpected<std::string>(std::move(text.error()));
            break;
        case JsonValueKind::Number:
            if (auto number = parse_number(); !number)
                return tl::unexpected<std::string>(std::move(number.error()));
            break;
        case JsonValueKind::Boolean:
            if (Status status = parse_literal(text_[pos_] == 't' ? "true" : "false"); !status) return status;
            break;
        case JsonValueKind::Null:
            if (Status status = parse_literal("null"); !status) return status;
            break;
        }
        // Move to the next value still inside the skipped one, closing finished containers.
        while (stack_.size() > base) {
            if (stack_.back().object) {
                auto key = next_key();
                if (!key) return tl::unexpected<std::string>(std::move(key.error()));
                if (*key) break;
            } else {
                auto more = next_element();
                if (!more) return tl::unexpected<std::string>(std::move(more.error()));
                if (*more) break;
            }
        }
        // Back at the starting depth, the value is complete. A lone scalar gets here at once,
        // having pushed nothing.
        if (stack_.size() == base) return {};
    }
}

// For "1 2" read as one number, this fails at the 2, column 3.
Status JsonReader::finish() {
    skip_whitespace();
    if (pos_ < text_.size()) return error_at(pos_, "trailing characters");
    return {};
}

// The form returned tells the caller what to use next: next_key for an object, next_element for an
// array. An array for a shape without sequence_form fails as a wrong type under the shape's name.
Result<JsonReader::StructForm> JsonReader::begin_struct(const JsonStructShape& shape) {
    auto kind = peek();
    if (!kind) return tl::unexpected<std::string>(std::move(kind.error()));
    if (*kind == JsonValueKind::Object || (*kind == JsonValueKind::Array && shape.sequence_form)) {
        const bool object = *kind == JsonValueKind::Object;
        ++pos_;
        stack_.push_back(Frame{object, true});
        return object ? StructForm::Object : StructForm::Sequence;
    }
    return invalid_type(shape.name);
}

tl::unexpected<std::string> JsonReader::duplicate_field(std::string_view key) const {
    return error_at(last_key_end_, "duplicate field `" + std::string(key) + "`");
}

// Bit i of seen stands for shape.fields[i], which is why a shape is held to 64 members. Call it
// right after next_key has reported the end, while last_close_ still marks this record's brace.
// With two required members and seen equal to 1, the second is reported missing.
Status JsonReader::check_required(const JsonStructShape& shape, std::uint64_t seen) const {
    for (std::size_t index = 0; index < shape.fields.size(); ++index) {
        if (shape.fields[index].required && !(seen & (std::uint64_t{1} << index)))
            return error_at(last_close_, "missing field `" + std::string(shape.fields[index].key) + "`");
    }
    return {};
}

// Relies on last_close_, so next_element must just have returned false. Despite its name it also
// words the error for too many elements.
tl::unexpected<std::string> JsonReader::sequence_too_short(const JsonStructShape& shape, std::size_t count) const {
    return error_at(last_close_, "invalid length " + std::to_string(count) + ", expected " + std::string(shape.name) +
                                     " with " + std::to_string(shape.fields.size()) +
                                     (shape.fields.size() == 1 ? " element" : " elements"));
}

// Runs after every member has been read, so counting starts at the full member count. Extra
// elements are skipped rather than refused at the first, so that the error can give the real
// length: five elements for three members report "invalid length 5".
Status JsonReader::end_struct_sequence(const JsonStructShape& shape) {
    std::size_t count = shape.fields.size();
    while (true) {
        auto more = next_element();
        if (!more) return tl::unexpected<std::string>(std::move(more.error()));
        if (!*more) break;
        if (Status status = skip_value(); !status) return status;
        ++count;
    }
    if (count == shape.fields.size()) return {};
    return sequence_too_short(shape, count);
}

// A null among the elements fails as a wrong type, and an empty array gives an empty list.
Result<std::vector<std::string>> json_read_string_list(JsonReader& reader) {
    return json_read_list<std::string>(reader, [&] { return reader.read_string(); });
}

}  // namespace orvane
