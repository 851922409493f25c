/*
 * Gives the desktop views their display text (durations, timestamps, labels, provider errors) and
 * a few services: opening files through the desktop, passing on API keys, making clip ids and
 * editing selection lists. The functions are largely independent and keep no state here apart from
 * the clip id counter. The label functions share one pattern: trim, lower-case, look up a table,
 * then fall back to a text derived from the key. Provider errors go from specific known cases to
 * the general one, and opening tries the file manager before `xdg-open` when an item is to be
 * shown in its folder.
 */
#include "desktop/helpers.hpp"

#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/settings.hpp"
#include "platform/file_manager.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs/client.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <utility>

namespace orvane::desktop {

namespace fs = std::filesystem;

// Converting a double outside the target's range to an integer is undefined, so the cast is
// reached only by values within it. NaN has to be tested first because it fails both comparisons
// below. Fractions are cut off: 12.9 gives 12.
std::optional<std::uint64_t> saturating_u64(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value <= 0) return 0;
    // 2^64 is the first double beyond the range; every double below it converts exactly.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Seconds are rounded down, so 3599.9 still reads "59:59". From one hour on an unpadded hour field
// is added: 3725 gives "1:02:05". Negative, infinite and NaN input reads "00:00".
std::string format_clock_duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "00:00";
    const std::uint64_t s = saturating_u64(std::floor(seconds)).value_or(0);
    char buffer[64];
    if (s < 3600) {
        std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s % 3600 / 60), static_cast<unsigned long long>(s % 60));
    }
    return buffer;
}

// A missing time and one that cannot be converted both read "-", while 0 is a real time and gives
// "1970-01-01 00:00:00".
std::string format_utc_timestamp(std::optional<std::int64_t> unix_seconds) {
    if (!unix_seconds) return "-";
    // time_t is 64-bit here; gmtime_r fails for years its int field cannot hold.
    const std::time_t t = static_cast<std::time_t>(*unix_seconds);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr) return "-";
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    if (n == 0) return "-";
    return std::string(buffer, n);
}

// Counts code points, not bytes, so a cut never splits a multi-byte character. With a limit of 5,
// "abcde" is returned whole and "abcdefg" becomes "ab...", again 5 long. Below a limit of 3 a text
// that is too long still becomes "...", which exceeds the limit.
std::string truncate_with_ellipsis(std::string_view text, size_t max_chars) {
    // Byte offset just after the (max_chars - 3)-th code point, and whether more than max_chars follow.
    const size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
    size_t pos = 0, count = 0, cut = 0;
    while (pos < text.size()) {
        decode_utf8(text, pos);
        ++count;
        // Remembers the cut on the way, as only a later character can show that the text is too
        // long. When `keep` is 0 this never matches and the cut stays at the start.
        if (count == keep) cut = pos;
        if (count > max_chars) {
            std::string out(text.substr(0, cut));
            out += "...";
            return out;
        }
    }
    return std::string(text);
}

// The table is searched in lower case, so "Dji" and "DJI" both give "DJI". Other words get one
// ASCII capital and lower-case ASCII letters: "FLIGHT" becomes "Flight". A leading digit or
// non-ASCII character stays as it is.
std::string title_case_label_word(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> special{{
        {"id", "ID"}, {"dji", "DJI"}, {"fpv", "FPV"}, {"gps", "GPS"},
        {"osd", "OSD"}, {"vtx", "VTX"}, {"rssi", "RSSI"}, {"hdzero", "HDZero"},
    }};
    std::string lower = to_ascii_lower(word);
    for (const auto& [key, label] : special) {
        if (lower == key) return std::string(label);
    }
    if (!lower.empty() && lower[0] >= 'a' && lower[0] <= 'z') lower[0] = static_cast<char>(lower[0] - 'a' + 'A');
    return lower;
}

