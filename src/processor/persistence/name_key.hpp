// The key under which a name from outside (a drone name, a filter value) is
// compared: one rule, given both as a C++ function and as the SQL expression
// that the drone filter and its index evaluate, so the two always agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::processor::persistence {

//! Runs of separators ("_", "-", ASCII white space, U+00A0 and U+3000) become
//! one space, separators at either end go, ASCII letters are lowered; nothing
//! when no other character is left.
std::optional<std::string> name_key(std::string_view value);

//! The same rule over a column expression in SQL; a blank or NULL value gives ''.
std::string name_key_sql(std::string_view column);

}  // namespace orvane::processor::persistence
