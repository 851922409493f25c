// The widget gallery: every widget of the set on one page, shared by the gallery's
// window test and the headless keyboard tests.
#pragma once

#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/list.hpp"
#include "widgets/popover.hpp"
#include "widgets/root.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"
#include "widgets/text_view.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::widgets::gallery {

using namespace orvane::ui;

//! File names in Latin, Cyrillic, Greek, Chinese, Japanese, Arabic and Hebrew, with a combining mark.
inline const std::vector<std::string>& file_names() {
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // the program exits. The last name writes its accent as a separate code point, e followed by
    // U+0301, instead of one ready-made letter.
    static const std::vector<std::string> names = {
        "freestyle-07 office.mp4",
        "\u041f\u043e\u043b\u0451\u0442 \u043d\u0430\u0434 \u0440\u0435\u043a\u043e\u0439.mp4",
        "\u03a0\u03c4\u03ae\u03c3\u03b7 \u03c3\u03c4\u03bf \u03b2\u03bf\u03c5\u03bd\u03cc.ts",
        "\u5c71\u9876\u98de\u884c.mp4",
        "\u5915\u65b9\u306e\u30d5\u30e9\u30a4\u30c8.mp4",
        "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621.mp4",
        "\u05d8\u05d9\u05e1\u05d4 \u05d1\u05e9\u05d3\u05d4.ts",
        "Cafe\u0301 ride.mp4",
    };
    return names;
}

// Takes both arguments by value and moves them into the new element, so a caller hands its element
// over with std::move and must not use it afterwards.
inline Element section(std::string title, Element body) {
    return div().flex_col().gap(px(8)).child(
        div().text_xs().font_semibold().text_color(palette_color("neutral", 500)).child(std::move(title))).child(std::move(body));
}

// Every embedded icon at 24 px, then the four VTX logos 20 px high.
inline Element icons() {
    // child adds to the element in place, which is why the loops here and below can ignore its
    // result.
    Element small = div().flex_row().gap(px(10)).items_center();
    for (const char* name : {"x.svg", "circle-x.svg", "trash.svg", "cloud.svg", "undo-thin.svg", "redo-thin.svg",
                             "ai-spark-thin.svg", "page-first.svg", "page-previous.svg", "page-next.svg", "page-last.svg"}) {
        small.child(icon_image(name, 24));
    }
    Element logos = div().flex_row().gap(px(12)).items_center();
    // Each ratio is width over height, so the width at 20 px high is 20 times the ratio: 178/28
    // gives about 127 px, 165/96 about 34 px and 112/28 exactly 80 px.
    const std::pair<const char*, float> sizes[] = {
        {"vtx/analog.svg", 178.0f / 28}, {"vtx/dji.svg", 165.0f / 96}, {"vtx/hdzero.svg", 112.0f / 28},
        {"vtx/walksnail.svg", 178.0f / 28}};
    for (const auto& [name, ratio] : sizes) {
        logos.child(img(std::string("icons/") + name).id(name).w(px(20 * ratio)).h(px(20)));
    }
    return div().flex_col().gap(px(10)).child(std::move(small)).child(std::move(logos));
}

inline Element names() {
    Element list = div().flex_col().gap(px(2)).w(px(372)).text_sm();
    for (size_t i = 0; i < file_names().size(); ++i) {
        // The index becomes part of the id, which keeps the ids of the rows distinct although they
        // share one name.
        list.child(div().id("file-name", i).truncate().child(file_names()[i]));
    }
    return list;
}

// Holds the state the widgets show and change between frames. render builds a new tree from it
// each time, and the listeners in that tree capture this, so the object has to stay at one address
// for as long as a window can call them.
struct Gallery {
    PopoverSet popovers;
    Notifications notifications;
    // Filled in by the constructor, because each state needs a focus handle from the App. render
    // passes them by reference, so text and selection last from one frame to the next.
    std::unique_ptr<TextInputState> search, key, empty, notes;
    // Slider value between 0 and 1; it starts four steps of 0.1 above the minimum.
    float volume = 0.4f;
    // Index into the options Day, Week and Month, so 1 starts the dropdown on Week.
    size_t bucket = 1;
    // Read on each render to decide whether the dialog is built, and cleared by the dialog's
    // dismiss callback.
    bool modal = false;
    // Counts clicks on the Default button alone, so a test can tell whether a press got through to
    // the page.
    int page_clicks = 0;

