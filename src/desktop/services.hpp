// The platform services the main view is built with: power management for the sleep
// prevention and the credential store for the provider keys. Absent services are
// treated as a computer whose power state cannot be read and one without a store.
#pragma once

#include <memory>

namespace orvane::platform {
class PowerManagement;
class CredentialStore;
}  // namespace orvane::platform

namespace orvane::desktop {

struct DesktopServices {
    std::shared_ptr<platform::PowerManagement> power;
    std::shared_ptr<platform::CredentialStore> credentials;
};

//! logind and the power-supply folder, and the Secret Service.
[[nodiscard]] DesktopServices linux_desktop_services();

}  // namespace orvane::desktop
