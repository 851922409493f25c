// libmpv, opened with the dynamic loader when the first preview player is made: the program
// does not link it, so a start that shows no preview pays neither for it nor for the couple of
// hundred libraries it brings.
#pragma once

#include "util/result.hpp"

#include <mpv/client.h>
#include <mpv/render.h>

namespace orvane::platform {

//! The libmpv entry points the preview player calls.
struct MpvLibrary {
    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_get_property_async) get_property_async = nullptr;
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_command_node_async) command_node_async = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) render_context_update = nullptr;
};

//! Opens libmpv on the first call (any thread) and keeps it open; every later call answers
//! the same: the entry points, or why the library cannot be used.
[[nodiscard]] const Result<MpvLibrary>& load_mpv_library();

}  // namespace orvane::platform
