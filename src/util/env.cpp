/*
 * Answers variable lookups from the process environment first and then from a mutex-guarded map,
 * the overlay, which can be filled while other threads run. The .env parser collects assignments
 * in file order and stops at the first bad line, keeping what came before it. The loader then
 * applies those assignments either with setenv or to the overlay, and only afterwards reports the
 * parse error. In both targets an existing value wins, so the first of two assignments to one name
 * in a file takes effect.
 */
#include "util/env.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "util/file_io.hpp"
#include "util/text.hpp"

namespace orvane {
namespace {

std::mutex& overlay_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold overlay_mutex() for as long as the returned reference or an iterator into the map is in
// use.
std::map<std::string, std::string>& overlay() {
    static std::map<std::string, std::string> values;
    return values;
}

bool is_name_char(char c, bool first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && ((c >= '0' && c <= '9') || c == '.'));
}

constexpr std::uintmax_t kMaxDotenvBytes = 1 << 20;

}  // namespace

std::optional<std::string> env_value(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    std::lock_guard lock(overlay_mutex());
    auto it = overlay().find(name);
    if (it == overlay().end()) return std::nullopt;
    // The copy is made before the lock is released, so the caller's string does not depend on
    // later changes to the overlay.
    return it->second;
}

bool set_env_overlay_value_if_absent(const std::string& name, std::string value) {
    if (std::getenv(name.c_str())) return false;
    std::lock_guard lock(overlay_mutex());
    return overlay().emplace(name, std::move(value)).second;
}

void clear_env_overlay() {
    std::lock_guard lock(overlay_mutex());
    overlay().clear();
}

// All-or-nothing form of parse_dotenv_lines: one bad line discards the assignments before it as
// well.
Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text) {
    DotenvLines lines = parse_dotenv_lines(text);
    if (lines.error) return fail(std::move(*lines.error));
    return std::move(lines.assignments);
}

DotenvLines parse_dotenv_lines(std::string_view text) {
    DotenvLines result;
    if (!is_valid_utf8(text)) {
        result.error = "the file is not UTF-8 text";
        return result;
    }
    std::vector<std::pair<std::string, std::string>>& out = result.assignments;
    auto lines = split_lines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        const auto line_error = [&](const char* what) {
            result.error = std::string(what) + " on line " + std::to_string(index + 1);
            return std::move(result);
        };
        std::string_view line = trim(lines[index]);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        // The name ends at the first character that cannot belong to it, and blanks may follow
        // before '='. "A =1" parses, while "A B=1" stops at "B" and reports a missing '='.
        size_t name_end = 0;
        while (name_end < line.size() && is_name_char(line[name_end], name_end == 0)) ++name_end;
        if (name_end == 0) return line_error("invalid variable name");
        std::string name(line.substr(0, name_end));
        std::string_view rest = trim_start(line.substr(name_end));
        if (rest.empty() || rest.front() != '=') return line_error("missing '='");
        rest = trim_start(rest.substr(1));

        std::string value;
        if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
            const char quote = rest.front();
            // Position 1 skips the opening quote; continuation lines have none and start at 0.
            size_t pos = 1;
            bool closed = false;
            // A quoted value may continue over following lines.
            std::string buffer(rest);
            while (true) {
                for (; pos < buffer.size(); ++pos) {
                    char c = buffer[pos];
                    if (c == quote) {
                        closed = true;
                        break;
                    }
                    // Backslashes are special only in double quotes. The escaped character is
                    // consumed here, so an escaped quote does not close the value.
                    if (quote == '"' && c == '\\' && pos + 1 < buffer.size()) {
                        char next = buffer[++pos];
                        switch (next) {
                            case 'n': value += '\n'; break;
                            case 't': value += '\t'; break;
                            case 'r': value += '\r'; break;
                            default: value += next; break;
                        }
                        continue;
                    }
                    value += c;
                }
                if (closed || index + 1 >= lines.size()) break;
                // The line break itself belongs to the value: "x on one line and y" on the next
                // give x, a newline and y. Continuation lines are taken untrimmed, and a '#' in
                // them is ordinary text.
                value += '\n';
                buffer = std::string(lines[++index]);
                pos = 0;
            }
            if (!closed) return line_error("unterminated quoted value");
            // `buffer` now holds the line on which the quote closed and `pos` the closing quote,
            // so only that line's tail is checked.
            std::string_view after = trim(std::string_view(buffer).substr(pos + 1));
            if (!after.empty() && after.front() != '#') return line_error("text after the quoted value");
        } else {
            auto comment = rest.find(" #");
            if (comment != std::string_view::npos) rest = rest.substr(0, comment);
            value = std::string(trim(rest));
        }
        out.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

Status load_dotenv_file(const std::filesystem::path& path, DotenvTarget target) {
    auto text = read_regular_file(path, kMaxDotenvBytes);
    if (!text) return fail(text.error());
    DotenvLines lines = parse_dotenv_lines(*text);
    // Runs before the error is looked at, which is what keeps the lines ahead of a bad one
    // applied.
    for (auto& [name, value] : lines.assignments) {
        if (target == DotenvTarget::ProcessEnvironment) {
            ::setenv(name.c_str(), value.c_str(), 0);
        } else {
            set_env_overlay_value_if_absent(name, std::move(value));
        }
    }
    if (lines.error) return fail(path.string() + ": " + *lines.error);
    return {};
}

std::optional<std::filesystem::path> find_nearest_dotenv(const std::filesystem::path& start) {
    if (start.empty()) return std::nullopt;
    for (auto folder = start;; folder = folder.parent_path()) {
        auto candidate = folder / ".env";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The root is its own parent, and so is the empty path that a relative start ends in;
        // without this test the loop would not end.
        if (folder == folder.parent_path()) return std::nullopt;
    }
}

void load_nearest_dotenv() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    if (auto file = find_nearest_dotenv(cwd)) (void)load_dotenv_file(*file, DotenvTarget::Overlay);
}

}  // namespace orvane
