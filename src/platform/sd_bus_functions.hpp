// libsystemd's D-Bus client, opened at the first bus call (an inhibitor, the file manager, the
// portal's chooser): none happens at start.
#pragma once

#include "util/result.hpp"
#include "util/shared_library.hpp"

#include <systemd/sd-bus.h>

namespace orvane::platform {

#define ORVANE_SD_BUS_FUNCTIONS(F)                                                                                 \
    F(sd_bus_open_system) F(sd_bus_open_user) F(sd_bus_set_method_call_timeout) F(sd_bus_call_method)            \
    F(sd_bus_call) F(sd_bus_message_read) F(sd_bus_message_read_strv) F(sd_bus_message_skip)                     \
    F(sd_bus_message_append) F(sd_bus_message_open_container) F(sd_bus_message_close_container)                  \
    F(sd_bus_message_enter_container) F(sd_bus_message_exit_container) F(sd_bus_message_new_method_call)         \
    F(sd_bus_message_unref) F(sd_bus_error_free) F(sd_bus_flush_close_unref) F(sd_bus_slot_unref)                \
    F(sd_bus_match_signal) F(sd_bus_get_unique_name) F(sd_bus_process) F(sd_bus_wait)

//! The sd-bus functions the program calls, named as the library names them.
struct SdBusFunctions {
    ORVANE_SD_BUS_FUNCTIONS(ORVANE_FUNCTION_SLOT)
};

//! The soname opened.
inline constexpr const char* kSystemdLibrary = "libsystemd.so.0";

//! libsystemd, opened on the first call; every later call returns the same table.
[[nodiscard]] Result<const SdBusFunctions*> sd_bus_functions();

//! The table, once `sd_bus_functions()` has loaded it.
inline const SdBusFunctions& loaded_sd_bus() { return **sd_bus_functions(); }

}  // namespace orvane::platform
