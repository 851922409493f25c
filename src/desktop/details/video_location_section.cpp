/*
 * Builds the location card of the Map dialog and carries out its buttons. The render functions
 * read `home.location_editor` and the selected run's details, and wrap each click with
 * `on_section`, which runs the handler inside an update of the view and then asks for a redraw.
 * Search hits and suggestions only move the map centre and the pin as a draft;
 * `mark_location_at_map_center` turns the centre into the pin and hands it to the save worker.
 * `location_save_running` guards both workers, so marking and clearing do nothing while it is set.
 */
#include "desktop/details/video_location_section.hpp"
#include "desktop/map/map_actions.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/details/location_map_editor.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
namespace locations = core::service::locations;

// The pointer looks into `home.selected_video_details`, so it must not be kept once the details
// are replaced. It is null both when no details are loaded and when the loaded run has no
// location; a non-null result therefore proves that details are present.
const locations::EffectiveVideoLocation* saved_location(const DesktopHome& home) {
    const auto& details = home.selected_video_details;
    return details && details->location ? &*details->location : nullptr;
}

// Every source other than `Explicit` counts as automatic. Such a location is shown with its origin
// and cannot be cleared.
bool is_automatic(const locations::EffectiveVideoLocation& location) {
    return location.source != locations::VideoLocationSource::Explicit;
}

// The stored callback holds the weak handle instead of a reference to the view. The window is
// taken from the event first, because `change` needs it inside the update. The redraw request
// comes after `change`, which is why the handlers in this section never ask for one themselves.
ClickFn on_section(const WeakEntity<DesktopHome>& weak, std::function<void(DesktopHome&, Window&)> change) {
    return [weak, change = std::move(change)](const ClickEvent&, EventContext& ecx) {
        Window& window = ecx.window();
        weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            change(home, window);
            cx.notify();
        });
    };
}

Element line(std::string text, Hsla color, std::string_view id) {
    return div().id(id).text_xs().text_color(color).child(std::move(text));
}

Element suggestion_card(const locations::LocationSuggestion& suggestion, bool saving,
                        const WeakEntity<DesktopHome>& weak) {
    // Confidence is treated as a fraction and shown as a whole percentage: 0.87 times 100 gives
    // "87%". The middle parts are joined by a centred dot.
    const std::string detail = format_coordinates(suggestion.latitude, suggestion.longitude, 5) + " \u00B7 " +
                               format_fixed(static_cast<double>(suggestion.confidence) * 100.0, 0) + "% \u00B7 " +
                               std::to_string(suggestion.evidence_count) + " anchors";
    // The disabled state is what holds Use back during a save, since `use_location_suggestion`
    // does not look at the flag. The zero minimum width lets the text column shrink, so a long
    // place name does not push the button out of the row.
    return div()
        .id("video-location-suggestion")
        .flex_row()
        .items_center()
        .justify_between()
        .p(rems(0.5f))
        .gap(rems(0.5f))
        .border(1)
        .border_color(widgets::palette_color("blue", 500).opacity(0.35f))
        .rounded(rems(0.25f))
        .bg(widgets::palette_color("blue", 50))
        .child(div()
                   .flex_col()
                   .gap(px(2))
                   .min_w(px(0))
                   .child(div()
                              .id("video-location-suggestion-title")
                              .font_bold()
                              .text_sm()
                              .child(suggestion.place_label.value_or("Suggested location")))
                   .child(line(detail, neutral(700), "video-location-suggestion-detail")))
        .child(widgets::Button("video-location-use-suggestion")
                   .label("Use")
                   .disabled(saving)
                   .on_click(on_section(weak, [](DesktopHome& h, Window&) { use_location_suggestion(h); })));
}

}  // namespace

// Shared by the Enter key and the Search button, so both start a search the same way.
void search_place_from_input(DesktopHome& home) { start_place_search(home); }

