/*
 * Holds the calculations behind the cuts page, apart from any drawing: page count, pane sizes,
 * visible timeline slots, drag marks and the texts on a clip card. The longest path works out when
 * a clip was recorded from its source path: the file name is split into runs of digits, a run
 * pattern is picked and checked as a calendar date, and year-month folder names serve as the
 * fallback. The card texts use that result and fall back further where date or time is unknown.
 * The functions keep no state between calls.
 */
#include "desktop/helpers.hpp"
#include "desktop/cuts/cuts_page.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

std::size_t saved_cuts_page_count(std::size_t cut_count) {
    // Rounds up, so one cut more than a full page gives 2 pages; an empty list still has one page
    // to show.
    return cut_count == 0 ? 1 : (cut_count + kSavedCutsPageSize - 1) / kSavedCutsPageSize;
}

// Splits the height into an upper pane with the preview and a lower pane. For 1430 by 1080 and a
// ratio of 0.5, available is 720, the preview budget 1000 * 9 / 16 = 562.5, the upper limit 586.5,
// upper 360, preview 336 and lower 360.
SavedCutsPageLayout saved_cuts_page_layout(float width, float height, float split_ratio) {
    SavedCutsPageLayout l;
    l.available = std::max(height - 360, 420.0f);
    l.preview_budget = std::max(width - 430, 120.0f) * 9 / 16;
    // Leaves 128 for the lower pane and lets the upper one grow no taller than its 16:9 preview
    // plus 24 can use. Since available is at least 420, the floor of 180 never eats into those
    // 128.
    l.upper_limit = std::max(std::min(l.available - 128, l.preview_budget + 24), 180.0f);
    l.upper = std::min(std::max(split_ratio * l.available, 180.0f), l.upper_limit);
    l.preview = std::min(std::max(l.upper - 24, 96.0f), std::max(l.preview_budget, 96.0f));
    l.lower = std::max(l.available - l.upper, 128.0f);
    return l;
}

std::optional<CutTimelineSlots> cuts_timeline_visible_slots(std::size_t clip_count, float offset_x,
                                                            std::optional<float> width) {
    // The empty check also keeps clip_count - 1 below from wrapping around.
    if (!width || clip_count == 0) return std::nullopt;
    const auto first = std::min(clip_count - 1,
                                static_cast<std::size_t>(std::floor(std::max(-offset_x, 0.0f) / kCutClipSlotWidth)));
    // Counts whole slots and at least one. At an offset of -2.5 slots and a width of 3.9 slots,
    // first is 2 and 3 are shown, giving [2, 5) before the cap at the clip count.
    const auto shown =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(std::max(*width, kCutClipSlotWidth) / kCutClipSlotWidth)));
    return CutTimelineSlots{first, std::min(clip_count, first + shown)};
}

bool cuts_timeline_reveal_needed(CutRevealKind kind, std::size_t reveal_clip,
                                 const std::optional<CutTimelineSlots>& visible) {
    if (kind == CutRevealKind::None) return false;
    // An unknown visible range counts as out of view, so the reveal is still asked for.
    return !visible || reveal_clip < visible->first || reveal_clip >= visible->end;
}

CutCardFlags cuts_timeline_card_flags(std::size_t index, std::size_t clip_count, std::optional<std::size_t> current,
                                      std::optional<std::size_t> drag_source, std::optional<std::size_t> drop_target) {
    CutCardFlags f;
    f.selected = current && *current == index;
    f.ghost = drag_source && *drag_source == index;
    // The drop target is an insertion position from 0 to clip_count, not a card. Dropping at the
    // source or just after it changes nothing, so neither gets a mark: dragging card 1 of 4,
    // target 2 shows none, target 3 marks card 3 before, and target 4 marks card 3 after.
    if (drag_source && drop_target && *drag_source != *drop_target) {
        f.drop_before = *drop_target == index && index != *drag_source + 1;
        f.drop_after = *drop_target == clip_count && index + 1 == clip_count && index != *drag_source;
    }
    return f;
}

std::string clip_side_tooltip(bool before, std::uint32_t seconds) {
    const std::string amount = seconds == 1 ? "1 second" : std::to_string(seconds) + " seconds";
    return before ? "Adjust the selected snippet to start " + amount + " before its event"
                  : "Adjust the selected snippet to end " + amount + " after its event";
}

// The runs are views into the text, which must outlive them. "a12_2024" gives "12" and "2024".
std::vector<std::string_view> split_digit_runs(std::string_view text) {
    std::vector<std::string_view> runs;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        runs.push_back(text.substr(start, i - start));
    }
    return runs;
}

std::optional<ClipRecordingTime> parse_digit_datetime(int year, unsigned month, unsigned day, unsigned hour,
                                                      unsigned minute, unsigned second) {
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // The calendar check rejects dates such as 30 February. A valid 13:05:09 becomes 46800 + 300 +
    // 9 = 47109 seconds.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return ClipRecordingTime{year, month, day, hour * 3600 + minute * 60 + second};
}

