// What the operations that open a database by location share: the location
// itself, the table existence check, and lenient conversions of one result
// cell to an integer, a float or a text (absent when it cannot be read as one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "processor/persistence/database.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence {

//! A remote database URL or a local file path, with an optional token.
struct DatabaseLocation {
    std::string url;
    std::optional<std::string> auth_token;
};

//! Whether sqlite_master lists a table of that name.
Result<bool> table_exists(Connection& connection, std::string_view table);

//! An integer; a real truncated (saturating, NaN as 0); a text of decimal digits.
std::optional<std::int64_t> as_i64(Value value);
//! An integer converted, a real, or a text read whole as a decimal float.
std::optional<double> as_f64(Value value);
//! A text, or an integer or real written as decimal digits.
std::optional<std::string> as_string(Value value);
//! As `as_string`, with surrounding whitespace removed; absent when blank.
std::optional<std::string> as_trimmed_string(Value value);

//! Shortest decimal text that reads back as `value`, never with an exponent.
std::string format_plain_decimal(double value);

}  // namespace orvane::processor::persistence
