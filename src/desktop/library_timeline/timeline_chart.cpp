/*
 * Draws the timeline's curves and builds the elements that go with them. The hover path runs in
 * two steps: the series, a bucket index and the chart's size become plain entries, and those
 * entries then feed both the markers and the tooltip rows. Colours are looked up by series key, so
 * the curve, marker and tooltip of one series agree. The legend works through shared state: a
 * click changes the picks stored in the page state and notifies, and chips built afterwards read
 * those picks to look active or dimmed.
 */
#include "desktop/library_timeline/timeline_chart.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/chart.hpp"
#include "widgets/theme.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// A key without a colour yields transparent black. The painter skips such a series, but the hover
// code still makes an entry for it, with an invisible swatch.
Hsla color_of(const SeriesColors& colors, const std::string& key) {
    const auto found = colors.find(key);
    return found == colors.end() ? transparent_black() : found->second;
}

// A view without copying: it starts at the first point's `normalized` and steps by the size of a
// whole point. It holds a raw pointer, so the points must outlive it and must not be resized
// meanwhile. An empty list gets a null start because `front()` on it would be undefined.
widgets::StridedValues normalized_values(const TimelineChartPoints& points) {
    return {points.empty() ? nullptr : &points.front().normalized, sizeof(TimelineChartPoint), points.size()};
}

}  // namespace

void paint_timeline_chart(const Bounds& bounds, Painter& painter, const std::vector<TimelineChartSeries>& series,
                          const SeriesColors& colors, bool area) {
    const widgets::ChartGeometry geometry{bounds};
    for (const auto& s : series) {
        const Hsla color = color_of(colors, s.key);
        if (s.points.empty() || bounds.width <= 0 || color.is_transparent()) continue;
        widgets::paint_chart_series(painter, geometry, normalized_values(s.points), color, area);
    }
}

std::vector<ChartHoverEntry> hovered_bucket_entries(const std::vector<TimelineChartSeries>& series, std::size_t index,
                                                    const SeriesColors& colors, const Bounds& rect) {
    // The origin is zero here, unlike in the painter, so each y counts from the chart's own top
    // edge rather than from the window's.
    const widgets::ChartGeometry geometry{{0, 0, rect.width, rect.height}};
    std::vector<ChartHoverEntry> out;
    for (const auto& s : series) {
        // Series may differ in length: with 5 points, index 5 is skipped. An entry's position can
        // therefore differ from its series' position in the list.
        if (s.points.size() <= index) continue;
        const TimelineChartPoint& p = s.points[index];
        out.push_back({s.key, color_of(colors, s.key), p.value, geometry.point_y(p.normalized)});
    }
    return out;
}

std::vector<Element> build_hover_markers(const std::vector<ChartHoverEntry>& entries, float hover_x) {
    std::vector<Element> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        // Moving back by 4, half of the 8 px size, centres the circle: hover x 120 and y 50 give
        // left 116 and top 46.
        out.push_back(div()
                          .absolute()
                          .top(px(entry.y - 4))
                          .left(px(hover_x - 4))
                          .w(px(8))
                          .h(px(8))
                          .rounded(px(9999))
                          .bg(entry.color)
                          .border(1)
                          .border_color(white()));
    }
    return out;
}

// The text of a row is the label, ": " and the value. `tooltip_row_char_count` counts the same
// pieces, so a change to the text here needs the same change there.
std::vector<Element> build_tooltip_rows(const std::vector<ChartHoverEntry>& entries) {
    std::vector<Element> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(div()
                          .flex_row()
                          .items_center()
                          .gap(rems(0.25f))
                          .child(div().w(px(8)).h(px(8)).flex_shrink_0().rounded(rems(0.25f)).bg(entry.color))
                          .child(div().text_sm().whitespace_nowrap().child(format_chart_series_label(entry.label) + ": " +
                                                                         format_chart_series_value(entry.label, entry.value))));
    }
    return out;
}

