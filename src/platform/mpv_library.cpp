/*
 * Loads libmpv with dlopen, fills a table of its entry points and checks its API version.
 * load_mpv_library does this once and keeps the outcome, success or failure, for the rest of the
 * process.
 */
#include "platform/mpv_library.hpp"

#include <dlfcn.h>

#include <string>

namespace orvane::platform {
namespace {

Result<MpvLibrary> open_mpv_library() {
    // The name the runtime package installs first; the development link as a fallback.
    void* handle = nullptr;
    std::string tried;
    for (const char* name : {"libmpv.so.2", "libmpv.so"}) {
        handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) break;
        // The next dl call may overwrite dlerror's text, so it is copied; when both names fail,
        // the message gives the reason for the last one.
        if (const char* why = ::dlerror()) tried = why;
    }
    if (handle == nullptr) return fail("Cannot start the video preview: libmpv could not be loaded (" + tried + ").");
    // The handle stays open for the life of the process: mpv's threads run its code.
    MpvLibrary lib;
    std::string missing;
    // Binding goes on after a missing symbol and remembers the first one; its slot stays null, so
    // the check on missing must come before any call through lib.
    const auto bind = [&](auto& slot, const char* symbol) {
        void* found = ::dlsym(handle, symbol);
        if (found == nullptr && missing.empty()) missing = symbol;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
    };
    bind(lib.client_api_version, "mpv_client_api_version");
    bind(lib.error_string, "mpv_error_string");
    bind(lib.create, "mpv_create");
    bind(lib.initialize, "mpv_initialize");
    bind(lib.terminate_destroy, "mpv_terminate_destroy");
    bind(lib.set_option_string, "mpv_set_option_string");
    bind(lib.observe_property, "mpv_observe_property");
    bind(lib.set_property_async, "mpv_set_property_async");
    bind(lib.get_property_async, "mpv_get_property_async");
    bind(lib.command_async, "mpv_command_async");
    bind(lib.command_node_async, "mpv_command_node_async");
    bind(lib.wait_event, "mpv_wait_event");
    bind(lib.set_wakeup_callback, "mpv_set_wakeup_callback");
    bind(lib.render_context_create, "mpv_render_context_create");
    bind(lib.render_context_free, "mpv_render_context_free");
    bind(lib.render_context_render, "mpv_render_context_render");
    bind(lib.render_context_set_update_callback, "mpv_render_context_set_update_callback");
    bind(lib.render_context_update, "mpv_render_context_update");
    if (!missing.empty()) return fail("Cannot start the video preview: libmpv lacks " + missing + ".");
    // The structures the player hands over are those of the headers it was built with.
    if ((lib.client_api_version() >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        return fail("Cannot start the video preview: the installed libmpv has another major API version.");
    }
    return lib;
}

}  // namespace

const Result<MpvLibrary>& load_mpv_library() {
    // A local static is initialised once even when threads race for it, the others waiting. A
    // failure is kept too, so a libmpv installed later is found only after a restart.
    static const Result<MpvLibrary> loaded = open_mpv_library();
    return loaded;
}

}  // namespace orvane::platform
