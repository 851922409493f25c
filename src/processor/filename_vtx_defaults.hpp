// VTX type candidates guessed from the way goggles and cameras name their recordings.
#pragma once

#include <span>
#include <string_view>

namespace orvane::processor {

//! The candidate VTX type keys of the first default file-name pattern that matches
//! the last path component of `file_name_or_path` (the whole text when that
//! component is not a plain UTF-8 name); empty when none matches. The list is
//! constant and lives for the whole process.
std::span<const std::string_view> match_vtx_candidates_from_filename(std::string_view file_name_or_path);

}  // namespace orvane::processor
