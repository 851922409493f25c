#include "desktop/services.hpp"

#include "platform/credential_store.hpp"
#include "platform/power.hpp"

namespace orvane::desktop {

DesktopServices linux_desktop_services() {
    return DesktopServices{platform::linux_power_management(), platform::secret_service_credential_store()};
}

}  // namespace orvane::desktop
