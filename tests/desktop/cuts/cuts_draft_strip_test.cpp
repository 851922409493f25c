// The cuts draft strip: its texts, its two forms, the clip being played, and its handlers.
#include "desktop/cuts/cuts_draft_strip.hpp"
#include "desktop/cuts/cuts_render.hpp"

#include "desktop/cuts/cuts_page.hpp"
#include "desktop/home/home.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using processor::persistence::videos::saved_cuts::SavedCutClip;

// Covers the strip on three levels: the pure title, summary and height functions, a rendered strip
// in a test window, and the handlers that set flags on a DesktopHome. The rendering tests fill
// StripWindow's clips and view first and then draw, because the window callback reads those
// members each time it runs. In that window the strip's buttons end in counters, while a card's
// click reaches the real home. The clips built here share one source path with no file behind it,
// which the test of a card's click relies on.
SavedCutClip clip(double start, double end, std::optional<std::string> label = std::nullopt) {
    SavedCutClip c;
    c.clip_id = "cut-clip-" + std::to_string(start) + "-" + std::to_string(end);
    c.source_path = "/videos/clip.mp4";
    c.source_label = std::move(label);
    c.start_offset_seconds = start;
    c.end_offset_seconds = end;
    return c;
}

TEST(CutsDraftStripTexts, TitleAndSummary) {
    EXPECT_EQ(cuts_draft_title_name("   "), "Cut");
    EXPECT_EQ(cuts_draft_title_name(""), "Cut");
    // Blank text is only the test for the fallback: a name with content keeps its outer spaces, so
    // nothing may trim it on the way to the title.
    EXPECT_EQ(cuts_draft_title_name(" Trip "), " Trip ") << "a name is shown as stored";

    // A single NaN or infinite length would turn the whole sum into NaN or infinity, so such clips
    // have to be left out one by one and not checked on the total.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<SavedCutClip> clips;
        std::string summary;
    };
    // The count takes in every clip, the total only lengths that are finite and positive: 100 - 10
    // = 90 s reads 01:30, and 3000 + 725.4 = 3725.4 s reads 1:02:05. When no clip adds a length
    // the total is a dash, not 00:00.
    const Case cases[] = {
        {"one clip of 90 s", {clip(10, 100)}, "1 clip · 01:30"},
        {"a reversed clip adds nothing", {clip(10, 100), clip(50, 20)}, "2 clips · 01:30"},
        {"nothing but a reversed clip", {clip(50, 20)}, "1 clip · -"},
        {"unreadable lengths add nothing", {clip(nan, 5), clip(0, inf), clip(-inf, inf), clip(0, 30)}, "4 clips · 00:30"},
        {"an hour and more", {clip(0, 3000), clip(0, 725.4)}, "2 clips · 1:02:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cuts_draft_summary(c.clips), c.summary);
    }
}

// A window showing only the strip docked below an empty page, as the main window docks it,
// with the draft's clip cards of a main view; the strip's buttons count their clicks.
struct StripWindow {
    TestAppContext t{Size{1000, 700}};
    // Held here because the cards get a weak handle to it; their clicks act on this entity's
    // draft, not on the clips below.
    Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](Context<DesktopHome>&) { return DesktopHome{}; });
    // Tests fill this list and not view.clips, which is overwritten from it on each render.
    std::vector<SavedCutClip> clips;
    CutsDraftStripView view;
    // Comparing the whole map also proves that no other button fired, since a name that was never
    // clicked has no entry.
    std::map<std::string, int> clicks;

    // The callback keeps a pointer to this object, so a StripWindow has to stay where it was
    // built.
    StripWindow() {
        t.open_window([this](Window& window, App& app) {
            view.clips = clips;
            Element root = div().relative().size_full().flex_col().bg(white()).child(
                div().id("page").flex_1().min_h(px(0)).w_full());
            // A strip with nothing to show comes back empty and adds no child, which leaves the
            // page the full height.
            if (auto strip = render_cuts_draft_strip_view(view, actions(window, app))) root.child(std::move(*strip));
            return root;
        });
    }
    ClickFn count(std::string name) {
        return [this, name](const ClickEvent&, EventContext&) { ++clicks[name]; };
    }
    // The callbacks are matched by position: expand, collapse, dismiss, new, then the card
    // builder. The builder indexes clips directly, which holds because view.clips is a copy of the
    // same list.
    CutsDraftStripActions actions(Window& window, App& app) {
        return {count("expand"), count("collapse"), count("dismiss"), count("new"),
                [this, &window, &app](std::size_t i, bool playing) {
                    CutClipCardOptions options;
                    options.selected = playing;
                    return render_cut_clip_card(home.downgrade(), clips[i], "cuts-draft-strip", i, options, window,
                                                app);
                }};
    }
};

