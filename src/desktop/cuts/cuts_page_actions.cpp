/*
 * Applies the page's input to the cuts draft in `home.cuts.cut_draft` and asks for a redraw
 * through `cx.notify()` when something may have changed. Simple handlers set draft fields
 * directly, while opening a cut, playing a clip or changing its window goes through shared draft
 * functions such as `open_saved_cut`. Deleting a cut runs in the background, and its callback
 * works on the draft as it stands when the answer arrives. `sync_active_saved_cut` can be called
 * repeatedly: the `auto_open_*` fields carry what it has tried from one call to the next.
 */
#include "desktop/cuts/cuts_page.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/cuts/cut_actions.hpp"

#include "desktop/home/home.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

namespace {

// Index of the cut with this id in the loaded list; an absent id, an empty one and one that is not
// listed all give no position.
std::optional<std::size_t> listed_position(const CutDraft& d, const std::optional<std::string>& id) {
    if (!id || id->empty()) return std::nullopt;
    for (std::size_t i = 0; i < d.saved_cuts.size(); ++i) {
        if (d.saved_cuts[i].cut_id == *id) return i;
    }
    return std::nullopt;
}

// `current_clip` may hold an index past the end of `clips`, so callers check it here before
// indexing.
bool has_current_clip(const CutDraft& d) { return d.current_clip && *d.current_clip < d.clips.size(); }

// Works on both sides because `set_cut_clip_window` takes the whole window. A missing side counts
// as 0 and a stored value outside the range is clamped before the step, so 2 stepped by -5 gives 0
// and 298 stepped by 5 gives 300. The clamping also makes the casts to unsigned valid.
void step_clip_side(DesktopHome& home, bool before, int step, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    if (!has_current_clip(d)) return;
    const std::size_t index = *d.current_clip;
    const auto& clip = d.clips[index];
    const auto side = [](const std::optional<std::int64_t>& v) {
        return static_cast<std::int64_t>(std::clamp<std::int64_t>(v.value_or(0), 0, kMaxClipSideSeconds));
    };
    std::int64_t b = side(clip.before_seconds);
    std::int64_t a = side(clip.after_seconds);
    std::int64_t& moved = before ? b : a;
    moved = std::clamp<std::int64_t>(moved + step, 0, kMaxClipSideSeconds);
    if (set_cut_clip_window(home, index, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(a), cx)) cx.notify();
}

}  // namespace

void start_new_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    start_new_cut_draft(home, cx);
    // The line speaks of this action now, not of the last one.
    home.cuts.cut_draft.cuts_status = "New cut '" + home.cuts.cut_draft.name + "' started.";
    cx.notify();
}

void activate_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    // A draft that belongs to no stored cut keeps its strip as it is.
    if (!d.saved_cut_id) return;
    d.strip_collapsed = false;
    d.strip_dismissed = false;
    cx.notify();
}

void remove_saved_cut(DesktopHome& home, std::string_view cut_id, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    const std::string id(trim(cut_id));
    if (id.empty()) {
        d.cuts_error = "Missing cut id.";
        cx.notify();
        return;
    }
    // Looked up now for the later message, since the list may have changed when the answer comes.
    // A cut that is not listed leaves the name empty, which selects the plain "Cut removed." text.
    std::string name;
    for (const auto& cut : d.saved_cuts) {
        if (cut.cut_id == id) name = cut.name;
    }
    auto& tasks = home.cuts.cut_database_tasks;
    // Finished tasks are dropped here, so the list does not grow with each deletion.
    std::erase_if(tasks, [](const ui::Task& task) { return !task.is_pending(); });
    tasks.push_back(cx.background<Status>([url = home.database.url, token = home.database.auth_token,
                                           id] { return saved_cuts::delete_saved_cut(url, token, id); },
                                          [id, name](DesktopHome& h, Status removed, ui::Context<DesktopHome>& hcx) {
                                              CutDraft& draft = h.cuts.cut_draft;
                                              // On failure the draft and the list stay as they
                                              // were; the old status goes, so it does not stand
                                              // beside the error.
                                              if (!removed) {
                                                  draft.cuts_error = removed.error();
                                                  draft.cuts_status.reset();
                                                  hcx.notify();
                                                  return;
                                              }
                                              // Compared when the answer arrives, because another
                                              // cut may have been opened meanwhile. The new draft
                                              // is started before the two messages are set, so the
                                              // removal's own text is the one that stands.
                                              if (draft.saved_cut_id == id) start_new_cut_draft(h, hcx);
                                              draft.cuts_error.reset();
                                              draft.cuts_status =
                                                  name.empty() ? "Cut removed." : "Removed cut '" + name + "'.";
                                              // The cached details could still hold the deleted
                                              // cut, so they are cleared along with reloading the
                                              // list.
                                              clear_saved_cut_details(h, hcx);
                                              h.reload_saved_cuts(hcx);
                                              hcx.notify();
                                          }));
}

