// What the operating system tells about this process and its user: the arguments it
// was started with, the home folder of the account, and the program name it shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

//! The process's arguments after the program name, as the kernel holds them.
[[nodiscard]] std::vector<std::string> process_arguments();

//! The home folder of the current user's account entry; none when there is no entry
//! or it names no folder.
[[nodiscard]] std::optional<std::filesystem::path> account_home_directory();

//! Sets the name the system shows for the process (ps, top); at most 15 bytes are kept.
void set_program_name(std::string_view name);

}  // namespace orvane::platform
