// The Help page: a scrolling column of cards, the feedback form last.
#include "desktop/settings/help_page.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/list.hpp"
#include "widgets/theme.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Builds the Help page as one element tree. render_help_tab stacks titled cards in a column of
// limited width and hands that column to a scrolling list. Steps and bullets are both rows of a
// fixed-width marker and a help_text, so their lines wrap alike beside the marker. Nothing here
// keeps state between renderings: the feedback form gets the view, window and context passed
// through, and the copy button reaches the clipboard through the app of its click event.
Element help_text(std::string_view line) {
    // flex_1 takes the width left beside the marker. The zero minimum lets the text become
    // narrower than its unwrapped line, so a long line wraps instead of widening the row.
    return div().flex_1().min_w(px(0)).text_sm().text_color(neutral(700)).whitespace_normal().child(std::string(line));
}

//! Two overlapping 10 px squares in a 16 px box: the copy mark beside the button's label.
Element copy_mark() {
    // The relative box is what the two absolute squares are placed against. They cover 3 to 13 px
    // and 0 to 10 px on both axes; the second is drawn later and has a background, so it hides the
    // first where they overlap.
    return div()
        .relative()
        .size(px(16))
        .flex_shrink_0()
        .child(div().absolute().left(px(3)).top(px(3)).size(px(10)).border(1).border_color(neutral(700)))
        .child(div().absolute().left(px(0)).top(px(0)).size(px(10)).border(1).border_color(neutral(500)).bg(
            neutral(100)));
}

Element install_card_content(const WeakEntity<DesktopHome>&) {
    // render() is called here, not left to the parent, because the mark has to be inserted among
    // the children of the finished element. The click handler captures nothing and takes the app
    // from its event.
    Element copy = widgets::Button("help-copy-xattr-command")
                       .label("Copy command")
                       .on_click([](const ClickEvent&, EventContext& ecx) { copy_xattr_command(ecx.app()); })
                       .render();
    // The mark goes before the label.
    copy.children_mut().insert(copy.children_mut().begin(), copy_mark());
    // The command text takes the free width, which keeps the button at the right end of the box.
    // Text and button both read kHelpInstallCommand, so what is shown and what is copied cannot
    // differ. `copy` is moved into the tree and must not be used afterwards.
    return div()
        .flex_col()
        .gap(rems(0.75f))
        .child(render_help_steps({"Download the Orvane source from the Orvane download page.",
                                  "Unpack it into a folder of your own and open a terminal there."}))
        .child(
            div()
                .text_sm()
                .text_color(neutral(700))
                .whitespace_normal()
                .child("Orvane builds, installs what it needs and starts with one command, run in its source folder:"))
        .child(render_card_box(neutral(100))
                   .id("help-install-command-box")
                   .flex_row()
                   .items_center()
                   .p(rems(0.5f))
                   .gap(rems(0.5f))
                   .child(div()
                              .id("help-install-command")
                              .flex_1()
                              .min_w(px(0))
                              .font_family("Monaco")
                              .text_xs()
                              .text_color(neutral(900))
                              .child(std::string(kHelpInstallCommand)))
                   .child(std::move(copy)));
}

}  // namespace

// The lower bound matters for very narrow windows: 30 px would give -18 and becomes 0. A width of
// 800 gives 752, and from 1028 px on the result stays at 980.
float help_content_width(float viewport_width) { return std::clamp(viewport_width - 48.0f, 0.0f, 980.0f); }

// Takes the content by value and moves it into the card, so a caller holding a named element has
// to move it in or pay for a copy.
Element render_help_section(std::string_view title, Element content) {
    return render_card_box(white())
        .flex_col()
        .p(rems(1))
        .gap(rems(0.75f))
        .child(render_section_title(title))
        .child(std::move(content));
}

