// One row of the Video Library table and one item of the thumbnail rail, and the wrapped
// tooltip of a row's thumbnail.
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/thumbnail_lookups.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <string>
#include <vector>

namespace orvane::desktop {

using namespace orvane::ui;
using core::service::ProcessedFileRow;
using widgets::palette_color;

namespace {

// Counted in UTF-8 bytes rather than characters, so text with multi-byte letters wraps after fewer
// visible characters. It is a target, not a hard cap: one word longer than this still gets a line
// of its own, uncut.
constexpr std::size_t kTooltipLineBytes = 28;
// Applies only to the text printed in the row; the thumbnail's tooltip gets the whole trimmed
// summary.
constexpr std::size_t kSummaryChars = 82;

//! What a row's thumbnail slot shows: an image file, or one of the state texts.
struct RowThumbnail {
    std::string image;           //!< empty unless an image is shown
    // Views a string literal, so it owns nothing and needs no lifetime care. It stays empty when
    // `image` is set and also while the lookup is still resolving.
    std::string_view state;      //!< "Missing", "Loading" or "No frame"
};

// Picks the thumbnail's inputs, asks the lookup cache, then turns its answer into an image path or
// a state text. The order of the tests matters: a file that was found wins over everything, then
// the unresolved case, then the offline and missing-source case, and only then the kind of lookup.
RowThumbnail row_thumbnail(const ProcessedFileRow& row, const VideoRowContext& context) {
    const core::service::VideoDetails* details = context.selected_video_details;
    // Both ids must match, because one video can appear in rows of different runs. With details
    // loaded for run B, the row for run A keeps using its own stored thumbnail and request.
    const bool same_run = details && details->video_id == row.video_id && details->run_id == row.run_id;
    const std::optional<ThumbnailRequest> request =
        same_run ? details_thumbnail_request(details) : video_row_thumbnail_request(row);
    const std::optional<std::string>& stored = same_run ? details->thumbnail_uri : row.thumbnail_uri;
    // Without a lookup cache the result counts as still resolving, which leaves the slot blank
    // instead of claiming that the frame is missing.
    const ThumbnailLookup lookup =
        context.thumbnails != nullptr
            ? context.thumbnails->video(stored ? std::optional<std::string_view>(*stored) : std::nullopt, request)
            : ThumbnailLookup{ThumbnailLookup::Resolving{}};
    RowThumbnail thumbnail;
    if (const auto* file = lookup.file()) {
        thumbnail.image = file->string();
        return thumbnail;
    }
    // Not known yet: the slot stays empty for the moment it takes.
    if (lookup.is<ThumbnailLookup::Resolving>()) return thumbnail;
    const bool source_missing = source_known_missing(
        context.unavailable_sources, row.input_path ? std::optional<std::string_view>(*row.input_path) : std::nullopt);
    // Tested before the lookup's kind, so an offline row says "No frame" even when its lookup is
    // pending or holds a stored path. An image file that was found has already been returned above
    // and is shown offline too.
    if (context.offline_mode || source_missing) {
        thumbnail.state = "No frame";
    } else if (lookup.is<ThumbnailLookup::StoredPath>()) {
        thumbnail.state = "Missing";
    } else if (lookup.is<ThumbnailLookup::Pending>()) {
        thumbnail.state = "Loading";
    } else {
        thumbnail.state = "No frame";
    }
    return thumbnail;
}

// The outer test guards the handle to the selection and the inner one the selection itself. Only
// the video id is compared, so two rows of the same video in different runs are both drawn as
// selected, unlike the run match in row_thumbnail.
bool is_selected(const ProcessedFileRow& row, const VideoRowContext& context) {
    return context.selected_video_id && *context.selected_video_id && **context.selected_video_id == row.video_id;
}

// The listener owns its copies of both ids, because a click arrives after the render that built it
// and must not depend on the row still being there. The view is held weakly, so a listener does
// not keep the home entity alive.
ClickFn select_video_row_listener(WeakEntity<DesktopHome> view, std::string video_id, std::string run_id) {
    return [view = std::move(view), video_id = std::move(video_id), run_id = std::move(run_id)](const ClickEvent&,
                                                                                              EventContext& ecx) {
        view.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            home.select_video(video_id, run_id, cx);
            cx.notify();
        });
    };
}

//! The image 112 x 64 at left -20, so the 72 px box shows its middle.
Element centred_image(std::string path) {
    // The image is 112 - 72 = 40 px wider than the box, so an offset of 20 px hides the same
    // amount on each side. The parent has to be relative and clip its overflow.
    return img(std::move(path)).absolute().left(px(-20)).top(px(0)).w(px(112)).h(px(64));
}

}  // namespace

