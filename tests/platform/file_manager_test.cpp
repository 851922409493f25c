/*
 * Checks how a path becomes a file URI, and that showing an item returns false when the session
 * bus cannot be reached.
 */
#include "platform/file_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orvane::platform {
namespace {

TEST(FileManager, FileUrisEncodeEachComponentAndKeepTheSeparators) {
    // The two UTF-8 bytes of the umlaut are escaped one by one, and # becomes %23 so that it
    // cannot start a fragment.
    EXPECT_EQ(file_uri("/media/a b/\xc3\xa4#1.mp4"), "file:///media/a%20b/%C3%A4%231.mp4");
    EXPECT_EQ(file_uri("/"), "file:///");
    EXPECT_EQ(file_uri("/x/100%.ts"), "file:///x/100%25.ts");
}

TEST(FileManager, NoSessionBusIsAFailureNotAHang) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because a later setenv may invalidate the pointer from getenv.
    const std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus", 1);
    EXPECT_FALSE(show_item_in_file_manager("/tmp/a.mp4"));
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace orvane::platform
