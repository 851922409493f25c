// The desktop's open prompt for a file or a folder: options in, one reply out. Showing it
// waits for the user, so it is asked off the UI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::platform {

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::string prompt = "Choose";  //!< the confirm button's label
};

//! The user dismissed the prompt without a choice.
struct PathPromptCancelled {
    friend bool operator==(const PathPromptCancelled&, const PathPromptCancelled&) = default;
};
//! The prompt went away without any answer.
struct PathPromptClosed {
    friend bool operator==(const PathPromptClosed&, const PathPromptClosed&) = default;
};
//! The desktop could not show the prompt or failed while it showed.
struct PathPromptFailed {
    std::string error;
    friend bool operator==(const PathPromptFailed&, const PathPromptFailed&) = default;
};
//! The chosen paths, in the order the prompt gave them, or why there are none.
using PathPromptReply =
    std::variant<std::vector<std::filesystem::path>, PathPromptCancelled, PathPromptClosed, PathPromptFailed>;

//! The error of a prompt asked where no chooser exists.
inline constexpr const char* kNoPathPromptError = "No file chooser is available.";

class PathPrompt {
public:
    virtual ~PathPrompt() = default;
    //! Shows the prompt and waits for its answer; never called on the UI thread.
    [[nodiscard]] virtual PathPromptReply ask(const PathPromptOptions& options) = 0;
};

//! The desktop portal's file chooser (org.freedesktop.portal.FileChooser over the session
//! bus) and, when no portal answers, zenity; with neither, kNoPathPromptError.
[[nodiscard]] std::shared_ptr<PathPrompt> linux_path_prompt();
//! zenity alone.
[[nodiscard]] std::shared_ptr<PathPrompt> zenity_path_prompt();
//! One `zenity --file-selection [--directory] --title=...` run: exit 1 is a cancel. None when
//! zenity is not installed.
[[nodiscard]] std::optional<PathPromptReply> ask_zenity(const PathPromptOptions& options);

}  // namespace orvane::platform
