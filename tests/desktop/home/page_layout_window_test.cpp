// Runs under xvfb-run: every page of the real main window on a fixture library, at the default
// size and at the smallest size the window allows. On each page no two controls a pilot can
// click or focus overlap, and each page is saved as "page-{name}-{width}x{height}.png"; a
// library row with Thai, Arabic and emoji names is saved as "library-row-scripts.png".
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

struct Control {
    const ui::Element* element;
    ui::Bounds box;  // the part of it that shows
    size_t enter = 0, exit = 0;  // pre-order span: a control inside another lies within its span
};

bool interactive(const ui::Element& e) {
    const ui::Listeners* l = e.listeners_if_any();
    if (l == nullptr) return false;
    bool presses = false;
    for (const auto& m : l->mouse_down) presses = presses || !m.outside;
    return l->click || l->tab_stop || l->focus.valid() || l->drag || presses;
}

void collect(const ui::Element& e, size_t& counter, std::vector<Control>& out) {
    const ui::LayoutResult& lr = e.layout();
    if (!lr.displayed || !e.style().visible || e.style().opacity <= 0.001f || e.is_deferred()) return;
    const size_t enter = counter++;
    const size_t at = out.size();
    const ui::Bounds shown = lr.clip.intersect(lr.bounds);
    const bool keep = interactive(e) && shown.width >= 1 && shown.height >= 1;
    if (keep) out.push_back({&e, shown, enter, 0});
    for (const auto& c : e.children()) collect(c, counter, out);
    if (keep) out[at].exit = counter;
}

std::string name_of(const ui::Element& e) {
    return e.element_id().empty() ? std::string("(no id)") : e.element_id();
}

//! Pairs of controls, neither inside the other, whose shown boxes overlap by more than a pixel.
std::vector<std::string> overlapping_controls(const ui::Element& root) {
    std::vector<Control> controls;
    size_t counter = 0;
    collect(root, counter, controls);
    std::vector<std::string> out;
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const Control& a = controls[i];
            const Control& b = controls[j];
            if (b.enter >= a.enter && b.enter < a.exit) continue;  // b inside a
            const ui::Bounds both = a.box.intersect(b.box);
            if (both.width <= 1 || both.height <= 1) continue;
            out.push_back(name_of(*a.element) + " and " + name_of(*b.element));
        }
    }
    return out;
}

struct PageWindow : testing_support::LibraryWindow {
    PageWindow() : LibraryWindow("orvane-page-layout-window-") {}
    void settle(int turns = 8) {
        for (int i = 0; i < turns; ++i) glfw->run_once(10ms);
    }
    void resize(ui::Size size) {
        glfw->resize_window(*main.window, size);
        for (int i = 0; i < 50 && main.window->size() != size; ++i) settle(1);
        settle();
    }
};

struct Page {
    const char* name;
    HomeTab tab;
};

constexpr Page kPages[] = {
    {"library", HomeTab::Videos},       {"timeline", HomeTab::Chart},   {"map", HomeTab::Map},
    {"maneuvers", HomeTab::Achievements}, {"cuts", HomeTab::Cuts},      {"tools", HomeTab::Analysis},
    {"settings", HomeTab::Settings},    {"help", HomeTab::Help},
};

TEST(PageLayoutWindow, NoControlsOverlapOnAnyPageAtTheDefaultAndTheSmallestSize) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open(*library));
    for (int i = 0; i < 200 && w.home().refresh_in_progress; ++i) w.settle(6);
    ASSERT_FALSE(w.home().refresh_in_progress);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        if (!h.library_rows.empty()) h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
    });
    const ui::Size menu_bar{0, 24};
    for (const ui::Size size : {ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        ASSERT_EQ(w.main.window->size(), size);
        for (const Page& page : kPages) {
            SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(static_cast<int>(size.width)) + "x" +
                         std::to_string(static_cast<int>(size.height)));
            w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(page.tab); });
            w.settle(20);
            const ui::Element& root = w.main.window->last_tree();
            for (const std::string& pair : overlapping_controls(root)) ADD_FAILURE() << "overlap: " << pair;
            // The whole tab bar shows: the last tab ends inside the window.
            const ui::Element* help = w.find(ui::element_id(kHomeTabButtonId, static_cast<uint64_t>(HomeTab::Help)));
            ASSERT_NE(help, nullptr);
            EXPECT_LE(help->layout().clip.intersect(help->layout().bounds).right(), size.width - 12 + 0.5f);
            EXPECT_GT(help->layout().clip.intersect(help->layout().bounds).width, 30);
            (void)menu_bar;
            w.save("page-" + std::string(page.name) + "-" + std::to_string(static_cast<int>(size.width)) + "x" +
                   std::to_string(static_cast<int>(size.height)) + ".png");
        }
    }
}

TEST(PageLayoutWindow, ALibraryRowWithThaiArabicAndEmojiNames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open(*library));
    for (int i = 0; i < 200 && w.home().refresh_in_progress; ++i) w.settle(6);
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_GE(rows->size(), 3u);
    const std::string names[] = {
        "\u0e1a\u0e34\u0e19\u0e42\u0e14\u0e23\u0e19\u0e02\u0e49\u0e32\u0e21\u0e20\u0e39\u0e40\u0e02\u0e32\u0e43\u0e19"
        "\u0e15\u0e2d\u0e19\u0e40\u0e22\u0e47\u0e19.mp4",
        "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621 \u0641\u064a \u0627\u0644\u0645\u0633\u0627\u0621.mp4",
        "Bee \u2708 \U0001F600 \U0001F681\U0001F525 ridge line.mp4",
    };
    // What the rows show of a video: its summary, in the script the model answered in.
    const std::string summaries[] = {
        "โดรนบินผ่านสันเขาแ"
        "ล้ววนรอบต้นไม้ใหญ่"
        "สองครั้งก่อนลงจอด",
        "طائرة تحلق فوق الكثبان "
        "الرملية ثم تنعطف نحو "
        "الوادي",
        "Power loop 🚁🔥 over the ridge, then a split S 😀 and a landing ✈",
    };
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows, h.videos_sort_mode);
        for (size_t i = 0; i < std::size(names); ++i) {
            h.library_rows[i].input_file_name = names[i];
            h.library_rows[i].video_summary = summaries[i];
        }
        h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
        h.set_home_tab(HomeTab::Videos);
    });
    w.settle(20);
    for (size_t i = 0; i < std::size(names); ++i) {
        const ui::Element* row = w.find(ui::element_id("videos-table-row", i));
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->collect_text().find(summaries[i].substr(0, 9)), std::string::npos) << i;
    }
    EXPECT_TRUE(overlapping_controls(w.main.window->last_tree()).empty());
    w.save("library-row-scripts.png");
}

}  // namespace
}  // namespace orvane::desktop