// Known keys take their label from the table; others are split at underscores, hyphens and white
// space and labelled word by word, so "gps_speed" gives "GPS Speed".
std::string osd_metric_label(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> table{{
        {"rssi", "RSSI"},
        {"temperature", "Temperature"},
        {"link_quality", "Link Quality"},
        {"vtx_reception", "VTX Reception"},
        {"throttle_level", "Throttle Level"},
        {"drone_battery_level", "Drone Battery Level"},
        {"flight_time_duration", "Flight Time Duration"},
        {"goggles_battery_level", "Goggles Battery Level"},
    }};
    const std::string_view trimmed = trim(key);
    const std::string lower = to_ascii_lower(trimmed);
    for (const auto& [k, label] : table) {
        if (lower == k) return std::string(label);
    }
    std::string spaced(trimmed);
    for (char& c : spaced) {
        if (c == '_' || c == '-') c = ' ';
    }
    std::string out;
    std::string_view rest = spaced;
    while (true) {
        rest = trim_start(rest);
        if (rest.empty()) break;
        // The word runs to the next Unicode white space.
        size_t end = 0;
        while (end < rest.size()) {
            // Decodes into `next` so that `end` stays in front of the white space; moving `end`
            // itself would take the separator into the word.
            size_t next = end;
            if (is_unicode_whitespace(decode_utf8(rest, next))) break;
            end = next;
        }
        if (!out.empty()) out += ' ';
        out += title_case_label_word(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // A key made only of separators, such as "--", leaves no words and is shown as it came.
    if (out.empty()) return std::string(trimmed);
    return out;
}

// Several spellings share one label. Unlike the metric labels, an unknown kind is not recased but
// shown trimmed in its own spelling, and a blank one reads "-".
std::string camera_kind_label(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> table{{
        {"dji", "DJI"},
        {"digital_dji", "DJI"},
        {"analog", "Analog"},
        {"hdzero", "HDZero"},
        {"digital_hdzero", "HDZero"},
        {"digitil_hdzero", "HDZero"},
        {"digial_hdzero", "HDZero"},
        {"walksnail", "Walksnail"},
        {"digital_walksnail", "Walksnail"},
        {"action_camera", "Action Camera"},
        {"action camera", "Action Camera"},
        {"action-camera", "Action Camera"},
    }};
    const std::string_view trimmed = trim(key);
    if (trimmed.empty()) return "-";
    const std::string lower = to_ascii_lower(trimmed);
    for (const auto& [k, label] : table) {
        if (lower == k) return std::string(label);
    }
    return std::string(trimmed);
}

// Adding a value that is present changes nothing, so the list gains no duplicates and keeps the
// order of ticking. Removing takes out all equal entries. The comparison is exact, including case.
void set_selected_value(std::vector<std::string>& list, std::string_view value, bool selected) {
    if (selected) {
        for (const auto& entry : list) {
            if (entry == value) return;
        }
        list.emplace_back(value);
        return;
    }
    std::erase_if(list, [&](const std::string& entry) { return entry == value; });
}

// The counter tells apart ids made within one clock tick, and the time tells apart program runs,
// since the counter starts at 0 in each. Relaxed order is enough because only the uniqueness of
// the number matters, not its order against other memory.
std::string new_cut_clip_id() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return "cut-clip-" + std::to_string(nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0) + "-" + std::to_string(n);
}

namespace {

bool is_block_code_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

//! A refused request as the providers word it, "<what failed>: <the service's reply>", with the
//! service's own message in place of its JSON body, and a web page said to be one; nothing for
//! any other text.
std::optional<std::string> with_service_message(std::string_view text) {
    // Tries each ": " in turn until what follows starts like a web page or a JSON object. In
    // "Upload failed: HTTP 400: {...}" the first rest starts with "H" and is passed over; the
    // second starts with "{", so "Upload failed: HTTP 400" is kept as the part before the message.
    for (std::size_t at = text.find(": "); at != std::string_view::npos; at = text.find(": ", at + 1)) {
        const std::string_view body = trim(text.substr(at + 2));
        if (body.empty()) return std::nullopt;
        const std::string_view failed = text.substr(0, at);
        if (body.front() == '<') {
            // A text that already says so needs no second word of it.
            if (failed.find("not JSON") != std::string_view::npos) {
                std::string_view said = failed;
                // Removes " Body" but leaves the full stop, so "Reply is not JSON. Body" ends as
                // "Reply is not JSON."
                if (said.ends_with(". Body")) said.remove_suffix(std::string_view(" Body").size());
                return std::string(said);
            }
            return std::string(failed) + ": the service answered with a web page, not JSON";
        }
        if (body.front() != '{') continue;
        const auto message = processor::providers::twelvelabs::extract_error_message(body);
        // JSON without a readable message gives nothing, and the caller falls back to the first
        // line of the text.
        if (!message) return std::nullopt;
        // The qualifier matters: the `collapse_whitespace` of the desktop namespace, defined
        // below, would also recase the words and turn underscores into spaces.
        return std::string(failed) + ": " + orvane::collapse_whitespace(*message);
    }
    return std::nullopt;
}

}  // namespace

// The order of the tests decides: the known cases come first because their fixed texts replace the
// whole error, and the first line is the last resort. `has` searches a lower-cased copy, so its
// needles must be lower case.
std::string describe_provider_error(std::string_view error) {
    const std::string_view trimmed = trim(error);
    if (trimmed.empty()) return "Unknown error";
    const std::string lower = to_ascii_lower(trimmed);
    const auto has = [&lower](std::string_view needle) { return lower.find(needle) != std::string::npos; };

    if (has("monthly spending cap") || has("project spend cap")) {
        return "Gemini monthly spending cap exceeded. Manage the project cap in AI Studio: " +
               std::string(gemini_spend_console_url);
    }
    if (has("gemini blocked request before generating candidates")) {
        std::string out = "Gemini blocked this video before analysis. This is a provider-side block.";
        constexpr std::string_view marker = "block_reason=";
        // Searched in `trimmed`, not in `lower`, to keep the capitals that `is_block_code_char`
        // accepts. "block_reason=SAFETY, retry" adds " Code: SAFETY."; with no such character
        // after the marker no code is added.
        if (const size_t at = trimmed.find(marker); at != std::string_view::npos) {
            const size_t begin = at + marker.size();
            size_t end = begin;
            while (end < trimmed.size() && is_block_code_char(trimmed[end])) ++end;
            if (end > begin) out += " Code: " + std::string(trimmed.substr(begin, end - begin)) + ".";
        }
        return out;
    }
    if (has("ffmpeg") &&
        (has("downsample failed") || has("downscale failed") || has("pre-process") || has("preprocess"))) {
        return "Failed to pre-process video";
    }
    // Has to see the whole text, before the cut to one line below, because a JSON body may run
    // over several lines.
    if (auto shown = with_service_message(trimmed)) return truncate_with_ellipsis(*shown, 140);
    std::string_view first_line = trimmed.substr(0, trimmed.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    return truncate_with_ellipsis(trim(first_line), 140);
}

std::vector<std::string> ffmpeg_failure_hints(std::string_view error) {
    const std::string lower = to_ascii_lower(trim(error));
    const auto has = [&lower](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    const bool missing_moov = has("moov atom not found");
    // The two general ffmpeg messages count only together with ".mp4", as the advice is about MP4
    // recordings; a missing moov atom is enough by itself. An empty result means there is no
    // advice to show.
    const bool damaged = missing_moov || (has("invalid data found when processing input") && has(".mp4")) ||
                         (has("error opening input") && has(".mp4") && has("ffmpeg"));
    if (!damaged) return {};
    std::vector<std::string> hints = {
        "Try copying the file from the SD card/device again. Incomplete copies often produce this error.",
        "If the recording was interrupted, use the camera/DVR app's video repair/finalize feature (if available).",
        "If you have another healthy video from the same camera/settings, try repairing with untrunc (rebuilds "
        "MP4 metadata/moov atom).",
        "If repair succeeds, re-run scan on the repaired file (or remux with ffmpeg: ffmpeg -i repaired.mp4 -c copy "
        "fixed.mp4).",
    };
    if (missing_moov) {
        hints.emplace_back(
            "If the moov atom is completely missing and no matching reference clip exists, recovery may not be "
            "possible.");
    }
    return hints;
}

// Yields the whole input path, not just its last component, when there is one that is not blank.
// The file name comes next, and the video id is the last resort, returned untrimmed.
std::string preferred_video_file_name(const core::service::VideoDetails& details) {
    if (details.input_path) {
        const std::string_view path = trim(*details.input_path);
        if (!path.empty()) return std::string(path);
    }
    const std::string_view name = trim(details.input_file_name);
    if (!name.empty()) return std::string(name);
    return details.video_id;
}

namespace {

constexpr std::string_view open_command = "xdg-open";

//! A URL has a scheme ("https:", "smb:"); anything else is a path, made absolute so that
//! it can never read as an option of the command.
bool looks_like_url(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// A relative path is resolved against the current directory. Normalising works on the text alone:
// "." and ".." are folded without following symbolic links. If the directory cannot be determined,
// the path is returned as given.
std::string absolute_text(std::string_view path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return std::string(path);
    return absolute.lexically_normal().string();
}

Status run_xdg_open(const std::string& target, std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.timeout = timeout;
    options.discard_output = true;  // what the opener launches may keep them open
    options.leave_running_on_timeout = true;  // it may be the opened program itself
    auto output = run_process({std::string(open_command), target}, options);
    if (!output) return fail("Failed to execute " + std::string(open_command) + ": " + output.error().message);
    // Tested before the exit code, which means nothing for a process that is still running. The
    // timeout is reported as a failure although the target may yet open.
    if (output->timed_out) {
        return fail(std::string(open_command) + " did not finish within " + duration_seconds_text(timeout) +
                    "; it was left running");
    }
    if (output->exit_code == 0 && !output->stopped) return {};
    // A process ended by a signal has no exit code of its own, so the message says "unknown".
    const std::string code = output->term_signal != 0 || output->exit_code < 0 ? "unknown"
                                                                                 : std::to_string(output->exit_code);
    return fail(std::string(open_command) + " failed with exit code " + code);
}

}  // namespace

// Whole seconds print without a fraction, 2000 ms as "2 s". Others are cut to tenths, not rounded:
// 250 ms gives "2" tenths, padded to "02", hence "0.2 s". The padding ensures a digit before the
// point.
std::string duration_seconds_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    std::string tenths = std::to_string(ms / 100);
    if (tenths.size() < 2) tenths.insert(0, 2 - tenths.size(), '0');
    return tenths.substr(0, tenths.size() - 1) + "." + tenths.back() + " s";
}

// Takes either one path or URL to open, or "-R" and a path to show in its folder. The argument
// after "-R" is always treated as a path. Any other form fails before something is started.
Status run_open_command(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    if (args.size() == 2 && args[0] == "-R") {
        const fs::path file = absolute_text(args[1]);
        // When the file manager cannot show the item, its folder is opened instead, without the
        // item being selected.
        if (platform::show_item_in_file_manager(file)) return {};
        fs::path folder = file.parent_path();
        // Reached when the path could not be made absolute and is a bare file name, which has no
        // parent.
        if (folder.empty()) folder = "/";
        return run_xdg_open(folder.string(), timeout);
    }
    if (args.size() != 1) {
        return fail("Failed to execute " + std::string(open_command) + ": expected a path or URL, or -R and a path");
    }
    const std::string& target = args[0];
    return run_xdg_open(looks_like_url(target) ? target : absolute_text(target), timeout);
}

// Blank keys are handed over as nullopt, not as empty strings. Both providers are set on each
// call, so emptying a field reaches its provider the next time this runs.
void apply_api_key_overrides(const DesktopSettings& settings) {
    const auto non_blank = [](std::string_view key) -> std::optional<std::string> {
        const std::string_view trimmed = trim(key);
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    processor::providers::gemini::set_runtime_api_key_override(non_blank(settings.gemini_api_key));
    processor::providers::twelvelabs::set_runtime_api_key_override(non_blank(settings.twelvelabs_api_key));
}

// Does more than its name says: underscores count as spaces and each word is recased, so
// "LOW_battery  now" gives "Low Battery Now". After the first character just ASCII letters are
// lowered; other capitals inside a word stay.
std::string collapse_whitespace(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == '_') c = ' ';
    }
    std::string out;
    out.reserve(spaced.size());
    size_t pos = 0;
    bool in_word = false;
    while (pos < spaced.size()) {
        const size_t start = pos;
        const char32_t cp = decode_utf8(spaced, pos);
        if (is_unicode_whitespace(cp)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            // The space is written when the next word begins, not when white space is met, so runs
            // shrink to one and none is left at either end.
            if (!out.empty()) out.push_back(' ');
            out += to_unicode_upper(std::string_view(spaced).substr(start, pos - start));
            in_word = true;
            continue;
        }
        out += to_ascii_lower(std::string_view(spaced).substr(start, pos - start));
    }
    // Input of nothing but white space and underscores is returned unchanged instead of as an
    // empty label.
    if (out.empty()) return std::string(text);
    return out;
}

// Keeps ASCII letters and digits and joins the pieces with single underscores: " Low Battery!"
// gives "low_battery". Bytes of non-ASCII characters act as separators, and a label without a kept
// character gives an empty key, which callers have to expect.
std::string event_key_from_label(std::string_view label) {
    const std::string lowered = to_ascii_lower(trim(label));
    std::string out;
    out.reserve(lowered.size());
    bool pending_separator = false;
    for (const char c : lowered) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        if (!keep) {
            // Noted only once there is output, which rules out a leading underscore; written only
            // before the next kept character, which rules out a trailing one.
            pending_separator = !out.empty();
            continue;
        }
        if (pending_separator) out.push_back('_');
        pending_separator = false;
        out.push_back(c);
    }
    return out;
}

// Drones come from the canonical groups, not from `options`, with blank display names left out;
// the other dimensions return their option list as it is. None shares the location keys with
// Location, so callers that want no values for it must test for it first.
std::vector<std::string> collect_filter_dimension_values(
    ChartGroupBy group_by, const core::service::FilterOptions& options,
    const std::vector<core::filter_canonicalization::CanonicalFilterGroup>& drone_groups) {
    switch (group_by) {
        case ChartGroupBy::Drone: {
            std::vector<std::string> names;
            names.reserve(drone_groups.size());
            for (const auto& group : drone_groups) {
                const std::string_view name = trim(group.display_name);
                if (!name.empty()) names.emplace_back(name);
            }
            return names;
        }
        case ChartGroupBy::Vtx:
            return options.vtx_types;
        case ChartGroupBy::Object:
            return options.object_keys;
        case ChartGroupBy::Location:
        case ChartGroupBy::None:
            break;
    }
    return options.location_keys;
}

// The check shares ownership of the flag, so it stays usable after the caller has dropped its own
// pointer. A null flag means the scan is never asked to stop.
processor::StopCheck make_scan_stop_check(std::shared_ptr<std::atomic<bool>> stop_flag) {
    return [flag = std::move(stop_flag)] { return flag && flag->load(); };
}

}  // namespace orvane::desktop
