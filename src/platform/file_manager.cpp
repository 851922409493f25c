/*
 * Turns a path into a file URI and hands it to the FileManager1 service in one blocking D-Bus
 * call. The bus connection is opened for that call alone and closed afterwards, so nothing is kept
 * between calls.
 */
#include "platform/file_manager.hpp"

#include "util/http_client.hpp"

#include "platform/sd_bus_functions.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace orvane::platform {

namespace {

//! D-Bus activation may have to start the file manager first.
constexpr std::uint64_t call_timeout_usec = 5'000'000;

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
    // Each component percent-encoded on its own, the separators kept.
    std::string out = "file://";
    std::string_view rest = absolute_path.native();
    while (true) {
        const size_t slash = rest.find('/');
        out += url_encode(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        out += '/';
        rest.remove_prefix(slash + 1);
    }
    return out;
}

Status show_item_in_file_manager(const std::filesystem::path& file) {
    if (auto loaded = sd_bus_functions(); !loaded) return fail(loaded.error());
    sd_bus* bus = nullptr;
    if (const int r = loaded_sd_bus().sd_bus_open_user(&bus); r < 0) {
        return fail("no session bus: " + std::string(strerror(-r)));
    }
    loaded_sd_bus().sd_bus_set_method_call_timeout(bus, call_timeout_usec);
    const std::string uri = file_uri(file);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The signature "ass" is an array of strings followed by a string; the array's arguments start
    // with its length, here 1.
    const int r = loaded_sd_bus().sd_bus_call_method(bus, "org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                     "ShowItems", &error, &reply, "ass", 1, uri.c_str(), "");
    Status result;
    // The message is copied into the result here, before the error that owns it is freed.
    if (r < 0) result = fail(error.message != nullptr ? std::string(error.message) : std::string(strerror(-r)));
    loaded_sd_bus().sd_bus_error_free(&error);
    loaded_sd_bus().sd_bus_message_unref(reply);
    loaded_sd_bus().sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace orvane::platform
