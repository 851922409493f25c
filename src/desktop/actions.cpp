/*
 * Registers the shell's actions in the toolkit's global registry through the initialiser of a
 * namespace-level constant.
 */
#include "desktop/actions.hpp"

namespace orvane::desktop {
namespace {

bool register_shell_actions() {
    auto& registry = ui::ActionRegistry::global();
    registry.add<QuitApp>();
    registry.add<AboutApp>();
    registry.add<RefreshData>();
    registry.add<MinimizeWindow>();
    registry.add<CheckForUpdates>();
    registry.add<DismissOverlays>();
    return true;
}

const bool registered = register_shell_actions();

}  // namespace

// A call from another file also keeps a linker from dropping this one out of a static library.
bool shell_actions_registered() { return registered; }

}  // namespace orvane::desktop