TEST(CutsDraftStrip, CollapsedFormIsOneLineWithExpandAndDismiss) {
    StripWindow w;
    w.clips = {clip(0, 90)};
    // A blank name goes through the same fallback here as in the text test, so the title reads
    // "Cut".
    w.view.name = "   ";
    w.view.collapsed = true;
    w.t.draw();
    // The collapsed form has no summary element of its own to rely on; its title carries the count
    // and length in brackets.
    EXPECT_EQ(w.t.text_of("cuts-strip-title"), "Cuts Draft · Cut (1 clip · 01:30)");
    EXPECT_EQ(w.t.find("cuts-strip-clips"), nullptr);
    EXPECT_EQ(w.t.find("cuts-strip-new"), nullptr);
    const Bounds strip = w.t.bounds_of("cuts-strip");
    EXPECT_EQ(strip.bottom(), 700) << "docked at the bottom edge";
    EXPECT_EQ(strip.width, 1000);

    w.t.click("cuts-strip-expand");
    w.t.click("cuts-strip-dismiss-collapsed");
    EXPECT_EQ(w.clicks, (std::map<std::string, int>{{"dismiss", 1}, {"expand", 1}}));
}

// Cards outside the viewport are not built, but their empty slots keep place and size, so
// scrolling distances do not depend on what is drawn.
TEST(CutsDraftStrip, ALongDraftDrawsTheCardsInViewAndKeepsEverySlotsWidth) {
    StripWindow w;
    for (int i = 0; i < 60; ++i) w.clips.push_back(clip(i * 10, i * 10 + 5, "Clip " + std::to_string(i) + " [x]"));
    w.view.scroll = w.t.window().scroll_handle("strip-scroll");
    w.t.draw();
    w.t.draw();
    // An empty string here means a slot without a card in it; the slot itself is still found by
    // its id.
    const auto card_text = [&](std::size_t i) { return w.t.text_of(element_id("cuts-draft-strip", i)); };
    EXPECT_NE(card_text(0).find("Clip 0"), std::string::npos);
    EXPECT_EQ(card_text(40), "") << "far outside the viewport";
    const Bounds far = w.t.bounds_of(element_id("cuts-draft-strip", 40));
    // Each slot advances by its width plus 8, so slot 40 starts exactly 40 such steps after slot 0
    // although it holds no card.
    EXPECT_EQ(far.x - w.t.bounds_of(element_id("cuts-draft-strip", 0)).x, 40 * (kCutClipSlotWidth + 8));
    EXPECT_EQ(far.height, 118);

    // Scrolling by that same distance brings slot 40 to where slot 0 was, and card 0 is dropped in
    // turn.
    w.t.scroll("cuts-strip-clips", Point{40 * (kCutClipSlotWidth + 8), 0});
    w.t.draw();
    EXPECT_NE(card_text(40).find("Clip 40"), std::string::npos);
    EXPECT_EQ(card_text(0), "");
}

TEST(CutsDraftStrip, ExpandedFormHasACardPerClipAndOnlyThePlayingOneShowsIt) {
    StripWindow w;
    // The lengths 10, 15 and 1 add up to the 26 s of the summary. The third label is nothing but a
    // bracketed part, which leaves no title and gives "Snippet".
    w.clips = {clip(0, 10, "Flip [00:00-00:10]"), clip(20, 35), clip(40, 41, " [x]")};
    w.view.name = "Trip";
    w.view.playing_clip = 1;
    w.t.draw();
    EXPECT_EQ(w.t.text_of("cuts-strip-title"), "Cuts Draft · Trip");
    EXPECT_EQ(w.t.text_of("cuts-strip-summary"), "3 clips · 00:26");
    EXPECT_LE(w.t.bounds_of("cuts-strip-card").height, 194);
    EXPECT_EQ(w.t.bounds_of("cuts-strip-clips").height, 122);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(w.t.find(element_id("cuts-draft-strip", i)), nullptr) << i;
    EXPECT_EQ(w.t.find(element_id("cuts-draft-strip", 3)), nullptr);
    EXPECT_NE(w.t.text_of(element_id("cuts-draft-strip", 0)).find("Flip"), std::string::npos);
    EXPECT_NE(w.t.text_of(element_id("cuts-draft-strip", 2)).find("Snippet"), std::string::npos);

    // Samples a point 4 pixels inside the lower left corner, to read the card's background and not
    // its text or picture.
    const auto fill = [&](std::size_t i) {
        const Bounds b = w.t.bounds_of(element_id("cuts-draft-strip", i));
        return w.t.painted_color_at({b.x + 4, b.bottom() - 4});
    };
    EXPECT_NE(fill(1), fill(0)) << "the playing card";
    EXPECT_EQ(fill(0), fill(2));

    // The counters change nothing in the view, so all three buttons can be clicked on the same
    // drawn strip.
    w.t.click("cuts-strip-new");
    w.t.click("cuts-strip-collapse");
    w.t.click("cuts-strip-close");
    EXPECT_EQ(w.clicks, (std::map<std::string, int>{{"collapse", 1}, {"dismiss", 1}, {"new", 1}}));
    // The card's click plays its clip of the draft (its file is missing here).
    w.home.update(w.t.app(), [&](DesktopHome& h, Context<DesktopHome>&) { h.cuts.cut_draft.clips = w.clips; });
    w.t.click(element_id("cuts-draft-strip", 2));
    // The clicked clip becomes the current one even though it cannot play. The index counts from 0
    // and the message from 1, so index 2 is "clip 3".
    EXPECT_EQ(w.home.read(w.t.app()).cuts.cut_draft.current_clip, 2u);
    EXPECT_EQ(w.home.read(w.t.app()).cuts.cut_draft.cuts_error,
              "Unable to play clip 3: source file is missing (/videos/clip.mp4)");
}

