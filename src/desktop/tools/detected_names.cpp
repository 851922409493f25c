// The capture details window over the Tools page: the title with Close, the preview of the
// newest example and the scrolling list of examples.
#include "desktop/tools/detected_names.hpp"

#include "desktop/home/home.hpp"
#include "desktop/preview/preview_player.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <filesystem>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::filter_canonicalization::RawDroneExample;

// The backdrop closes the window on a mouse press, so a press inside the panel must end here; if
// it travelled on, clicking the text or the preview would close the details.
void stop_press(const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); }

// The handler holds a weak handle, so a button that is still around does not keep the home entity
// alive; the update goes through that handle at click time.
ClickFn close_on_click(const WeakEntity<DesktopHome>& weak) {
    return [weak](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app(),
                    [](DesktopHome& h, Context<DesktopHome>& cx) { close_detected_name_details(h.tools, cx); });
    };
}

// Returns the element itself so that callers can chain an id, a weight or another colour onto it.
// The zero minimum width lets long text shrink to the row and wrap instead of widening it.
Element detected_names_small_text(std::string text, int shade) {
    return div().w_full().min_w(px(0)).text_xs().text_color(neutral(shade)).whitespace_normal().child(std::move(text));
}

}  // namespace

// Prefers the name of the file the stored path resolves to. The stored name is used when nothing
// resolves, and also when the resolved path has no last component, as with one ending in a
// separator.
std::string capture_example_file_name(const RawDroneExample& example) {
    if (const auto resolved = resolve_video_file_path(example.input_path)) {
        const std::string name = std::filesystem::path(*resolved).filename().string();
        if (!name.empty()) return utf8_lossy(name);
    }
    return example.input_file_name;
}

// Each half falls back on its own: no VTX type and a key frame time of "00:12" give "VTX unknown -
// 00:12". A value that is present but empty is shown as it is, because value_or replaces only a
// missing one.
std::string capture_example_detail_line(const RawDroneExample& example) {
    return example.vtx_type.value_or("VTX unknown") + " - " + example.keyframe_timestamp.value_or("no keyframe time");
}

Element render_capture_example_row(const RawDroneExample& example) {
    return render_card_box(neutral(100))
        .w_full()
        .flex_shrink_0()
        .flex_col()
        .p(rems(0.5f))
        .gap(rems(0.25f))
        .child(detected_names_small_text(capture_example_file_name(example), 800).font_weight(700))
        .child(detected_names_small_text(capture_example_detail_line(example), 600))
        .child(detected_names_small_text(example.video_summary.value_or("No summary"), 700).line_height(px(18)));
}

// A window 1000 high gives a panel of 820. The lower bound holds up to a window height of 860 and
// the upper one from 1080.
float detected_details_panel_height(float window_height) { return std::clamp(window_height - 180.0f, 680.0f, 900.0f); }

// For a panel between 680 and 900 the result is 260 less than the panel: 680 gives 420, 820 gives
// 560 and 900 gives 640. That difference is what the title, gaps, padding and example list share.
float detected_details_preview_height(float panel_height) { return std::clamp(panel_height - 260.0f, 420.0f, 640.0f); }

