// The VTX type hinted by a recording's file name, as the artifact readers use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::processor::persistence {

//! The candidate VTX type keys that the file-name patterns give for the last
//! component of `file_name`, or nothing when no pattern matches. Callers use a
//! result only when it holds exactly one candidate.
std::optional<std::vector<std::string>> filename_vtx_candidates(std::string_view file_name);

}  // namespace orvane::processor::persistence