TEST(CutsDraftStrip, EachFormTakesTheHeightThePagesLeaveForIt) {
    // The pages work out their sizes from the room above the strip before anything is laid
    // out: the strip, as laid out, is exactly that tall, and holds its card and buttons whole.
    struct Case {
        bool collapsed, compact;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.collapsed ? "collapsed" : "expanded") + (c.compact ? ", compact" : ""));
        StripWindow w;
        w.clips = {clip(0, 10, "Flip [00:00-00:10]"), clip(20, 35)};
        // A name that wrapped instead of being cut would make the header taller and break the
        // height the pages count on.
        w.view.name = "A long draft name that the header has to cut short with an ellipsis at the end";
        w.view.collapsed = c.collapsed;
        w.view.compact = c.compact;
        w.t.draw();
        const Bounds strip = w.t.bounds_of("cuts-strip");
        // The first argument says whether the strip is shown at all; with false the height is 0,
        // as checked at the end.
        EXPECT_FLOAT_EQ(strip.height, cuts_draft_strip_height(true, c.collapsed, c.compact));
        EXPECT_FLOAT_EQ(w.t.bounds_of("page").bottom(), strip.y);
        const Bounds card = w.t.bounds_of("cuts-strip-card");
        EXPECT_GE(card.y, strip.y);
        EXPECT_LE(card.bottom(), strip.bottom());
        // The list holds buttons of both forms, so those the current form lacks are skipped.
        for (const char* id : {"cuts-strip-expand", "cuts-strip-dismiss-collapsed", "cuts-strip-new", "cuts-strip-close"}) {
            if (w.t.find(id) == nullptr) continue;
            EXPECT_LE(w.t.bounds_of(id).bottom(), card.bottom() - 1) << id;
        }
        if (!c.collapsed) {
            EXPECT_LE(w.t.bounds_of("cuts-strip-summary").bottom(), w.t.bounds_of("cuts-strip-clips").y);
            EXPECT_LE(w.t.bounds_of("cuts-strip-clips").bottom(), card.bottom() - 1);
        }
    }
    EXPECT_LT(cuts_draft_strip_height(true, false, true), cuts_draft_strip_height(true, false, false))
        << "a low window's strip gives room back";
    EXPECT_EQ(cuts_draft_strip_height(false, false, false), 0);
}

// The two reasons to hide are tried apart: first no clips with the strip not dismissed, then a
// clip with it dismissed.
TEST(CutsDraftStrip, NothingShowsWithoutClipsOrOnceDismissed) {
    StripWindow w;
    w.t.draw();
    EXPECT_EQ(w.t.find("cuts-strip"), nullptr);
    w.clips = {clip(0, 5)};
    w.view.dismissed = true;
    w.t.draw();
    EXPECT_EQ(w.t.find("cuts-strip"), nullptr);
}

TEST(CutsDraftStripHandlers, EachSetsTheDraftFlagsItNames) {
    TestAppContext t;
    Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](Context<DesktopHome>&) { return DesktopHome{}; });
    // Returns the collapsed and dismissed flags as the handler left them. All runs share one home,
    // so each starts from the flags of the run before.
    const auto run = [&](void (*handler)(DesktopHome&, Context<DesktopHome>&)) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            handler(h, cx);
            return std::pair{h.cuts.cut_draft.strip_collapsed, h.cuts.cut_draft.strip_dismissed};
        });
    };
    EXPECT_EQ(run(&collapse_cuts_draft_strip), std::pair(true, false));
    EXPECT_EQ(run(&expand_cuts_draft_strip), std::pair(false, false));
    // Collapsed again first, so that the false in the next check has to come from dismissing.
    run(&collapse_cuts_draft_strip);
    EXPECT_EQ(run(&dismiss_cuts_draft_strip), std::pair(false, true)) << "dismissing also expands";
    run(&collapse_cuts_draft_strip);
    EXPECT_EQ(run(&start_new_cut), std::pair(false, false)) << "a new draft shows the strip again, expanded";
}

}  // namespace
}  // namespace orvane::desktop
