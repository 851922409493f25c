/*
 * Checks for a table and converts single result cells leniently. Each conversion tries the cell's
 * storage classes in turn and returns nothing when none fits, so NULL and blobs come out absent.
 * The trimmed form builds on the plain text form, which writes reals through format_plain_decimal.
 */
#include "processor/persistence/query_support.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/text.hpp"

namespace orvane::processor::persistence {

Result<bool> table_exists(Connection& connection, std::string_view table) {
    auto found = connection.schema_object_exists("table", table);
    if (!found) {
        const bool query = found.error().stage == ProbeError::Stage::Query;
        return fail((query ? "Failed checking table existence for '" : "Failed reading table existence row for '") +
                    std::string(table) + "': " + found.error().message);
    }
    return *found;
}

std::optional<std::int64_t> as_i64(Value value) {
    if (const auto* integer = value.if_integer()) return *integer;
    if (const auto* real = value.if_real()) {
        const double v = *real;
        if (std::isnan(v)) return 0;
        // As a double this literal rounds up to 2^63, one above the largest int64, so >= catches
        // the first value that does not fit. Casting such a value would be undefined behaviour.
        if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(v);
    }
    if (const auto* text = value.if_text()) {
        std::string_view digits = *text;
        std::string_view unsigned_part = digits;
        // from_chars takes a leading '-' but not a '+', so a plus is cut off. The digit check
        // below then refuses "+-5", which would otherwise parse as -5.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
            unsigned_part = digits;
        } else if (!digits.empty() && digits.front() == '-') {
            unsigned_part.remove_prefix(1);
        }
        if (unsigned_part.empty() || unsigned_part.front() < '0' || unsigned_part.front() > '9') return std::nullopt;
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // An overflow sets error, and a partial read such as "12abc" leaves end short of the last
        // character. Unlike a real, a text out of range is not saturated.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

std::optional<double> as_f64(Value value) {
    if (const auto* integer = value.if_integer()) return static_cast<double>(*integer);
    if (const auto* real = value.if_real()) return *real;
    if (const auto* text = value.if_text()) {
        if (auto parsed = parse_float_strict(*text)) return parsed;
        std::string_view word = *text;
        double sign = 1.0;
        if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
            if (word.front() == '-') sign = -1.0;
            word.remove_prefix(1);
        }
        const std::string lower = to_ascii_lower(word);
        // For "-Infinity" the sign is -1 and the word "infinity", which gives negative infinity.
        if (lower == "inf" || lower == "infinity") return sign * std::numeric_limits<double>::infinity();
        if (lower == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> as_string(Value value) {
    if (const auto* integer = value.if_integer()) return std::to_string(*integer);
    if (const auto* real = value.if_real()) return format_plain_decimal(*real);
    if (auto* text = value.if_text()) return std::move(*text);
    return std::nullopt;
}

std::optional<std::string> as_trimmed_string(Value value) {
    auto text = as_string(std::move(value));
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() != text->size()) {
        // Both numbers are taken before the string changes, because trimmed points into it. For "
        // ab " start is 2 and length 2: the erase leaves "ab " and the resize "ab".
        const auto start = static_cast<std::size_t>(trimmed.data() - text->data());
        const auto length = trimmed.size();
        text->erase(0, start);
        text->resize(length);
    }
    return text;
}

std::string format_plain_decimal(double value) {
    // Fixed notation can be long: the largest double has 309 digits before the point, which this
    // buffer holds.
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

}  // namespace orvane::processor::persistence