    explicit Gallery(App& app) {
        search = std::make_unique<TextInputState>(app.focus_handle(), "freestyle session");
        // The selection runs between anchor and caret, so both are set: 0 to 9 covers the nine
        // letters of the first word and leaves the space and "session" outside.
        search->anchor = 0;
        search->caret = 9;  // "freestyle" selected
        key = std::make_unique<TextInputState>(app.focus_handle(), "sk-live-secret");
        empty = std::make_unique<TextInputState>(app.focus_handle());
        notes = std::make_unique<TextInputState>(app.focus_handle(), "Windy at the field.\nProps chipped on the gate.");
        // Both start open, so the first frame already shows the option list and the Metadata
        // panel. The dropdown called "bucket" keeps its list under the id "bucket-list". Tests
        // that need a closed start call close_all first.
        popovers.open("bucket-list");
        popovers.open("info");
    }

    Element render(Window& window, App& app) {
        // The colours are given by position, so their order matters and has to be the same in the
        // red set below.
        const ButtonColors blue{white(), palette_color("blue", 600), palette_color("blue", 500), palette_color("blue", 50),
                                palette_color("blue", 100), false};
        // Used twice: by the Stop button on the page and by Delete in the dialog.
        const ButtonColors red{white(), palette_color("red", 600), palette_color("red", 500), palette_color("red", 50),
                               palette_color("red", 100), false};
        auto count = [this](const ClickEvent&, EventContext&) { ++page_clicks; };

        // Tab visits the buttons in the order they are added here, and the keyboard test lists
        // that order id by id, so moving, adding or removing one means changing that list too. The
        // disabled button stays in the tree but is passed over.
        Element buttons = div().flex_col().gap(px(8))
            .child(div().flex_row().gap(px(8))
                       .child(Button("b-default").label("Default").on_click(count))
                       .child(Button("b-primary").label("Primary").primary())
                       .child(Button("b-outline").label("Outline").outline()))
            .child(div().flex_row().gap(px(8)).items_center()
                       .child(Button("b-ghost").label("Ghost").ghost())
                       .child(Button("b-compact").label("Compact").compact())
                       .child(Button("b-selected").label("Selected").selected()))
            .child(div().flex_row().gap(px(8))
                       .child(Button("b-disabled").label("Disabled").primary().disabled())
                       .child(Button("b-blue").label("Blue outline").custom(blue))
                       .child(Button("b-red").label("Stop").icon("trash.svg").custom(red)))
            .child(div().flex_row().gap(px(8)).items_center()
                       .child(Button("b-icon-x").icon("x.svg"))
                       .child(Button("b-icon-cloud").icon("cloud.svg").ghost())
                       .child(Button("b-icon-next").icon("page-next.svg").outline().compact())
                       .child(icon_image("trash.svg", 24))
                       .child(icon_image("cloud.svg", 32)));

        // The flags are positional: the first is set for the notes, whose text holds two lines,
        // and the second for the key.
        Element inputs = div().flex_col().gap(px(8)).w(px(320))
            .child(text_input(window, "in-search", *search, {"Search videos", false, false, false, {}, {}, {}}))
            .child(text_input(window, "in-key", *key, {"API key", false, true, false, {}, {}, {}}))
            .child(text_input(window, "in-empty", *empty, {"Drone name", false, false, false, {}, {}, {}}))
            .child(text_input(window, "in-notes", *notes, {"Custom context", true, false, false, {}, {}, {}}));

        // The slider and the dropdown are handed the current value and a callback that writes the
        // new one back into this object, so the next render shows it. In {0, 1, 0.1f} the numbers
        // are the minimum, the maximum and the step. The empty 110 px div puts space between the
        // bucket list and the Metadata panel, which can be open together.
        Element controls = div().flex_col().gap(px(12)).w(px(320))
            .child(div().flex_row().items_center().gap(px(8))
                       .child(div().text_sm().child("Volume"))
                       .child(div().flex_1().child(slider("volume", {0, 1, 0.1f}, volume, [this](float v) { volume = v; }))))
            .child(div().flex_row().gap(px(8)).items_start()
                       .child(dropdown(popovers, "bucket", {"Day", "Week", "Month"}, bucket, [this](size_t i) { bucket = i; }))
                       .child(div().w(px(110)))
                       .child(popover(popovers, "info", Button("info-button").label("Metadata").outline(),
                                      div().flex_col().gap(px(4)).w(px(150)).text_xs()
                                          .child("Camera: goggles")
                                          .child("Duration: 3:12"))));

        Element text = div().w(px(320)).text_sm().child(
            text_view(window, app, "details-path", "Path: /media/flights/2026-06-01/freestyle-07.mp4"));

        // scroll_list takes its rows ready built, so all twelve are made on every render. At 26 px
        // each they come to 312 px in a box 140 px high, which leaves something to scroll.
        std::vector<Element> rows;
        for (int i = 0; i < 12; ++i) {
            rows.push_back(div().id("scroll-row", static_cast<uint64_t>(i)).h(px(26)).px(px(8)).flex().items_center()
                               .border_b(1).border_color(palette_color("neutral", 200)).text_sm()
                               .child("Flight " + std::to_string(i + 1)));
        }
        // virtual_list gets a row count and a row height instead, and calls back for the rows it
        // needs. 100000 rows of 24 px would stand 2,400,000 px tall, while about six fit in the
        // 140 px box.
        Element lists = div().flex_row().gap(px(12))
            .child(scroll_list(window, "flights", std::move(rows)).w(px(180)).h(px(140)).border(1)
                       .border_color(palette_color("neutral", 300)).rounded(px(6)))
            .child(virtual_list(window, "events", 100000, 24,
                                [](size_t begin, size_t end) {
                                    std::vector<Element> out;
                                    // i is the row's number in the whole list, not its place in
                                    // the view, so its id, text and stripe stay with the row while
                                    // the list scrolls.
                                    for (size_t i = begin; i < end; ++i) {
                                        // The height has to equal the 24 given to virtual_list
                                        // above, or the rows would not sit where the scroll offset
                                        // puts them.
                                        out.push_back(div().id("event", i).h(px(24)).px(px(8)).flex().items_center().text_xs()
                                                          .when(i % 2 == 0, [](Element& e) { e.bg(palette_color("blue", 50)); })
                                                          .child("Event " + std::to_string(i)));
                                    }
                                    return out;
                                })
                       .w(px(180)).h(px(140)).border(1).border_color(palette_color("neutral", 300)).rounded(px(6)));

        // The id is needed because the page carries a key listener, and the keyboard test fails
        // for a listener on an element without one. Escape is handled here, for all popovers of
        // the set together.
        Element page = div().id("gallery").size_full().bg(white()).text_color(palette_color("neutral", 900)).p(px(20))
            .flex_row().gap(px(32)).on_key_down(popovers.escape_listener())
            .child(div().flex_col().gap(px(20))
                       .child(section("Buttons", std::move(buttons)))
                       .child(section("Lists", std::move(lists)))
                       .child(section("File names", names()))
                       .child(section("Icons", icons()))
                       .child(section("Tooltip", div().flex_row().child(tooltip_box("Offline mode: go online and search again")))))
            .child(div().flex_col().gap(px(20))
                       .child(section("Text inputs", std::move(inputs)))
                       .child(section("Text view", std::move(text)))
                       .child(section("Slider, dropdown and popover", std::move(controls))));
        // The root wraps the finished page, so the dialog and the notifications lie over it and
        // take no part in its flex layout.
        Root root(std::move(page));
        if (modal) {
            // The last argument runs when the dialog is dismissed, for example by a press on the
            // backdrop. It clears the flag, and the next render then leaves the dialog out.
            root.modal("confirm",
                       div().flex_col().gap(px(12)).w(px(320))
                           .child(div().font_semibold().child("Delete this cut?"))
                           .child(div().text_sm().text_color(palette_color("neutral", 500)).child("The exported file stays on disk."))
                           .child(div().flex_row().justify_end().gap(px(8))
                                      .child(Button("confirm-cancel").label("Cancel").outline())
                                      .child(Button("confirm-delete").label("Delete").custom(red))),
                       [this](EventContext&) { modal = false; });
        }
        // The root is given up here, so a modal has to be added before this line.
        return std::move(root).notifications(notifications).render(window);
    }
};

}  // namespace orvane::widgets::gallery
