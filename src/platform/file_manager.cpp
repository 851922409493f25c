#include "platform/file_manager.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace orvane::platform {

namespace {

//! D-Bus activation may have to start the file manager first.
constexpr std::uint64_t call_timeout_usec = 5'000'000;

}  // namespace

std::string file_uri(const std::filesystem::path& absolute_path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : absolute_path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

Status show_item_in_file_manager(const std::filesystem::path& file) {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        return fail("no session bus: " + std::string(strerror(-r)));
    }
    sd_bus_set_method_call_timeout(bus, call_timeout_usec);
    const std::string uri = file_uri(file);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1,
                                     uri.c_str(), "");
    Status result;
    if (r < 0) result = fail(error.message != nullptr ? std::string(error.message) : std::string(strerror(-r)));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace orvane::platform