namespace {

// Expects digits alone and does not check for overflow; callers here pass at most four.
unsigned digits_value(std::string_view s) {
    unsigned v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

struct DigitCandidate {
    std::string_view y, mo, d, h, mi, s;
};

// Tries 2024-03-05_13-05-09, then 20240305_130509, both at the name's first digits, then a
// 14-digit run anywhere. It matches run lengths alone; the caller checks the ranges.
std::optional<DigitCandidate> pick_candidate(const std::vector<std::string_view>& runs) {
    if (runs.size() >= 6 && runs[0].size() == 4) {
        bool twos = true;
        for (std::size_t i = 1; i < 6; ++i) twos = twos && runs[i].size() == 2;
        if (twos) return DigitCandidate{runs[0], runs[1], runs[2], runs[3], runs[4], runs[5]};
    } else if (runs.size() >= 2 && runs[0].size() == 8 && runs[1].size() == 6) {
        return DigitCandidate{runs[0].substr(0, 4), runs[0].substr(4, 2), runs[0].substr(6, 2),
                              runs[1].substr(0, 2), runs[1].substr(2, 2), runs[1].substr(4, 2)};
    }
    for (const auto run : runs) {
        if (run.size() == 14) {
            return DigitCandidate{run.substr(0, 4), run.substr(4, 2), run.substr(6, 2),
                                  run.substr(8, 2), run.substr(10, 2), run.substr(12, 2)};
        }
    }
    return std::nullopt;
}

// Lossy decoding replaces invalid bytes, so the text comes back unchanged just when it was valid.
bool valid_utf8(std::string_view s) { return utf8_lossy(s) == s; }

std::optional<ClipRecordingTime> date_from_folders(const std::filesystem::path& path) {
    // Climbs from the nearest folder and ends at the root or when a relative path runs out.
    for (std::filesystem::path p = path.parent_path(); !p.empty() && p.has_filename(); p = p.parent_path()) {
        const std::string name = p.filename().string();
        if (name == "." || name == "..") continue;
        if (name.size() == 7 && name[4] == '-' &&
            std::all_of(name.begin(), name.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(digits_value(name.substr(0, 4)))),
                                                   std::chrono::month(digits_value(name.substr(5, 2))),
                                                   std::chrono::day(1)};
            // The nearest folder of this shape decides: 2024-13 ends the search even if a parent
            // would fit. 2024-03 gives 1 March with no time.
            if (!date.ok()) return std::nullopt;
            return ClipRecordingTime{static_cast<int>(digits_value(name.substr(0, 4))), digits_value(name.substr(5, 2)),
                                     1, std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ClipRecordingTime> derive_clip_recording_time(std::string_view source_path) {
    const std::filesystem::path path(source_path);
    const std::string name = path.filename().string();
    if (!name.empty() && name != "." && name != ".." && valid_utf8(name)) {
        const auto runs = split_digit_runs(name);
        // A full pattern with impossible values skips the date-only search below and goes straight
        // to the folders.
        if (const auto c = pick_candidate(runs)) {
            if (auto parsed = parse_digit_datetime(static_cast<int>(digits_value(c->y)), digits_value(c->mo),
                                                   digits_value(c->d), digits_value(c->h), digits_value(c->mi),
                                                   digits_value(c->s))) {
                return parsed;
            }
        } else {
            const std::string stem = path.stem().string();
            // Both choices are named strings, so the views point into living text; a temporary
            // here would leave them dangling.
            for (const auto run : split_digit_runs(valid_utf8(stem) ? stem : name)) {
                if (run.size() != 8) continue;
                if (auto parsed = parse_digit_datetime(static_cast<int>(digits_value(run.substr(0, 4))),
                                                       digits_value(run.substr(4, 2)), digits_value(run.substr(6, 2)),
                                                       0, 0, 0)) {
                    // The zeros were passed just to get the date checked. Clearing them keeps the
                    // card from showing midnight as a known time.
                    parsed->seconds_of_day.reset();
                    return parsed;
                }
                // The first 8-digit run settles it; if it is no date, the folders are tried.
                break;
            }
        }
    }
    return date_from_folders(path);
}

std::string cut_clip_title(const std::optional<std::string>& label) {
    if (!label) return "Snippet";
    std::string_view text = *label;
    // "Door [2]" becomes "Door"; a label that starts with the bracket part ends up empty and reads
    // "Snippet".
    if (const auto cut = text.find(" ["); cut != std::string_view::npos) text = text.substr(0, cut);
    text = trim(text);
    return text.empty() ? "Snippet" : std::string(text);
}

CutClipCardTexts cut_clip_card_texts(const saved_cuts::SavedCutClip& clip) {
    CutClipCardTexts t;
    const auto when = derive_clip_recording_time(clip.source_path);
    if (when) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", when->year, when->month, when->day);
        t.date = buffer;
    } else {
        t.date = "\u2014";
    }
    if (when && when->seconds_of_day) {
        const std::uint32_t s = *when->seconds_of_day;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
        t.time = buffer;
    } else {
        // With no time of day, the card shows the event's offset into the recording instead, with
        // a missing offset as 0.
        t.time = format_clock_duration(clip.event_offset_seconds.value_or(0));
    }
    const auto side = [](const std::optional<std::int64_t>& v) {
        // Missing or negative lengths show as 0.
        return std::clamp<std::int64_t>(v.value_or(0), 0, UINT32_MAX);
    };
    t.sides = std::to_string(side(clip.before_seconds)) + "s \u00b7 " + std::to_string(side(clip.after_seconds)) + "s";
    t.title = cut_clip_title(clip.source_label);
    return t;
}

std::uint64_t cut_clip_card_hash(std::string_view prefix, std::string_view clip_id) {
    SipHash13 hasher;
    hasher.update(prefix);
    // The byte 0xFF does not occur in UTF-8, so it marks where each part ends: "ab" with "c" and
    // "a" with "bc" feed different bytes to the hash.
    hasher.update_byte(0xFF);
    hasher.update(clip_id);
    hasher.update_byte(0xFF);
    return hasher.finish();
}

}  // namespace orvane::desktop
