// Runs under xvfb-run: every widget in one real window, captured to PNG files
// ("widget-gallery.png", then "widget-gallery-modal.png" with a modal and a notification)
// in $ORVANE_GALLERY_DIR or the working folder.
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/desktop_assets.hpp"
#include "widgets/list.hpp"
#include "widgets/popover.hpp"
#include "widgets/root.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"
#include "widgets/text_view.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <memory>
#include <string>
#include <vector>

extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride_in_bytes);

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

Element section(std::string title, Element body) {
    return div().flex_col().gap(px(8)).child(
        div().text_xs().font_semibold().text_color(palette_color("neutral", 500)).child(std::move(title))).child(std::move(body));
}

// Every embedded icon at 24 px, then the four VTX logos 20 px high.
Element icons() {
    Element small = div().flex_row().gap(px(10)).items_center();
    for (const char* name : {"x.svg", "circle-x.svg", "trash.svg", "cloud.svg", "undo-thin.svg", "redo-thin.svg",
                             "ai-spark-thin.svg", "page-first.svg", "page-previous.svg", "page-next.svg", "page-last.svg"}) {
        small.child(icon_image(name, 24));
    }
    Element logos = div().flex_row().gap(px(12)).items_center();
    const std::pair<const char*, float> sizes[] = {
        {"vtx/analog.svg", 178.0f / 28}, {"vtx/dji.svg", 165.0f / 96}, {"vtx/hdzero.svg", 112.0f / 28},
        {"vtx/walksnail.svg", 178.0f / 28}};
    for (const auto& [name, ratio] : sizes) {
        logos.child(img(std::string("icons/") + name).id(name).w(px(20 * ratio)).h(px(20)));
    }
    return div().flex_col().gap(px(10)).child(std::move(small)).child(std::move(logos));
}

struct Gallery {
    PopoverSet popovers;
    Notifications notifications;
    std::unique_ptr<TextInputState> search, key, empty, notes;
    float volume = 0.4f;
    size_t bucket = 1;
    bool modal = false;
    int page_clicks = 0;

    explicit Gallery(App& app) {
        search = std::make_unique<TextInputState>(app.focus_handle(), "freestyle session");
        search->anchor = 0;
        search->caret = 9;  // "freestyle" selected
        key = std::make_unique<TextInputState>(app.focus_handle(), "sk-live-secret");
        empty = std::make_unique<TextInputState>(app.focus_handle());
        notes = std::make_unique<TextInputState>(app.focus_handle(), "Windy at the field.\nProps chipped on the gate.");
        popovers.open("bucket-list");
        popovers.open("info");
    }