void show_first_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cuts.cut_draft.saved_cuts_page = 0;
    cx.notify();
}

void show_previous_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto& page = home.cuts.cut_draft.saved_cuts_page;
    if (page > 0) --page;
    cx.notify();
}

void show_next_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto& page = home.cuts.cut_draft.saved_cuts_page;
    // Pages count from 0: with 120 cuts there are 3 pages, so page 1 moves on to 2 and page 2
    // stays.
    if (page + 1 < saved_cuts_page_count(home.cuts.cut_draft.saved_cuts.size())) ++page;
    cx.notify();
}

void show_last_saved_cuts_page(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // The page count is at least 1, so the subtraction cannot wrap for an empty list.
    home.cuts.cut_draft.saved_cuts_page = saved_cuts_page_count(home.cuts.cut_draft.saved_cuts.size()) - 1;
    cx.notify();
}

void step_clip_before_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx) {
    step_clip_side(home, true, step, cx);
}

void step_clip_after_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx) {
    step_clip_side(home, false, step, cx);
}

void collapse_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cuts.cut_draft.strip_collapsed = true;
    cx.notify();
}

void expand_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cuts.cut_draft.strip_collapsed = false;
    cx.notify();
}

void dismiss_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // Collapsing is undone as well, so a strip that is shown again later comes back expanded.
    home.cuts.cut_draft.strip_collapsed = false;
    home.cuts.cut_draft.strip_dismissed = true;
    cx.notify();
}

bool on_saved_cuts_key_down(DesktopHome& home, ui::Window& window, std::string_view key, ui::Context<DesktopHome>& cx) {
    // Handled before the focus and dialog checks, so a drag can be cancelled in those states too.
    if (key == "escape") {
        // Escape drops a clip drag where it began; the button is still down.
        if (!cancel_cut_clip_drag(home.cuts, true, cx.app().now())) return false;
        cx.notify();
        return true;
    }
    if (home.is_text_input_focused(window.focused())) return false;
    if (home.reanalyze_modal_open || home.larger_preview_modal_open || home.details_modal_open || home.map_modal_open) {
        return false;
    }
    CutDraft& d = home.cuts.cut_draft;
    if (key == "up" || key == "down") {
        if (d.saved_cuts.empty()) return false;
        const auto at = listed_position(d, d.active_cut_id);
        std::size_t target = 0;
        // Stops at both ends instead of wrapping: in a list of three, down on position 2 opens
        // position 2 again. When the active cut is not listed, either key opens the first one.
        if (at) target = key == "up" ? (*at > 0 ? *at - 1 : 0) : std::min(*at + 1, d.saved_cuts.size() - 1);
        // A cut picked by hand is tried again even if its automatic opening was refused before.
        d.auto_open_refused_id.reset();
        open_saved_cut(home, d.saved_cuts[target].cut_id, cx);
    } else if (key == "left" || key == "right") {
        if (d.clips.empty()) return false;
        std::size_t target = 0;
        if (has_current_clip(d)) {
            const std::size_t at = *d.current_clip;
            target = key == "left" ? (at > 0 ? at - 1 : 0) : std::min(at + 1, d.clips.size() - 1);
        }
        play_cut_draft_clip(home, target, key == "left" ? CutRevealKind::StepBack : CutRevealKind::StepForward, false,
                            cx);
    } else {
        return false;
    }
    cx.notify();
    return true;
}

