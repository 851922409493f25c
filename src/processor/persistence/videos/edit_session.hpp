// The opening steps shared by every manual edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "processor/persistence/database.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {

//! Opens and connects (worded with `action`), applies the local pragmas with a
//! warning on failure, and runs ensure_manual_override_schema.
Result<DatabaseSession> open_manual_edit_session(std::string_view action, std::string_view location,
                                                 const std::optional<std::string>& token);

}  // namespace orvane::processor::persistence::videos::manual_overrides
