/*
 * Turns the NAME=value lines of a small UTF-8 file into process environment variables. Each line
 * is trimmed, split at its first '=', checked for a valid name, and its value decoded before the
 * variable is set. The quiet entry point walks up from the working folder to find the file and
 * drops the outcome. Values go in through setenv, which may race getenv in other threads, so load
 * before such threads run.
 */
#include "util/dotenv.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "util/file_io.hpp"
#include "util/text.hpp"

namespace orvane {
namespace {

constexpr std::uintmax_t kMaxDotenvBytes = 1 << 20;

// Digits and dots count only after the first character: "A.1" is a name, "1A" is not.
bool is_name_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    return !first && ((c >= '0' && c <= '9') || c == '.');
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The first character after trimming picks the form: single quote, double quote or bare. An empty
// value is valid and gives an empty string.
Result<std::string> parse_value(std::string_view raw) {
    raw = trim_blanks(raw);
    if (raw.empty()) return std::string();
    if (raw.front() == '\'') {
        auto close = raw.find('\'', 1);
        if (close == std::string_view::npos) return fail("unterminated single quote");
        auto rest = trim_blanks(raw.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') return fail("text after closing quote");
        // `close` is an index into `raw`, which still has its opening quote: for 'ab' it is 3, so
        // 2 characters are taken from index 1.
        return std::string(raw.substr(1, close - 1));
    }
    if (raw.front() == '"') {
        std::string out;
        for (size_t i = 1; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '"') {
                auto rest = trim_blanks(raw.substr(i + 1));
                if (!rest.empty() && rest.front() != '#') return fail("text after closing quote");
                return out;
            }
            if (c == '\\' && i + 1 < raw.size()) {
                // Stepping over the escaped character here keeps \" from ending the value at the
                // top of the loop.
                char next = raw[++i];
                switch (next) {
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    default: out.push_back(next); break;
                }
                continue;
            }
            out.push_back(c);
        }
        return fail("unterminated double quote");
    }
    // The space is part of the marker: "a#b" stays whole, while "a #b" becomes "a".
    auto comment = raw.find(" #");
    if (comment != std::string_view::npos) raw = trim_blanks(raw.substr(0, comment));
    return std::string(raw);
}

}  // namespace

Status load_dotenv_file(const std::filesystem::path& path) {
    auto text = read_regular_file(path, kMaxDotenvBytes);
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) return fail("not UTF-8 text");
    size_t line_number = 0;
    for (std::string_view line : split_lines(*text)) {
        ++line_number;
        line = trim_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return fail("line " + std::to_string(line_number) + ": missing '='");
        auto name = trim_blanks(line.substr(0, eq));
        bool valid = !name.empty();
        for (size_t i = 0; valid && i < name.size(); ++i) valid = is_name_char(name[i], i == 0);
        if (!valid) return fail("line " + std::to_string(line_number) + ": invalid variable name");
        auto value = parse_value(line.substr(eq + 1));
        if (!value) return fail("line " + std::to_string(line_number) + ": " + value.error());
        std::string key(name);
        // A variable that exists but is empty still counts as present and keeps its value.
        if (std::getenv(key.c_str()) == nullptr) ::setenv(key.c_str(), value->c_str(), 0);
    }
    return {};
}

std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& start) {
    std::error_code ec;
    // A relative start such as "a/b" ends when the parent becomes empty; an absolute one ends at
    // the root, which is its own parent.
    for (auto dir = start; !dir.empty(); dir = dir.parent_path()) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

void load_nearest_dotenv_quietly() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    if (auto path = find_dotenv_upwards(cwd)) (void)load_dotenv_file(*path);
}

}  // namespace orvane
