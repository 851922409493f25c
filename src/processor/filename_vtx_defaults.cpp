/*
 * Guesses video transmitter types from a recording's file name. The path is cut down to its last
 * component, which is tried against a fixed, ordered table of patterns compiled once on first use;
 * the first match decides the candidate list.
 */
#include "processor/filename_vtx_defaults.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

// The candidate lists have static storage because the table entries, the compiled patterns and the
// returned spans all point into them.
constexpr std::array<std::string_view, 1> kDji = {"digital_dji"};
constexpr std::array<std::string_view, 2> kHdzeroThenAnalog = {"digitil_hdzero", "analog"};
constexpr std::array<std::string_view, 1> kWalksnail = {"digital_walksnail"};
constexpr std::array<std::string_view, 1> kAnalog = {"analog"};

struct PatternEntry {
    std::string_view pattern;
    std::span<const std::string_view> candidates;
};

// Order matters, as the first match wins. The patterns are anchored at both ends and ignore case:
// "20240131-101500.TS" matches the second entry, while "copy-20240131-101500.ts" matches none.
constexpr std::array<PatternEntry, 5> kDefaultPatterns = {{
    {R"((?i)^DJI_\d{14}_\d{4}_D\.mp4$)", kDji},
    {R"((?i)^\d{8}-\d{6}\.(mp4|ts)$)", kHdzeroThenAnalog},
    {R"((?i)^\d{8}_hdz_\d+\.ts$)", kHdzeroThenAnalog},
    {R"((?i)^\d{8}(?:_\d{4})?_Avatar[GS]\d+\.(mp4|ts)$)", kWalksnail},
    {R"((?i)^\d{8}_VID\d+\.avi$)", kAnalog},
}};

struct CompiledPattern {
    Regex regex;
    std::span<const std::string_view> candidates;
};

const std::vector<CompiledPattern>& compiled_patterns() {
    static const std::vector<CompiledPattern> patterns = [] {
        std::vector<CompiledPattern> out;
        out.reserve(kDefaultPatterns.size());
        for (const auto& entry : kDefaultPatterns) {
            auto regex = Regex::compile(entry.pattern);
            // The patterns are constants, so one that does not compile is a programming error and
            // stops the process at the first lookup.
            if (!regex) {
                std::fprintf(stderr, "Invalid default filename-vtx pattern '%.*s': %s\n",
                             static_cast<int>(entry.pattern.size()), entry.pattern.data(), regex.error().c_str());
                std::abort();
            }
            out.push_back({std::move(*regex), entry.candidates});
        }
        return out;
    }();
    return patterns;
}

// The last path component when it is an ordinary UTF-8 name, else the whole text.
std::string_view name_to_test(std::string_view text) {
    std::string_view stripped = text;
    while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
    // "/videos/a.ts/" has lost its trailing slash by now and yields "a.ts". For "/" nothing is
    // left, so the original text is returned.
    auto slash = stripped.rfind('/');
    std::string_view last = slash == std::string_view::npos ? stripped : stripped.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return text;
    return last;
}

}  // namespace

std::span<const std::string_view> match_vtx_candidates_from_filename(std::string_view file_name_or_path) {
    std::string_view name = name_to_test(file_name_or_path);
    for (const auto& pattern : compiled_patterns()) {
        if (pattern.regex.is_match(name)) return pattern.candidates;
    }
    return {};
}

}  // namespace orvane::processor