void on_cuts_timeline_scroll_wheel(DesktopHome& home, ui::Point delta, float& distance, std::size_t clip_count,
                                   float slot_width, ui::Context<DesktopHome>& cx) {
    if (clip_count == 0 || slot_width <= 0) return;
    const float used = std::abs(delta.y) > std::abs(delta.x) ? delta.y : delta.x;
    if (used == 0 || !std::isfinite(used)) return;
    distance += used;
    // Rounds to the nearest slot: with slots 100 wide, a distance of 149 gives index 1 and 151
    // gives index 2. A negative distance counts as 0, and the index stops at the last clip.
    const float slots = std::round(std::max(distance, 0.0f) / slot_width);
    const std::size_t index = std::min(static_cast<std::size_t>(slots), clip_count - 1);
    CutDraft& d = home.cuts.cut_draft;
    // `clip_count` comes from the drawn strip, so the index is checked against the draft's present
    // clips too.
    if (index < d.clips.size()) {
        d.current_clip = index;
        // Drops a pending reveal, which could otherwise scroll the strip away from where the wheel
        // took it.
        d.reveal_kind = CutRevealKind::None;
        cx.notify();
    }
}

void on_cuts_split_handle_mouse_down(DesktopHome& home, float pointer_y, float share, float extent,
                                ui::Context<DesktopHome>& cx) {
    home.cuts.cut_draft.split_drag = CutSplitDrag{pointer_y, share, extent};
    home.cuts.cut_draft.split_ratio = share;
    cx.notify();
}

void on_cuts_split_handle_mouse_move(DesktopHome& home, float pointer_y, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    // Without a drag there is nothing to move, and an extent of 0 would divide by zero below. The
    // ratio is worked out from the press, not from the last move: pressed at 300 with share 0.5
    // and extent 400, a pointer at 380 gives 0.7, and one at 500 is held at 0.8.
    if (!d.split_drag || d.split_drag->extent <= 0) return;
    const float ratio = std::clamp(
        d.split_drag->start_ratio + (pointer_y - d.split_drag->start_coordinate) / d.split_drag->extent, 0.2f, 0.8f);
    if (std::abs(ratio - d.split_ratio) > 0.001f) {
        d.split_ratio = ratio;
        cx.notify();
    }
}

void on_cuts_split_handle_mouse_up(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (!home.cuts.cut_draft.split_drag) return;
    home.cuts.cut_draft.split_drag.reset();
    cx.notify();
}

void sync_active_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    // A new list generation forgets earlier attempts, so a refused cut gets another chance after a
    // reload.
    if (d.auto_open_list_generation != d.saved_cuts_generation) {
        d.auto_open_list_generation = d.saved_cuts_generation;
        d.auto_open_refused_id.reset();
        d.auto_open_cut_id.reset();
    }
    if (!d.clips.empty()) {
        // A cut the user picked stays active while it loads, so its answer reaches the draft.
        const bool opening_other = d.cuts_status && *d.cuts_status == "Opening cut..." && d.active_cut_id &&
                                   d.active_cut_id != d.saved_cut_id;
        if (d.saved_cut_id && !opening_other) d.active_cut_id = d.saved_cut_id;
        return;
    }
    // A draft just started is meant to be empty; going on would replace it with a cut from the
    // list.
    if (d.draft_is_new) return;
    if (d.saved_cuts.empty()) {
        d.active_cut_id.reset();
        return;
    }
    // The draft's own cut comes first, then the active one, then the first in the list.
    auto picked = listed_position(d, d.saved_cut_id);
    if (!picked) picked = listed_position(d, d.active_cut_id);
    const std::string id = d.saved_cuts[picked.value_or(0)].cut_id;
    d.active_cut_id = id;
    // The clips are empty at this point, so this is a stored cut without clips that is already
    // open.
    if (d.saved_cut_id == id) {
        d.auto_open_cut_id.reset();
        return;
    }
    if (d.auto_open_refused_id == id) return;
    if (d.auto_open_cut_id == id) {
        // Still loading while the status stands; an answer that did not reach the draft failed.
        if (d.cuts_status && *d.cuts_status == "Opening cut...") return;
        d.auto_open_refused_id = id;
        d.auto_open_cut_id.reset();
        return;
    }
    // Noted before the opening starts, so the next call can tell a load that is running from one
    // that ended without reaching the draft.
    d.auto_open_cut_id = id;
    open_saved_cut(home, id, cx);
}

}  // namespace orvane::desktop