    Element render(Window& window, App& app) {
        const ButtonColors blue{white(), palette_color("blue", 600), palette_color("blue", 500), palette_color("blue", 50),
                                palette_color("blue", 100), false};
        const ButtonColors red{white(), palette_color("red", 600), palette_color("red", 500), palette_color("red", 50),
                               palette_color("red", 100), false};
        auto count = [this](const ClickEvent&, EventContext&) { ++page_clicks; };

        Element buttons = div().flex_col().gap(px(8))
            .child(div().flex_row().gap(px(8))
                       .child(Button("b-default").label("Default").on_click(count))
                       .child(Button("b-primary").label("Primary").primary())
                       .child(Button("b-outline").label("Outline").outline()))
            .child(div().flex_row().gap(px(8))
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

        Element inputs = div().flex_col().gap(px(8)).w(px(320))
            .child(text_input(window, "in-search", *search, {"Search videos", false, false, {}, {}, {}}))
            .child(text_input(window, "in-key", *key, {"API key", false, true, {}, {}, {}}))
            .child(text_input(window, "in-empty", *empty, {"Drone name", false, false, {}, {}, {}}))
            .child(text_input(window, "in-notes", *notes, {"Custom context", true, false, {}, {}, {}}));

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

        std::vector<Element> rows;
        for (int i = 0; i < 12; ++i) {
            rows.push_back(div().id("scroll-row", static_cast<uint64_t>(i)).h(px(26)).px(px(8)).flex().items_center()
                               .border_b(1).border_color(palette_color("neutral", 200)).text_sm()
                               .child("Flight " + std::to_string(i + 1)));
        }
        Element lists = div().flex_row().gap(px(12))
            .child(scroll_list(window, "flights", std::move(rows)).w(px(180)).h(px(140)).border(1)
                       .border_color(palette_color("neutral", 300)).rounded(px(6)))
            .child(virtual_list(window, "events", 100000, 24,
                                [](size_t begin, size_t end) {
                                    std::vector<Element> out;
                                    for (size_t i = begin; i < end; ++i) {
                                        out.push_back(div().id("event", i).h(px(24)).px(px(8)).flex().items_center().text_xs()
                                                          .when(i % 2 == 0, [](Element& e) { e.bg(palette_color("blue", 50)); })
                                                          .child("Event " + std::to_string(i)));
                                    }
                                    return out;
                                })
                       .w(px(180)).h(px(140)).border(1).border_color(palette_color("neutral", 300)).rounded(px(6)));

        Element page = div().id("gallery").size_full().bg(white()).text_color(palette_color("neutral", 900)).p(px(20))
            .flex_row().gap(px(32)).on_key_down(popovers.escape_listener())
            .child(div().flex_col().gap(px(20))
                       .child(section("Buttons", std::move(buttons)))
                       .child(section("Lists", std::move(lists)))
                       .child(section("Icons", icons()))
                       .child(section("Tooltip", div().flex_row().child(tooltip_box("Offline mode: go online and search again")))))
            .child(div().flex_col().gap(px(20))
                       .child(section("Text inputs", std::move(inputs)))
                       .child(section("Text view", std::move(text)))
                       .child(section("Slider, dropdown and popover", std::move(controls))));
        Root root(std::move(page));
        if (modal) {
            root.modal("confirm",
                       div().flex_col().gap(px(12)).w(px(320))
                           .child(div().font_semibold().child("Delete this cut?"))
                           .child(div().text_sm().text_color(palette_color("neutral", 500)).child("The exported file stays on disk."))
                           .child(div().flex_row().justify_end().gap(px(8))
                                      .child(Button("confirm-cancel").label("Cancel").outline())
                                      .child(Button("confirm-delete").label("Delete").custom(red))),
                       [this](EventContext&) { modal = false; });
        }
        return std::move(root).notifications(notifications).render(window);
    }
};

struct Pixel {
    int r, g, b;
};

Pixel pixel_at(const std::vector<uint8_t>& pixels, int width, Point p) {
    const size_t i = (static_cast<size_t>(p.y) * static_cast<size_t>(width) + static_cast<size_t>(p.x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

void save_png(const std::vector<uint8_t>& pixels, int width, int height, const std::string& name) {
    const char* dir = std::getenv("ORVANE_GALLERY_DIR");
    const std::filesystem::path path = std::filesystem::path(dir ? dir : ".") / name;
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0) << path;
    std::printf("screenshot: %s\n", std::filesystem::absolute(path).c_str());
}

TEST(WidgetGallery, DrawsEveryWidgetAndAModalOverThePage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    app.set_asset_source(std::make_unique<DesktopAssets>());
    Gallery gallery(app);
    WindowOptions options;
    options.title = "Widget gallery";
    options.size = {1000, 700};
    Window& window = app.open_window(options, [&](Window& w, App& a) { return gallery.render(w, a); });
    (*platform)->run_once(std::chrono::milliseconds(0));
    window.focus(gallery.search->focus);
    (*platform)->run_once(std::chrono::milliseconds(0));

    int width = 0, height = 0;
    auto pixels = (*platform)->capture(window, width, height);
    ASSERT_EQ(width, 1000);
    ASSERT_EQ(height, 700);
    save_png(pixels, width, height, "widget-gallery.png");

    const auto centre = [&](const char* id) {
        const Element* e = window.find(id);
        EXPECT_NE(e, nullptr) << id;
        return e ? e->layout().bounds.center() : Point{};
    };
    const Pixel primary = pixel_at(pixels, width, {window.find("b-primary")->layout().bounds.x + 4, centre("b-primary").y});
    EXPECT_NEAR(primary.r, 0x25, 3);
    EXPECT_NEAR(primary.b, 0xeb, 3);
    const Bounds icon = window.find("b-icon-x")->layout().bounds;
    int dark = 0;
    for (float y = icon.y + 4; y < icon.bottom() - 4; ++y) {
        for (float x = icon.x + 4; x < icon.right() - 4; ++x) dark += pixel_at(pixels, width, {x, y}).r < 0x90 ? 1 : 0;
    }
    EXPECT_GT(dark, 10) << "the SVG cross is drawn inside the icon button";
    EXPECT_NE(window.find("bucket-list"), nullptr);
    EXPECT_NE(window.find("info"), nullptr);
    EXPECT_EQ(window.find(element_id("event", 200)), nullptr) << "the virtual list builds only rows in view";

    // A modal over the page, with a notification above it; a click on the page goes nowhere.
    gallery.popovers.close_all();
    gallery.modal = true;
    gallery.notifications.push(app, {0, "Cut exported", "freestyle-07-cut.mp4 in Videos", NotificationKind::Success},
                               Clock::duration::zero());
    window.refresh();
    (*platform)->run_once(std::chrono::milliseconds(0));
    const Point page_button = centre("b-default");
    window.dispatch_mouse_move(page_button);
    window.dispatch_mouse_down(MouseButton::Left, page_button);
    window.dispatch_mouse_up(MouseButton::Left, page_button);
    EXPECT_EQ(gallery.page_clicks, 0);
    EXPECT_FALSE(gallery.modal) << "the click fell on the backdrop, which dismisses";
    gallery.modal = true;
    window.dispatch_mouse_move({0, 0});
    window.refresh();
    (*platform)->run_once(std::chrono::milliseconds(0));
    pixels = (*platform)->capture(window, width, height);
    save_png(pixels, width, height, "widget-gallery-modal.png");
    const Pixel dimmed = pixel_at(pixels, width, {5, 690});
    EXPECT_LT(dimmed.r, 0xd0) << "the backdrop dims the page";
    const Pixel panel = pixel_at(pixels, width, {centre("confirm").x, window.find("confirm")->layout().bounds.y + 6});
    EXPECT_EQ(panel.r, 0xff);
}

}  // namespace
}  // namespace orvane::widgets
