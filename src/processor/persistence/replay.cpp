#include "processor/persistence/replay.hpp"

namespace orvane::processor::persistence {

// Until the manual-edit tables are replayed, the stored run keeps its own values.
Status replay_manual_overrides(Connection&, std::string_view, std::string_view) { return {}; }

}  // namespace orvane::processor::persistence