// The loop header counts while the body advances `i` by a whole sequence. For C3 A9 the lead gives
// length 2 and bits 3, the next byte makes the code 0xE9, and both bytes count as one.
std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t minimum = 0;
        // Bytes 80 to C1 and F5 to FF match no branch: they keep length 1 and then fail the ASCII
        // test below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            minimum = 0x10000;
        }
        // A sequence cut off by the end of the text is invalid at once, which keeps the loop below
        // from reading past the end.
        bool valid = length == 1 ? lead < 0x80 : i + length <= text.size();
        std::uint32_t code = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, surrogates and codes beyond Unicode: E0 80 80 decodes to 0,
        // below the minimum 0x800, and F4 90 80 80 decodes to 0x110000.
        if (valid && length > 1) valid = code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        // After an invalid lead only one byte is passed, so its followers are judged anew: a
        // trailing E2 82 counts 2.
        i += valid ? length : 1;
    }
    return count;
}

std::size_t tooltip_row_char_count(const ChartHoverEntry& entry) {
    return count_code_points(format_chart_series_label(entry.label)) +
           count_code_points(format_chart_series_value(entry.label, entry.value)) + 2;
}

// No keys give no series, although empty picks mean every series in the legend. A caller with
// empty picks has to handle that case itself.
std::vector<TimelineChartSeries> series_in_legend_selection(const std::vector<TimelineChartSeries>& series,
                                                            const std::set<std::string>& keys) {
    std::vector<TimelineChartSeries> out;
    if (keys.empty()) return out;
    for (const auto& s : series) {
        if (keys.contains(s.key)) out.push_back(s);
    }
    return out;
}

// `position` must be a valid index, as it is not checked. It also chooses the swatch colour, so a
// narrowed list would shift the colours of the chips.
Element build_legend_entry(const std::vector<TimelineChartSeries>& series, std::size_t position, const DesktopHome& home,
                           const WeakEntity<DesktopHome>& weak) {
    const std::string& key = series[position].key;
    const std::set<std::string> known =
        retain_known_series_keys(home.library_timeline.timeline_legend_selection, series);
    const bool active = known.empty() || known.contains(key);
    // The click handler runs after this function has returned, so it owns copies of the key and
    // the key list instead of referring to `series`.
    std::vector<std::string> keys;
    keys.reserve(series.size());
    for (const auto& s : series) keys.push_back(s.key);
    Element chip = div()
                       .id("chart-legend-series", position)
                       .flex_row()
                       .items_center()
                       .gap(rems(0.25f))
                       .p(rems(0.25f))
                       .border(1)
                       .rounded(rems(0.25f))
                       .cursor_pointer()
                       .child(div().w(px(10)).h(px(10)).flex_shrink_0().rounded(rems(0.25f)).bg(chart_series_color(position)))
                       .child(div().text_sm().whitespace_nowrap().child(format_chart_series_label(key)))
                       .on_click([weak, key, keys = std::move(keys)](const ClickEvent&, EventContext& ecx) {
                           weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                               toggle_legend_series(h, key, keys);
                               cx.notify();
                           });
                       });
    if (active) {
        chip.bg(neutral(100)).border_color(neutral(300)).text_color(neutral(800));
    } else {
        chip.bg(neutral(50)).border_color(neutral(200)).text_color(neutral(500)).opacity(0.72f);
    }
    return chip;
}

// With picks {a, old} and current keys a and b, a click on b leaves {a, b}, and a further click on
// a leaves {b}. Removing the last pick empties the set, which shows every series again.
void toggle_legend_series(DesktopHome& home, const std::string& key, const std::vector<std::string>& current_keys) {
    std::set<std::string>& picks = home.library_timeline.timeline_legend_selection;
    std::erase_if(picks, [&](const std::string& member) {
        return std::find(current_keys.begin(), current_keys.end(), member) == current_keys.end();
    });
    // The pruning above has already happened, so a click on a chip whose series has gone adds
    // nothing but still drops outdated picks.
    if (current_keys.empty() || std::find(current_keys.begin(), current_keys.end(), key) == current_keys.end()) return;
    if (!picks.insert(key).second) picks.erase(key);
}

}  // namespace orvane::desktop