// The stored name doubles as the open flag: showing details sets it and closing resets it. The
// rest of the state then picks the content: an error, the examples, a lookup still running, or an
// empty result.
std::optional<Element> render_detected_name_details(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    if (!home.tools.detected_name_details_name) return std::nullopt;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const float panel_height = detected_details_panel_height(window.viewport().height);

    // The name may shrink to nothing and is cut off, so a long one gives way to the Close button
    // instead of pushing it out of the row.
    Element title = div()
                        .w_full()
                        .flex_shrink_0()
                        .flex_row()
                        .items_center()
                        .gap(rems(0.5f))
                        .child(div()
                                   .id("filter-detected-details-title")
                                   .flex_1()
                                   .min_w(px(0))
                                   .truncate()
                                   .text_size(rems(0.875f))
                                   .font_weight(700)
                                   .child("Detected name: " + *home.tools.detected_name_details_name))
                        .child(widgets::Button("filter-detected-details-modal-close")
                                   .label("Close")
                                   .outline()
                                   .on_click(close_on_click(weak)));

    Element panel = render_card_box(white(), neutral(400))
                        .id("filter-detected-details-modal")
                        .flex_col()
                        .w(px(1120))
                        .max_w(full())
                        .h(px(panel_height))
                        .max_h(px(panel_height))
                        .flex_shrink_0()
                        .p(rems(0.75f))
                        .gap(rems(0.5f))
                        .occlude()
                        // Only the dimmed layer around the panel closes it.
                        .on_mouse_down(MouseButton::Left, stop_press)
                        .child(std::move(title));

    if (!home.tools.detected_name_details_error && !home.tools.detected_name_details_examples.empty()) {
        // Three outcomes are kept apart: no source at all leaves the default state, a built source
        // becomes ready, and a build error becomes unavailable with its reason for the player to
        // receive.
        PreviewSourceState source;
        if (auto built = build_preview_source(PreviewVideo::of(home.tools.detected_name_details_examples.front()))) {
            source = *built ? PreviewSourceState::ready(std::move(**built))
                            : PreviewSourceState::unavailable(built->error());
        }
        const bool playable = source.ready() != nullptr;
        const float preview_height = detected_details_preview_height(panel_height);
        // Only stores the hover deadline in the home state; it asks for no redraw itself.
        PreviewHoverDeadlineFn hover = [weak](ui::Clock::time_point until, App& app) {
            weak.update(app, [&](DesktopHome& h, Context<DesktopHome>&) { h.preview.preview_hover_until = until; });
        };
        panel.child(div()
                        .id("filter-detected-details-preview")
                        .w_full()
                        .h(px(preview_height))
                        .flex_shrink_0()
                        .child(render_preview_player(hover, source, std::nullopt, playable, window,
                                                     home.settings.video_preview_volume, preview_height)));
    }

    // Starts from a basis of zero and grows into the height left under the title and the preview,
    // but keeps at least 140. Longer content scrolls inside it, and the rows refuse to shrink so
    // that they overflow instead of being squashed.
    Element examples = div()
                           .id("filter-detected-details-examples")
                           .w_full()
                           .flex_1()
                           .flex_basis(px(0))
                           .min_h(px(140))
                           .flex_col()
                           .gap(rems(0.5f))
                           .overflow_y_scroll()
                           .track_scroll(window.scroll_handle("filter-detected-details-examples"))
                           .on_mouse_down(MouseButton::Left, stop_press);
    // An error takes precedence over examples, here and in the preview condition above, so the two
    // never appear together.
    if (home.tools.detected_name_details_error) {
        examples.child(detected_names_small_text(*home.tools.detected_name_details_error, 600)
                           .id("filter-detected-details-error")
                           .text_color(widgets::palette_color("red", 600)));
    } else if (home.tools.detected_name_details_examples.empty()) {
        // Opening a name clears the examples before its lookup answers. Without this check the
        // window would claim that nothing was found while the search is still running; the list
        // stays blank instead.
        if (!home.tools.detected_name_details_loading) {
            examples.child(detected_names_small_text("No capture details found for this detected name.", 500)
                               .id("filter-detected-details-empty"));
        }
    } else {
        for (const auto& example : home.tools.detected_name_details_examples)
            examples.child(render_capture_example_row(example));
    }
    panel.child(std::move(examples));

    return render_modal_backdrop(
        "filter-detected-details-backdrop", std::move(panel), [weak](const MouseDownEvent&, EventContext& ecx) {
            weak.update(ecx.app(),
                        [](DesktopHome& h, Context<DesktopHome>& hcx) { close_detected_name_details(h.tools, hcx); });
        });
}

}  // namespace orvane::desktop
