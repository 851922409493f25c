/*
 * Builds the Linux set of platform services in one place; the credentials slot holds the Secret
 * Service store wrapped in the read-ahead store, not the bare one.
 */
#include "desktop/services.hpp"

#include "desktop/provider_key_store.hpp"

#include "platform/credential_store.hpp"
#include "platform/path_prompt.hpp"
#include "platform/power.hpp"

namespace orvane::desktop {

DesktopServices linux_desktop_services() {
    DesktopServices services;
    services.power = platform::linux_power_management();
    services.credentials = read_ahead_credential_store(platform::secret_service_credential_store());
    services.path_prompt = platform::linux_path_prompt();
    return services;
}

}  // namespace orvane::desktop
