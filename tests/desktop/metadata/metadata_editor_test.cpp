// The metadata value editor in the headless window: the rows it lists for a query (labels by
// target, case duplicates folded, the built-in VTX keys), the new-value button, the list's
// height, what a row saves and the rows disabled while a write runs.
#include "desktop/metadata/metadata_editor.hpp"

#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_write.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/ui_kit.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using List = std::vector<std::string>;

class MetadataEditor : public ::testing::Test {
protected:
    void SetUp() override {
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.database_url = (dir.path() / "library.db").string();
            h.selected_video_id = "vid-edit";
            h.selected_run_id = "run-3";
            h.filter_options = core::service::FilterOptions{};
            h.inputs.metadata_value.state = widgets::TextInputState(t.app().focus_handle());
            return h;
        });
        t.open_window([this](Window& window, App& app) {
            Element popover;
            home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                popover = render_video_metadata_popover(h, window, cx, args);
            });
            return div().size_full().p(px(8)).child(div().w(px(230)).child(std::move(popover)));
        });
    }
    void TearDown() override {
        finish_write();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }
    //! Opens the editor of `target` with `query` typed and `stored` as the library's values.
    void edit(MetadataTarget target, const List& stored, std::string query) {
        args.key = metadata_popover_id(target);
        args.target = target;
        args.label = "Select";
        args.begin_on_press = true;
        args.full_width_trigger = true;
        args.editable = true;
        with([&](DesktopHome& h) {
            h.filter_options->drone_names = stored;
            h.filter_options->vtx_types = stored;
            h.filter_options->event_types = stored;
            h.metadata.metadata_edit_target = target;
            h.open_popovers.close_all();
            h.open_popovers.open(args.key);
            h.inputs.metadata_value.state.text = std::move(query);
        });
    }
    template <class F>
    void with(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        t.draw();
    }
    const DesktopHome& view() { return home.read(t.app()); }
    void finish_write() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (view().metadata.metadata_write_running && view().metadata.metadata_write_receiver &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                drain_metadata_results(h, t.window(), cx);
            });
        }
    }
    [[nodiscard]] std::string log() const {
        return fs::exists(dir.path() / "desktop.log") ? testing::read_text(dir.path() / "desktop.log") : "";
    }
    List rows() {
        List out;
        for (std::size_t i = 0; t.find(element_id("video-metadata-option", i)) != nullptr; ++i) {
            out.push_back(t.text_of(element_id("video-metadata-option", i)));
        }
        return out;
    }
    [[nodiscard]] std::string save_id() const {
        return element_id("video-metadata-custom-save", hash_element_id(args.key));
    }
    std::string editor_text() { return t.text_of(element_id("video-metadata-editor", hash_element_id(args.key))); }

    TempDir dir = testing::make_test_dir("orvane-metadata-editor-");
    std::optional<fs::path> previous_log;
    TestAppContext t{Size{600, 600}};
    Entity<DesktopHome> home;
    MetadataPopoverArgs args;
};

TEST_F(MetadataEditor, ListsLabelsForTheQueryAndOffersANewValueOnlyWhenNoneEqualsIt) {
    const MetadataTarget vtx{MetadataTarget::VtxType{}};
    const MetadataTarget drone{MetadataTarget::DroneName{}};
    const MetadataTarget event{MetadataTarget::TimelineEvent{1, "roll", std::nullopt}};
    struct Case {
        std::string name;
        MetadataTarget target;
        List stored;
        std::string query;
        List want_rows;
        std::string want_button;  // empty: none
    };
    const List five = {"Action Camera", "Analog", "DJI", "Walksnail", "HDZero"};
    const Case cases[] = {
        {"the built-in VTX keys", vtx, {}, "", five, ""},
        {"a stored DJI key adds no row", vtx, {"digital_dji"}, "", five, ""},
        {"hd by label and key", vtx, {}, "hd", {"HDZero"}, "Save \"hd\""},
        {"a trimmed query that is no key", vtx, {}, "DJI ", {"DJI"}, "Save \"DJI\""},
        {"an equal value in other case", drone, {"flip"}, "Flip", {"flip"}, ""},
        {"case duplicates fold", drone, {"Flip", "flip", "FLIP"}, "", {"Flip"}, ""},
        {"nothing matches", drone, {"Nazgul"}, "apex", {}, "Save \"apex\""},
        {"nothing stored, nothing typed", drone, {}, "  ", {}, ""},
        {"event labels", event, {"power_loop", "split_s"}, "power l", {"Power Loop"}, "Save \"power l\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit(c.target, c.stored, c.query);
        EXPECT_EQ(rows(), c.want_rows);
        EXPECT_EQ(t.find(save_id()) != nullptr, !c.want_button.empty());
        if (!c.want_button.empty()) {
            EXPECT_EQ(t.text_of(save_id()), c.want_button);
        }
        EXPECT_EQ(editor_text().find("No matching saved values yet.") != std::string::npos, c.want_rows.empty());
    }
}

TEST_F(MetadataEditor, TheListIsAsHighAsItsRowsUpTo188Px) {
    const MetadataTarget drone{MetadataTarget::DroneName{}};
    const auto height_for = [&](std::size_t count) {
        List names;
        for (std::size_t i = 0; i < count; ++i) names.push_back("quad " + std::to_string(i));
        edit(drone, names, "");
        return t.bounds_of(element_id("video-metadata-options-scroll", count)).height;
    };
    EXPECT_FLOAT_EQ(height_for(1), 34);
    EXPECT_FLOAT_EQ(height_for(2), 68);
    EXPECT_FLOAT_EQ(height_for(10), 188);
    EXPECT_LE(t.bounds_of(element_id("video-metadata-editor", hash_element_id(args.key))).height, 320);
}

TEST_F(MetadataEditor, ARowSavesItsStoredKeyAndNothingIsPressableWhileAWriteRuns) {
    edit({MetadataTarget::VtxType{}}, {}, "hd");
    with([](DesktopHome& h) { h.metadata.metadata_write_running = true; });
    t.click(element_id("video-metadata-option", 0));
    t.click(save_id());
    EXPECT_EQ(view().metadata.status_text, std::nullopt) << "disabled while a write runs";

    with([](DesktopHome& h) { h.metadata.metadata_write_running = false; });
    t.click(element_id("video-metadata-option", 0));
    EXPECT_EQ(view().metadata.status_text, "Saving VTX type...");
    EXPECT_NE(editor_text().find("Saving VTX type..."), std::string::npos) << "the status shows in the editor";
    finish_write();
    EXPECT_NE(log().find("request=set-vtx video_id=vid-edit run_id=run-3 value='digitil_hdzero'"), std::string::npos)
        << log();

    edit({MetadataTarget::DroneName{}}, {"Nazgul"}, " Apex  ");
    t.click(save_id());
    EXPECT_EQ(view().metadata.status_text, "Saving drone name...");
    finish_write();
    EXPECT_NE(log().find("request=set-drone video_id=vid-edit run_id=run-3 value='Apex'"), std::string::npos);
}

TEST_F(MetadataEditor, AnAddEventTargetShowsItsFrameAndAddsANewType) {
    edit({MetadataTarget::AddEvent{125'400}}, {"roll"}, "gap");
    EXPECT_NE(editor_text().find("Current frame: 02:05"), std::string::npos);
    EXPECT_EQ(t.text_of(save_id()), "Add \"gap\"");
}

}  // namespace
}  // namespace orvane::desktop
