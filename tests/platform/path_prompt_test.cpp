// The zenity chooser through a fake zenity first on PATH, and the whole prompt with neither a
// portal nor zenity.
#include "platform/path_prompt.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder and a session bus address with no socket behind it, then restores
// the environment, which the whole process shares.
class ZenityPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/orvane-zenity-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "/usr/bin:/bin";
        saved_bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
        // No session bus, so no portal answers.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        // Unset and empty are both saved as an empty string, so either one ends as unset.
        if (saved_bus_.empty()) {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_.c_str(), 1);
        }
        fs::remove_all(dir_);
    }
    //! A zenity that records its arguments and runs `body`; PATH then holds only it and /bin.
    void fake_zenity(const std::string& body) {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        // The arguments go to the argv file one per line, and each run overwrites it, so argv()
        // shows only the latest call. The stream is a temporary that closes at the end of this
        // statement, so the script is complete before it is run.
        std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "argv").string() << "'\n"
                                      << body << "\n";
        ::chmod((bin / "zenity").c_str(), 0755);
        ::setenv("PATH", (bin.string() + ":/bin:/usr/bin").c_str(), 1);
    }
    std::string argv() const {
        std::ifstream in(dir_ / "argv");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string saved_path_;
    std::string saved_bus_;
};

TEST_F(ZenityPrompt, AnswersWithThePathACancelOrAFailure) {
    PathPromptOptions folder;
    folder.files = false;
    folder.directories = true;
    fake_zenity("printf '/media/clips dir\\n'; exit 0");
    // The newline after the printed path is stripped while the space inside it is kept.
    EXPECT_EQ(linux_path_prompt()->ask(folder), PathPromptReply(std::vector<fs::path>{"/media/clips dir"}));
    EXPECT_EQ(argv(), "--file-selection\n--directory\n--title=Choose\n");

    fake_zenity("exit 1");
    PathPromptOptions file;
    // Exit code 1 is read as a cancel, whereas another non-zero code such as 5 below is a failure
    // that names the code.
    EXPECT_EQ(linux_path_prompt()->ask(file), PathPromptReply(PathPromptCancelled{}));
    EXPECT_EQ(argv(), "--file-selection\n--title=Choose\n");

    fake_zenity("exit 5");
    EXPECT_EQ(zenity_path_prompt()->ask(file), PathPromptReply(PathPromptFailed{"zenity failed with exit code 5"}));
}

TEST_F(ZenityPrompt, WithNoChooserAtAllTheErrorSaysSo) {
    ::setenv("PATH", (dir_ / "empty").string().c_str(), 1);
    // PATH names a folder that was never created, so zenity is not found after the portal has
    // already failed for lack of a bus.
    EXPECT_EQ(linux_path_prompt()->ask(PathPromptOptions{}),
              PathPromptReply(PathPromptFailed{"No file chooser is available."}));
}

}  // namespace
}  // namespace orvane::platform