// Works in two passes: split at Unicode whitespace, then fill lines greedily. Line breaks and runs
// of spaces in the input are therefore lost, and each gap becomes one space or one newline.
std::string wrap_tooltip_text(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, word_start = std::string_view::npos;
    while (pos < text.size()) {
        // decode_utf8 moves `pos` past the character, so its first byte has to be remembered here.
        // Words are cut at these offsets and never inside a multi-byte character.
        const std::size_t at = pos;
        const char32_t c = decode_utf8(text, pos);
        if (is_unicode_whitespace(c)) {
            if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    // Empty or all-whitespace text has no words and comes back unchanged.
    if (words.empty()) return std::string(text);

    std::string out;
    std::size_t line = 0;  // bytes on the current line
    for (const std::string_view word : words) {
        // The first word takes no separator, whatever its length.
        if (line == 0 && out.empty()) {
            out.append(word);
            line = word.size();
        } else if (line + 1 + word.size() <= kTooltipLineBytes) {
            // The test counts the joining space: with 20 bytes on the line a 7-byte word fits
            // exactly (20 + 1 + 7 = 28), while an 8-byte word starts a new line.
            out.push_back(' ');
            out.append(word);
            line += 1 + word.size();
        } else {
            out.push_back('\n');
            out.append(word);
            line = word.size();
        }
    }
    return out;
}

// The closure owns the text and wraps it each time the tooltip is built, not when the row is
// rendered.
TooltipFn build_wrapped_text_tooltip(std::string text) {
    return [text = std::move(text)] { return widgets::tooltip_box(wrap_tooltip_text(text)); };
}

// Yields one row per call and advances the iterator; nullopt marks the end of the page. Entries of
// `rows` are dereferenced unchecked, so none may be null.
std::optional<Element> render_video_table_row(VideoRowIterator& it) {
    if (it.position >= it.rows.size()) return std::nullopt;
    const ProcessedFileRow& row = *it.rows[it.position];
    const VideoRowContext& context = it.context;
    // Read before the position moves on. With page_start 50 and position 3 the element ids carry
    // 53, so rows on different pages do not share ids.
    const std::uint64_t index = context.page_start + it.position;
    ++it.position;

    // A view into the row's own text. A summary of nothing but whitespace counts as absent: it
    // gives the fallback sentence and no tooltip.
    const std::string_view summary = row.video_summary ? trim(*row.video_summary) : std::string_view();
    const std::string summary_text =
        summary.empty() ? std::string("No summary available yet.") : truncate_with_ellipsis(summary, kSummaryChars);
    const std::string duration_text = format_optional_clock_duration(row.video_duration_seconds);
    const std::string date_text = format_utc_timestamp(row.run_ts ? row.run_ts : row.last_seen_at);
    RowThumbnail thumbnail = row_thumbnail(row, context);
    const bool selected = is_selected(row, context);

    Element box = div()
                      .id(element_id("videos-row-thumbnail", index))
                      .relative()
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .w(px(72))
                      .h(px(64))
                      .flex_shrink_0()
                      .rounded(rems(0.25f))
                      .border(1)
                      .border_color(neutral(300))
                      .bg(neutral(300))
                      .overflow_hidden();
    // While the lookup is resolving neither branch applies and the plain grey box is shown.
    if (!thumbnail.image.empty()) {
        box.child(centred_image(std::move(thumbnail.image)));
    } else if (!thumbnail.state.empty()) {
        box.child(div().text_xs().text_color(neutral(700)).whitespace_nowrap().child(std::string(thumbnail.state)));
    }
    if (!summary.empty()) box.tooltip(build_wrapped_text_tooltip(std::string(summary)));

    Element texts = div()
                        .id(element_id("videos-row-text", index))
                        .flex_col()
                        .flex_1()
                        .min_w(px(0))
                        .gap(px(4))
                        .text_xs()
                        .text_color(neutral(700))
                        .child(div()
                                   .flex_row()
                                   .whitespace_nowrap()
                                   .child(div().w(px(84)).flex_shrink_0().child(duration_text))
                                   .child(div().flex_1().min_w(px(0)).child(date_text)))
                        .child(div().child(summary_text));

    // The whole row is the click target, thumbnail included.
    Element element = div()
                          .id(element_id("videos-table-row", index))
                          .flex_row()
                          .w_full()
                          .flex_shrink_0()
                          .gap(px(8))
                          .p(px(4))
                          .border(1)
                          .rounded(rems(0.25f))
                          .cursor_pointer()
                          .child(std::move(box))
                          .child(std::move(texts))
                          .on_click(select_video_row_listener(context.view, row.video_id, row.run_id));
    if (selected) {
        element.border_color(palette_color("blue", 600)).bg(make_blue_tint_color());
    } else {
        element.border_color(neutral(200)).bg(white()).hover([](Element& e) { e.bg(neutral(50)); });
    }
    return element;
}

// Follows the same iterator protocol as render_video_table_row, so one iterator can feed either
// but each row is handed out once.
std::optional<Element> render_collapsed_rail_item(VideoRowIterator& it) {
    if (it.position >= it.rows.size()) return std::nullopt;
    const ProcessedFileRow& row = *it.rows[it.position];
    const VideoRowContext& context = it.context;
    const std::uint64_t index = context.page_start + it.position;
    ++it.position;

    RowThumbnail thumbnail = row_thumbnail(row, context);
    Element item = div()
                       .id(element_id("videos-collapsed-thumbnail", index))
                       .relative()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .w(px(52))
                       .h(px(32))
                       .flex_shrink_0()
                       .rounded(rems(0.25f))
                       .bg(neutral(300))
                       .border(1)
                       .overflow_hidden()
                       .cursor_pointer()
                       .on_click(select_video_row_listener(context.view, row.video_id, row.run_id));
    if (is_selected(row, context)) {
        item.border_color(palette_color("blue", 600)).shadow(BoxShadow{black().opacity(0.05f), {0, 1}, 2, 0});
    } else {
        item.border_color(neutral(300));
    }
    if (!thumbnail.image.empty()) {
        // The image is 57 - 52 = 5 px wider than the item, so it is shifted by half of that to
        // stay centred.
        item.child(img(std::move(thumbnail.image)).absolute().left(px(-2.5f)).top(px(0)).w(px(57)).h(px(32)));
    } else {
        // Every state without an image, including one still resolving, gives this same bar; the
        // state text is not used in the rail.
        item.child(div().w(px(18)).h(px(10)).rounded(rems(0.25f)).bg(neutral(400)));
    }
    return item;
}

}  // namespace orvane::desktop
