/*
 * Looks a setting up in the process environment and, failing that, in the nearest .env file.
 * lookup_env_with_dotenv asks getenv first, then has find_env_file climb from the working
 * directory, reads the file with a size limit and gives its text to env_text_value. That parser
 * walks the lines and hands the text after the first = to parse_value. A file that can't be read
 * or isn't valid UTF-8 gives the same empty result as no file.
 */
#include "processor/providers/twelvelabs/env_file.hpp"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "util/file_io.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

constexpr std::uintmax_t kMaxEnvFileBytes = 1 << 20;

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One value after "=": quoted text, or bare text up to a " #" comment.
std::optional<std::string> parse_value(std::string_view raw) {
    raw = trim_blanks(raw);
    if (raw.empty()) return std::string();
    const char quote = raw.front();
    if (quote == '\'' || quote == '"') {
        std::string out;
        for (size_t i = 1; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == quote) {
                // After the closing quote nothing but blanks or a # comment may follow, so 'a' # x
                // gives a, while 'a'b fails the line.
                auto rest = trim_blanks(raw.substr(i + 1));
                if (!rest.empty() && rest.front() != '#') return std::nullopt;
                return out;
            }
            // Escapes work only inside double quotes: \n, \t and \r become control characters and
            // another escaped character stands for itself, so \" doesn't end the text.
            if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
                const char next = raw[++i];
                out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
                continue;
            }
            out.push_back(c);
        }
        return std::nullopt;  // unterminated quote
    }
    std::string_view value = raw;
    for (size_t i = 0; i < raw.size(); ++i) {
        // A # opens a comment only after a blank: a#b stays whole, while a #b gives a.
        if (raw[i] == '#' && i > 0 && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
            value = trim_blanks(raw.substr(0, i));
            break;
        }
    }
    return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> find_env_file(const std::filesystem::path& start) {
    std::error_code ec;
    for (auto dir = start; !dir.empty(); dir = dir.parent_path()) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The root directory is its own parent, so without this test the climb would never end.
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

std::optional<std::string> env_text_value(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    for (auto line : split_lines(text)) {
        line = trim_blanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
        const auto eq = line.find('=');
        // Here and below, break ends the reading but keeps what earlier lines stored in found.
        if (eq == std::string_view::npos) break;
        const auto key = trim_blanks(line.substr(0, eq));
        if (key.empty()) break;
        bool valid_key = true;
        for (char c : key) valid_key = valid_key && is_name_char(c);
        if (!valid_key) break;
        auto value = parse_value(line.substr(eq + 1));
        if (!value) break;
        if (key == name) found = std::move(*value);
    }
    return found;
}

std::optional<std::string> lookup_env_with_dotenv(const char* name) {
    // A variable set to empty text still counts as set, so the file isn't consulted.
    if (const char* value = std::getenv(name)) return std::string(value);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    const auto file = find_env_file(cwd);
    if (!file) return std::nullopt;
    auto text = read_regular_file(*file, kMaxEnvFileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return env_text_value(*text, name);
}

}  // namespace orvane::processor::providers::twelvelabs