void mark_location_at_map_center(DesktopHome& home, Window& window) {
    // Must come first: the centre read below is the one this call brings over from the native map.
    // It also runs when a save is in progress and the mark itself is refused.
    sync_map_from_native_view(home.location_editor, window);
    if (home.location_editor.location_save_running) return;
    // Taken by value, so the pin, its label and the saved coordinates all use the same centre.
    const MapCoordinate c = home.location_editor.location_map_center;
    std::optional<std::string> label;
    const auto& pin = home.location_editor.location_pin;
    // The place name survives only if the centre is closer than `kLocationSameDegrees` to the old
    // pin on both axes. A pin named "Harbour" keeps its name when marked in place; once the map is
    // moved further on either axis, the name no longer fits and the coordinates become the label.
    if (pin && pin->place_label && std::abs(pin->latitude - c.latitude) < kLocationSameDegrees &&
        std::abs(pin->longitude - c.longitude) < kLocationSameDegrees) {
        label = pin->place_label;
    } else {
        label = format_coordinates(c.latitude, c.longitude, 5);
    }
    // `pin` above refers to this very field, so the label had to be copied out before the old pin
    // is overwritten.
    home.location_editor.location_pin = LocationPin{std::move(label), c.latitude, c.longitude};
    home.location_editor.location_status = "Pin dropped at map center";
    // Depends on the new pin, so it has to follow the assignment and precede the test of the dirty
    // flag.
    update_location_draft_dirty(home);
    // Without loaded details there are no video and run ids to save under, and an unchanged
    // location needs no save. In both cases the pin and the status text stay, but no worker
    // starts.
    if (home.selected_video_details && home.location_editor.location_draft_dirty &&
        !home.location_editor.location_save_running) {
        // Drops the message of an earlier failure so that it is not shown beside the new attempt.
        home.location_editor.location_error.reset();
        start_save_location_worker(home, home.selected_video_details->video_id, home.selected_video_details->run_id,
                                   home.location_editor.location_pin->place_label, c.latitude, c.longitude);
    }
}

void clear_video_location(DesktopHome& home) {
    const auto* saved = saved_location(home);
    // Only a location set explicitly for the run can be removed. The null test comes first because
    // the other check dereferences the pointer, and it also covers the use of the details below.
    if (saved == nullptr || is_automatic(*saved) || home.location_editor.location_save_running) return;
    home.location_editor.location_error.reset();
    start_clear_location_worker(home, home.selected_video_details->video_id, home.selected_video_details->run_id);
}

// Makes the suggestion a draft without saving it. The user confirms with Mark Location, which
// keeps the suggested name as long as the map centre is still on the pin.
void use_location_suggestion(DesktopHome& home) {
    if (!home.selected_video_details || !home.selected_video_details->location_suggestion) return;
    const auto& s = *home.selected_video_details->location_suggestion;
    home.location_editor.location_map_center = {s.latitude, s.longitude};
    // The zoom is only ever raised: a map already closer than `kLocationEditorPlaceZoom` stays as
    // it is, a wider one is brought in to that level.
    home.location_editor.location_map_zoom = std::max(home.location_editor.location_map_zoom, kLocationEditorPlaceZoom);
    home.location_editor.location_pin = LocationPin{s.place_label, s.latitude, s.longitude};
    // Set directly here, whereas a search hit goes through `update_location_draft_dirty`.
    home.location_editor.location_draft_dirty = true;
    home.location_editor.location_status = "Location suggestion selected";
}

// Moves centre and pin together, so that a following Mark Location finds them equal and keeps the
// hit's label. Nothing is saved yet.
void use_place_search_result(DesktopHome& home, const PlaceSearchResult& hit) {
    home.location_editor.location_map_center = {hit.latitude, hit.longitude};
    home.location_editor.location_map_zoom = std::max(home.location_editor.location_map_zoom, kLocationEditorPlaceZoom);
    home.location_editor.location_pin = LocationPin{hit.label, hit.latitude, hit.longitude};
    update_location_draft_dirty(home);
}

Element render_place_search_result_button(std::size_t index, const PlaceSearchResult& hit,
                                          const WeakEntity<DesktopHome>& weak) {
    // The index makes the element id distinct for each row. The click handler captures its own
    // copy of the hit, because the result list may have been replaced by the time the button is
    // pressed.
    return widgets::Button(element_id("video-location-result", index))
        .label(hit.label)
        .on_click(on_section(weak, [hit](DesktopHome& h, Window&) { use_place_search_result(h, hit); }))
        .render()
        .w_full();
}

