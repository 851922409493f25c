/*
 * Appends timestamped lines to one process-wide log file, reads boolean environment flags and
 * condenses the error output of ffmpeg tools. An append copies the path out of a mutex-guarded
 * slot, then, under a separate write lock, creates the folder, rotates a full file and writes one
 * formatted line. Category and message both pass through the same escaping on the way. Until a
 * path has been set, lines are dropped, and file errors end an append just as silently.
 */
#include "processor/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/text.hpp"

namespace orvane::processor {
namespace {

std::mutex& path_slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& path_slot() {
    // Never destroyed: detached workers may still log while the process exits.
    static auto* const slot = new std::optional<std::filesystem::path>();
    return *slot;
}

void append_escaped(std::string& out, std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < message.size(); ++i) {
        char ch = message[i];
        auto c = static_cast<unsigned char>(ch);
        // The size check keeps the look-ahead in range when 0xc2 is the last byte. Inside the
        // branch ++i consumes the second byte, so the loop does not emit it again.
        if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
            // A C1 control character (U+0080 to U+009F) in UTF-8.
            c = static_cast<unsigned char>(message[++i]);
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        } else {
            out.push_back(ch);
        }
    }
}

}  // namespace

// An unset variable, invalid UTF-8 and any other word, such as "enabled", all count as off.
bool env_flag_enabled(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return false;
    std::string_view value(raw);
    if (!is_valid_utf8(value)) return false;
    std::string word = to_ascii_lower(trim(value));
    return word == "1" || word == "on" || word == "yes" || word == "true";
}

void set_runtime_log_path(std::filesystem::path path) {
    std::lock_guard lock(path_slot_mutex());
    path_slot() = std::move(path);
}

std::optional<std::filesystem::path> runtime_log_path() {
    std::lock_guard lock(path_slot_mutex());
    return path_slot();
}

std::mutex& runtime_log_write_lock() {
    static std::mutex mutex;
    return mutex;
}

std::string format_log_timestamp(std::chrono::system_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (ms < 0) return "0.000";
    char buffer[32];
    // The remainder is padded to three digits, so 5007 ms gives "5.007" and not "5.7".
    std::snprintf(buffer, sizeof buffer, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buffer;
}

std::string format_runtime_log_line(std::string_view category, std::string_view message,
                                    std::chrono::system_clock::time_point now, long pid) {
    std::string line;
    line.reserve(message.size() + category.size() + 40);
    line += '[';
    line += format_log_timestamp(now);
    line += "] [pid=";
    line += std::to_string(pid);
    line += "] [";
    append_escaped(line, category);
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    return line;
}

void rotate_runtime_log_if_needed(const std::filesystem::path& path, std::uint64_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    // The size is tested before the new line is added, so a file one byte under the limit still
    // takes a line and ends up above it.
    if (static_cast<std::uint64_t>(st.st_size) < limit) return;
    if (!path.has_filename()) return;
    auto name = path.filename().string();
    if (name == "." || name == "..") return;
    // One older generation is kept: "run.log" becomes "run.log.1" and replaces the previous file
    // of that name.
    auto rotated = path;
    rotated.replace_filename(utf8_lossy(name) + ".1");
    ::unlink(rotated.c_str());
    ::rename(path.c_str(), rotated.c_str());
}

void append_runtime_log_line(std::string_view category, std::string message) {
    // This is a copy, and the slot's mutex is released again before the write lock is taken, so
    // the two locks are never nested here.
    auto path = runtime_log_path();
    if (!path) return;
    std::lock_guard lock(runtime_log_write_lock());
    // A bare file name lives in the working folder; only a root or nothing has no parent.
    if (!path->has_filename()) return;
    auto parent = path->parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return;
    }
    // Rotation has to come before the open: a descriptor opened first would follow the renamed
    // file, and the line would land in the old log.
    rotate_runtime_log_if_needed(*path, kRuntimeLogRotateBytes);
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string line = format_runtime_log_line(category, message, std::chrono::system_clock::now(),
                                               static_cast<long>(::getpid()));
    // The whole line goes out in one call, and O_APPEND places it at the current end even if
    // another process has written meanwhile. The result is dropped because logging must not fail
    // the caller.
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::optional<std::string> summarize_ffmpeg_stderr(std::string_view stderr_text) {
    static constexpr std::string_view kNoise[] = {"Could not find ref with POC", "Error constructing the frame RPS"};
    std::vector<std::string> first, meaningful;
    for (auto raw : split_lines(stderr_text)) {
        auto line = trim(raw);
        if (line.empty()) continue;
        if (first.size() < 3) first.emplace_back(line);
        bool noise = false;
        for (auto marker : kNoise) noise = noise || line.find(marker) != std::string_view::npos;
        if (!noise && meaningful.size() < 3) meaningful.emplace_back(line);
        // Three noise lines fill only the fallback list, so the scan goes on: if "Invalid data"
        // follows them, it alone is returned.
        if (first.size() >= 3 && meaningful.size() >= 3) break;
    }
    if (!meaningful.empty()) return join(meaningful, " | ");
    if (!first.empty()) return join(first, " | ");
    return std::nullopt;
}

}  // namespace orvane::processor
