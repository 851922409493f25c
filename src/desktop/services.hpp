// The platform services the main view is built with: power management for the sleep
// prevention, the credential store for the provider keys and the open prompt of the path
// choosers. Absent services are treated as a computer whose power state cannot be read, one
// without a store and one without a chooser.
#pragma once

#include <memory>

namespace orvane::platform {
class PowerManagement;
class CredentialStore;
class PathPrompt;
}  // namespace orvane::platform

namespace orvane::desktop {

struct DesktopServices {
    std::shared_ptr<platform::PowerManagement> power;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::PathPrompt> path_prompt;
};

//! logind and the power-supply folder, and the Secret Service.
[[nodiscard]] DesktopServices linux_desktop_services();

}  // namespace orvane::desktop