Element render_video_location_section(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const bool details_loaded = home.selected_video_details.has_value();
    const auto* saved = saved_location(home);
    const bool saving = home.location_editor.location_save_running;
    // Mirrors the refusals in `clear_video_location`, so the button is grey exactly when a click
    // would do nothing. Change the two together.
    const bool clear_disabled = saving || saved == nullptr || is_automatic(*saved);
    const auto& pin = home.location_editor.location_pin;
    std::string pin_title = pin && pin->place_label ? *pin->place_label : std::string("No marker set");
    // Without a pin the row shows the map centre, so there are coordinates to read even under "No
    // marker set".
    const MapCoordinate shown =
        pin ? MapCoordinate{pin->latitude, pin->longitude} : home.location_editor.location_map_center;

    Element section =
        render_card_box(white()).id("video-location-section").flex_col().w_full().p(rems(0.75f)).gap(rems(0.5f));

    section.child(div()
                      .flex_row()
                      .items_center()
                      .justify_between()
                      .child(div().font_bold().text_sm().child("Location"))
                      .child(line("Zoom " + std::to_string(home.location_editor.location_map_zoom), neutral(600),
                                  "video-location-zoom")));

    // The key handler sits on the wrapper around the text input. Keys other than Enter return at
    // once and carry on as usual; Enter starts the search and is stopped here so that no outer
    // element acts on it too.
    Element field = div()
                        .id("video-location-search-field")
                        .flex_1()
                        .min_w(px(0))
                        .on_key_down([weak](const KeyDownEvent& event, EventContext& ecx) {
                            if (event.keystroke.key != "enter") return;
                            weak.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) {
                                search_place_from_input(h);
                                hcx.notify();
                            });
                            ecx.stop_propagation();
                        })
                        .child(widgets::text_input(window, "video-location-search-input", home.inputs.place_search.state,
                                                   home.inputs.place_search.options)
                                   .w_full());
    section.child(
        div()
            .flex_row()
            .items_center()
            .gap(rems(0.5f))
            .child(std::move(field))
            .child(widgets::Button("video-location-search")
                       .label(home.location_editor.place_search_running ? "Searching" : "Search")
                       .disabled(home.location_editor.place_search_running)
                       .on_click(on_section(weak, [](DesktopHome& h, Window&) { search_place_from_input(h); }))));

    if (!home.location_editor.place_search_results.empty()) {
        // Six hits are taller than the column's 132 px: it scrolls, over nothing below it.
        Element results = div()
                              .id("video-location-results")
                              .flex_col()
                              .gap(rems(0.25f))
                              .max_h(px(132))
                              .flex_shrink_0()
                              .overflow_y_scroll()
                              .track_scroll(window.scroll_handle("video-location-results-scroll"));
        // Nine hits give six rows, four hits give four. The bound also keeps the loop inside the
        // result list.
        const std::size_t shown_hits =
            std::min(home.location_editor.place_search_results.size(), kShownPlaceSearchResults);
        for (std::size_t i = 0; i < shown_hits; ++i) {
            results.child(render_place_search_result_button(i, home.location_editor.place_search_results[i], weak));
        }
        section.child(std::move(results));
    }

    // Mark Location waits for loaded details because saving needs their ids. Clear has the
    // stricter condition computed above; both are held back while a save runs.
    section.child(div()
                      .flex_row()
                      .items_center()
                      .justify_between()
                      .gap(rems(0.5f))
                      .child(div()
                                 .flex_col()
                                 .gap(px(2))
                                 .min_w(px(0))
                                 .child(div().id("video-location-pin-title").text_sm().child(std::move(pin_title)))
                                 .child(line(format_coordinates(shown.latitude, shown.longitude, 5), neutral(600),
                                             "video-location-pin-coordinates")))
                      .child(div()
                                 .flex_row()
                                 .gap(rems(0.25f))
                                 .child(widgets::Button("video-location-clear")
                                            .label("Clear")
                                            .disabled(clear_disabled)
                                            .on_click(on_section(weak, [](DesktopHome& h, Window&) { clear_video_location(h); })))
                                 .child(widgets::Button("video-location-save")
                                            .label(saving ? "Saving" : "Mark Location")
                                            .disabled(saving || !details_loaded)
                                            .on_click(on_section(weak, [](DesktopHome& h, Window& w) {
                                                mark_location_at_map_center(h, w);
                                            })))));

    // The details test guards the dereference; the suggestion card appears only when the loaded
    // run carries one.
    if (details_loaded && home.selected_video_details->location_suggestion) {
        section.child(suggestion_card(*home.selected_video_details->location_suggestion, saving, weak));
    }
    section.child(render_location_map_editor(home, window, cx));
    // An empty text counts as no status, so no blank line takes up space in the column.
    if (home.location_editor.location_status && !home.location_editor.location_status->empty()) {
        section.child(
            line(*home.location_editor.location_status, widgets::palette_color("green", 700), "video-location-status"));
    }
    // Names the video the location was taken from, which also explains why Clear is disabled.
    if (saved != nullptr && is_automatic(*saved)) {
        section.child(line("Inherited from " + saved->source_video_id, neutral(600), "video-location-inherited"));
    }
    // Independent of the status line: both are drawn when both texts are set, the error last.
    if (home.location_editor.location_error && !home.location_editor.location_error->empty()) {
        section.child(
            line(*home.location_editor.location_error, widgets::palette_color("red", 600), "video-location-error"));
    }
    return section;
}

}  // namespace orvane::desktop
