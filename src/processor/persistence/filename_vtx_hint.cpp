#include "processor/persistence/filename_vtx_hint.hpp"

namespace orvane::processor::persistence {

// The file-name pattern table is not part of this library yet: until it is,
// no name matches and the readers fall through to "no VTX type".
std::optional<std::vector<std::string>> filename_vtx_candidates(std::string_view /*file_name*/) {
    return std::nullopt;
}

}  // namespace orvane::processor::persistence
