/*
 * Asks the system directly about the process through three independent functions: arguments come
 * from /proc, the home folder from the account database rather than from HOME, and the name is set
 * through prctl.
 */
#include "platform/process.hpp"

#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace orvane::platform {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends in a NUL byte, so "app\0-v\0\0" gives app, -v and an empty argument,
    // which is kept.
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

std::optional<std::filesystem::path> account_home_directory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small for the entry; it doubles until the entry fits or it
    // reaches 1 MiB.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

void set_program_name(std::string_view name) {
    char buffer[16] = {};
    name.copy(buffer, sizeof buffer - 1);
    ::prctl(PR_SET_NAME, buffer, 0, 0, 0);
}

}  // namespace orvane::platform