// Prints the number as given, so counting from one is the caller's task. The marker column is 24
// px and does not shrink, so the texts of all steps start at the same place; items_start keeps the
// number beside the first line when the text wraps.
Element render_help_step(std::size_t number, std::string_view line) {
    return div()
        .flex_row()
        .items_start()
        .gap(rems(0.75f))
        .child(div()
                   .w(px(24))
                   .flex_shrink_0()
                   .text_sm()
                   .font_semibold()
                   .text_color(neutral(900))
                   .child(std::to_string(number) + "."))
        .child(help_text(line));
}

Element render_help_steps(const std::vector<std::string_view>& lines) {
    Element list = div().flex_col().gap(rems(0.5f));
    // The index starts at 0 and the label at 1, so the first line gets "1.". An empty list gives
    // an empty column. The views need to live only for this call, because help_text copies each
    // into a string.
    for (std::size_t i = 0; i < lines.size(); ++i) list.child(render_help_step(i + 1, lines[i]));
    return list;
}

Element render_help_bullet(std::string_view line) {
    // The dot is aligned to the top of the row, not to its middle, so it stays at the first line
    // of a wrapped text. The 6 px margin puts its centre 10 px below the row's top.
    return div()
        .flex_row()
        .items_start()
        .gap(rems(0.75f))
        .child(div().size(px(8)).flex_shrink_0().mt(px(6)).rounded_full().bg(neutral(400)))
        .child(help_text(line));
}

Element render_help_bullets(const std::vector<std::string_view>& lines) {
    Element list = div().flex_col().gap(rems(0.5f));
    for (const std::string_view line : lines) list.child(render_help_bullet(line));
    return list;
}

void copy_xattr_command(App& app) { app.clipboard().write_text(std::string(kHelpInstallCommand)); }

Element render_help_tab(DesktopHome& home, Window& window, HomeContext& cx, float viewport_width) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // The order of the child calls is the order on screen. Steps are used where the sequence
    // matters and bullets where it does not.
    Element column = div()
                         .id("help-content")
                         .flex_col()
                         .w(px(help_content_width(viewport_width)))
                         .p(rems(0.25f))
                         .gap(rems(1))
                         .child(render_section_title("Help"))
                         .child(render_help_section("Install", install_card_content(weak)))
                         .child(render_help_section(
                             "Setup AI",
                             render_help_steps({"Open Settings -> Providers.",
                                                "Add a provider row and choose Gemini or TwelveLabs.",
                                                "Paste the provider key, or set the matching environment variable "
                                                "before launch."})))
                         .child(render_help_section(
                             "When AI Is Used",
                             render_help_bullets(
                                 {"When videos are first added, scan sends sampled frames to the selected provider.",
                                  "Reanalysis sends sampled frames again for selected videos or filtered sets.",
                                  "The app asks for visual events, maneuvers, summaries, OSD metadata, and location "
                                  "evidence.",
                                  "Audio is not used for core event extraction.",
                                  "Saved manual fixes and user rules can steer later analysis."})))
                         .child(render_help_section(
                             "Limitations",
                             render_help_bullets(
                                 {"Linux is the supported desktop target.",
                                  "ffmpeg and ffprobe must be available for source builds and local scans.",
                                  "Provider quality, rate limits, pricing, and model availability affect results."})))
                         .child(render_help_section("Feedback", render_feedback_form(home, window, cx)));
    // The whole column is a single row of the list, so the cards scroll together. It is moved in,
    // and `column` is not used after this.
    std::vector<Element> rows;
    rows.push_back(std::move(column));
    // The list fills the height left on the page, and its zero minimum lets it become shorter than
    // its content; without that it could grow with the cards instead of scrolling.
    return page_column()
        .id("help-page")
        .p(rems(1))
        .gap(rems(0.75f))
        .bg(neutral(100))
        .child(widgets::scroll_list(window, "help-scroll", std::move(rows)).w_full().flex_1().min_h(px(0)));
}

}  // namespace orvane::desktop
