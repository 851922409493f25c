// The location workers on a generated fixture library (real SQLite) with a place search double,
// and their drain into the location editor's state in the headless context.
#include "desktop/map/map_actions.hpp"

#include "core/service/locations.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using ui::Context;
using ui::Entity;
using ui::TestAppContext;

// Runs the workers against a real database, with a home that has no main window around it. Nothing
// drains the results by itself: a test starts a worker, then calls `drain_until_idle`, and only
// there do results reach the editor. `stored` reads the database and `view` the state, so the two
// can be checked apart.
class LocationWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        auto generated = testing::generate_fixture_library(
            dir.path() / "orvane", {.videos = 10, .media_videos = 0, .thumbnails = false});
        ASSERT_TRUE(generated) << generated.error();
        library = std::move(*generated);
        // The window shows an empty element and does not draw the home. It is there for the
        // question whether the home wants to be polled on the next frame.
        window = &t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            // The home is pointed at the fixture database before its stores are created.
            h.database = library.location();
            h.database_url = library.database_path().string();
            h.create_and_observe_stores(cx);
            // The query "nowhere" gives an error. Any other gives two hits named after it, so a
            // test can tell which query a result belongs to.
            h.location_editor.place_search = [](const std::string& query) -> PlaceSearchOutcome {
                if (query == "nowhere") return fail("Location search failed: HTTP status 503");
                return std::vector<PlaceSearchResult>{{query + " Lake", 47.1, 8.2}, {query + " Hill", 47.2, 8.3}};
            };
            return h;
        });
    }

    // Passes on what `fn` returns. State is changed here on the test's own thread, the same one
    // that drains the workers.
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& view() { return home.read(t.app()); }
    [[nodiscard]] const testing::FixtureVideo& video(std::size_t i) const { return library.videos.at(i); }
    [[nodiscard]] const std::string& run_of(std::size_t i) const { return video(i).latest_run().run_id; }

    //! Shows video `i` in the editor: its details loaded, with a pin the user moved.
    void show(std::size_t i) {
        auto details = core::service::fetch_video_details(library.location(), video(i).video_id, run_of(i), 0);
        ASSERT_TRUE(details && *details);
        with([&](DesktopHome& h, auto&) {
            h.selected_video_id = video(i).video_id;
            h.selected_run_id = run_of(i);
            h.selected_video_details = **details;
            // The draft is a place that no test saves, so a kept draft and one replaced by a saved
            // location cannot be confused.
            h.location_editor.location_pin = LocationPin{"Draft", 10.5, 20.5};
            h.location_editor.location_map_center = {10.5, 20.5};
            h.location_editor.location_draft_dirty = true;
        });
    }
    //! Drains every frame until no location worker runs.
    void drain_until_idle() {
        // The deadline keeps a worker that never reports from hanging the run; the assertion after
        // the loop then fails instead.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((view().location_editor.place_search_running || view().location_editor.location_save_running) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            with([&](DesktopHome& h, Context<DesktopHome>& cx) { drain_location_results(h, cx); });
        }
        ASSERT_FALSE(view().location_editor.place_search_running || view().location_editor.location_save_running)
            << "the workers ended";
        // Once a worker has ended, its receiver has to be gone as well as its busy flag.
        EXPECT_FALSE(view().location_editor.place_search_task);
        EXPECT_FALSE(view().location_editor.location_task);
    }
    [[nodiscard]] std::optional<core::service::locations::VideoLocation> stored(std::size_t i) {
        // A connection of its own reads what was really written, independent of the editor's
        // state. A missing row and a failed read both return nothing, but a failed read also fails
        // the test.
        auto session = core::service::open_connection(library.location());
        EXPECT_TRUE(session) << session.error();
        if (!session) return std::nullopt;
        auto loaded = core::service::locations::load_video_location(*session->connection, video(i).video_id, run_of(i));
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : std::nullopt;
    }
    void seed_store_cache() {
        with([](DesktopHome& h, Context<DesktopHome>& cx) {
            h.selected_video_store.update(cx.app(), [](SelectedVideoDataStore& s, auto&) {
                // The made-up entry gives the cache something to lose; an empty cache after a save
                // would otherwise prove nothing.
                s.cache[{"vid-cached", std::nullopt, 0}] = SelectedVideoData{};
            });
        });
    }
    // A finished save or clear has two effects: the cached details of videos are dropped, and a
    // refresh of the shared kind is requested.
    void expect_reload_asked() {
        EXPECT_TRUE(view().selected_video_store.read(t.app()).cache.empty()) << "the selected video is reloaded";
        ASSERT_TRUE(view().active_refresh_request);
        EXPECT_EQ(view().active_refresh_request->kind, DesktopRefreshKind::Shared);
    }

    // The folder is declared first and so destroyed last, after the home and the context that use
    // the database in it.
    orvane::TempDir dir = testing::make_test_dir("orvane-locations-");
    testing::FixtureLibrary library;
    TestAppContext t{ui::Size{800, 600}, ui::BackgroundJobs::Manual};
    ui::Window* window = nullptr;
    Entity<DesktopHome> home;
};

TEST_F(LocationWorkers, ASaveOfTheShownRunStoresItAndTheDraftBecomesTheSavedLocation) {
    show(0);
    seed_store_cache();
    with([&](DesktopHome& h, auto&) {
        // An error from earlier is planted to show that a successful save removes it.
        h.location_editor.location_error = "old error";
        start_save_location_worker(h, video(0).video_id, run_of(0), std::string("Home Field"), 46.5, 7.25);
        // The flag is set by the start call itself, before any result is drained, so a second
        // action can already see that a save is running.
        EXPECT_TRUE(h.location_editor.location_save_running);
        EXPECT_TRUE(h.wants_next_frame_poll(*window)) << "the window polls while the save runs";
    });
    drain_until_idle();

    // The row is checked first, then the editor: the write is the worker's doing, the state comes
    // from the drain.
    const auto row = stored(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->latitude, 46.5);
    EXPECT_EQ(row->longitude, 7.25);
    EXPECT_EQ(row->place_label, "Home Field");
    const DesktopHome& h = view();
    EXPECT_EQ(h.location_editor.location_pin, (LocationPin{"Home Field", 46.5, 7.25}));
    EXPECT_EQ(h.location_editor.location_map_center, (MapCoordinate{46.5, 7.25}));
    EXPECT_FALSE(h.location_editor.location_draft_dirty);
    // The loaded details are updated in place and do not wait for the reload that was also
    // requested.
    ASSERT_TRUE(h.selected_video_details && h.selected_video_details->location);
    const auto& shown = *h.selected_video_details->location;
    EXPECT_EQ(shown.latitude, 46.5);
    EXPECT_EQ(shown.longitude, 7.25);
    EXPECT_EQ(shown.place_label, "Home Field");
    // A saved location is the video's own, which lets the draft compare as equal to it and stop
    // being dirty.
    EXPECT_EQ(shown.source, core::service::locations::VideoLocationSource::Explicit);
    EXPECT_EQ(h.location_editor.location_status, "Location saved");
    EXPECT_EQ(h.location_editor.location_error, std::nullopt);
    expect_reload_asked();
}

TEST_F(LocationWorkers, ASaveOrClearOfARunTheEditorNoLongerShowsLeavesTheDraftButStillReloads) {
    // The editor shows video 1 while the save below is for video 0, as when the user moves on
    // before the worker ends.
    show(1);
    // A copy of all the details, so a change to any part of them by the other video's result would
    // be noticed.
    const auto before = view().selected_video_details;
    with([&](DesktopHome& h, auto&) {
        start_save_location_worker(h, video(0).video_id, run_of(0), std::nullopt, 1.0, 2.0);
    });
    drain_until_idle();
    ASSERT_TRUE(stored(0));
    EXPECT_EQ(view().location_editor.location_pin, (LocationPin{"Draft", 10.5, 20.5})) << "B's unsaved pin is kept";
    EXPECT_EQ(view().location_editor.location_map_center, (MapCoordinate{10.5, 20.5}));
    EXPECT_TRUE(view().location_editor.location_draft_dirty);
    EXPECT_EQ(view().selected_video_details, before);
    EXPECT_EQ(view().location_editor.location_status, "Location saved");
    expect_reload_asked();

    with([&](DesktopHome& h, auto&) {
        // Status and refresh request left by the save are removed, so the checks after the clear
        // cannot pass on old values.
        h.location_editor.location_status.reset();
        h.active_refresh_request.reset();
        h.refresh_receiver.reset();
        start_clear_location_worker(h, video(0).video_id, run_of(0));
    });
    drain_until_idle();
    EXPECT_FALSE(stored(0)) << "the row is gone";
    EXPECT_EQ(view().location_editor.location_pin, (LocationPin{"Draft", 10.5, 20.5}));
    EXPECT_TRUE(view().location_editor.location_draft_dirty);
    EXPECT_EQ(view().selected_video_details, before);
    EXPECT_EQ(view().location_editor.location_status, "Location cleared");
    expect_reload_asked();
}

TEST_F(LocationWorkers, AClearOfTheShownRunRemovesItsLocationAndPin) {
    show(0);
    with([&](DesktopHome& h, auto&) {
        // Something has to be stored first, or the clear would have nothing to remove and the
        // checks below would hold anyway.
        start_save_location_worker(h, video(0).video_id, run_of(0), std::nullopt, 3, 4);
    });
    drain_until_idle();
    ASSERT_TRUE(view().selected_video_details->location);
    with([&](DesktopHome& h, auto&) { start_clear_location_worker(h, video(0).video_id, run_of(0)); });
    drain_until_idle();
    EXPECT_FALSE(stored(0));
    EXPECT_FALSE(view().selected_video_details->location);
    EXPECT_EQ(view().location_editor.location_pin, std::nullopt);
    // With neither a pin nor a stored location, draft and video agree again.
    EXPECT_FALSE(view().location_editor.location_draft_dirty);
    EXPECT_EQ(view().location_editor.location_status, "Location cleared");
}

TEST_F(LocationWorkers, ASaveAgainstAnUnreachableDatabaseShowsItsErrorAndChangesNothing) {
    show(0);
    auto failed_save = make_channel<LocationWorkerEvent>();
    // The worker function is called directly on this thread, so its message is waiting when it
    // returns and `try_recv` needs no delay. SQLite does not create missing folders, so opening
    // the file fails.
    save_location_thread({{(dir.path() / "missing" / "folder" / "db.sqlite").string(), std::nullopt},
                          video(0).video_id, run_of(0), std::nullopt, 1.0, 2.0},
                         failed_save.sender);
    auto message = failed_save.receiver.try_recv();
    ASSERT_TRUE(message);
    const auto* failed = std::get_if<LocationWorkerEvent::SaveFailed>(&message->value);
    ASSERT_TRUE(failed);
    // The text is copied out because the message itself is moved into another channel below.
    const std::string error = failed->error;
    EXPECT_NE(error.find("unable to open database file"), std::string::npos) << error;

    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.location_editor.location_save_running = true;
        // A second channel hands the caught message to the home just as a running worker would,
        // which tests the drain apart from the thread.
        auto channel = make_channel<LocationWorkerEvent>();
        ASSERT_TRUE(channel.sender.send(std::move(*message)));
        h.location_editor.location_task = std::move(channel.receiver);
        drain_location_results(h, cx);
        EXPECT_FALSE(h.location_editor.location_save_running);
        EXPECT_EQ(h.location_editor.location_error, error);
        EXPECT_EQ(h.location_editor.location_status, std::nullopt);
        // A failed save must not cost the user the draft: pin and dirty flag stay, so the save can
        // be tried again.
        EXPECT_EQ(h.location_editor.location_pin, (LocationPin{"Draft", 10.5, 20.5}));
        EXPECT_TRUE(h.location_editor.location_draft_dirty);
        EXPECT_FALSE(h.active_refresh_request) << "nothing reloads";
    });
}

TEST_F(LocationWorkers, SearchResultsCountOnlyForTheTextTheInputStillHolds) {
    struct Case {
        std::string input;  //!< what the search input holds when the result arrives
        std::string query;  //!< what the worker searched
        bool accepted;
        std::optional<std::string> error;
    };
    // The input is trimmed before the comparison, so "  Zurich " still accepts the result for
    // "Zurich", while "Bern" does not. An error for the current text counts as accepted too.
    const Case cases[] = {
        {"  Zurich ", "Zurich", true, std::nullopt},
        {"Bern", "Zurich", false, std::nullopt},
        {"nowhere", "nowhere", true, "Location search failed: HTTP status 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " / " + c.query);
        const std::vector<PlaceSearchResult> earlier{{"Earlier", 1, 1}};
        with([&](DesktopHome& h, auto&) {
            // Earlier hits and an old error are planted so that each outcome looks different:
            // dropped keeps both, failed empties the hits and replaces the error, successful
            // replaces the hits and clears the error.
            h.location_editor.place_search_results = earlier;
            h.location_editor.location_status.reset();
            h.location_editor.location_error = "old error";
            start_place_search_worker(h.location_editor, c.query);
            // The text is set after the start but before anything is drained, so it is what the
            // input holds when the result is handled.
            h.inputs.place_search.state.text = c.input;
            EXPECT_TRUE(h.location_editor.place_search_running);
        });
        drain_until_idle();
        const DesktopHome& h = view();
        // A dropped result still ends the search: `drain_until_idle` has already checked that the
        // busy flag and the receiver are gone.
        if (!c.accepted) {
            EXPECT_EQ(h.location_editor.place_search_results, earlier) << "a stale result is dropped";
            EXPECT_EQ(h.location_editor.location_error, "old error");
            EXPECT_EQ(h.location_editor.location_status, std::nullopt);
        } else if (c.error) {
            EXPECT_TRUE(h.location_editor.place_search_results.empty()) << "an error empties the hits";
            EXPECT_EQ(h.location_editor.location_error, c.error);
        } else {
            EXPECT_EQ(h.location_editor.place_search_results,
                      (std::vector<PlaceSearchResult>{{"Zurich Lake", 47.1, 8.2}, {"Zurich Hill", 47.2, 8.3}}));
            EXPECT_EQ(h.location_editor.location_error, std::nullopt);
            EXPECT_EQ(h.location_editor.location_status, "Location search complete");
        }
    }
}

TEST_F(LocationWorkers, ASearchStartedWhileASaveRunsDoesNotStrandTheSave) {
    show(0);
    with([&](DesktopHome& h, auto&) {
        // The save is started first and the search second. Each has its own receiver and flag; if
        // they shared one, the second start would drop the save's result and its flag would stay
        // set.
        start_save_location_worker(h, video(0).video_id, run_of(0), std::string("Field"), 5.0, 6.0);
        h.inputs.place_search.state.text = "Zurich";
        start_place_search_worker(h.location_editor, "Zurich");
        EXPECT_TRUE(h.location_editor.location_save_running);
        EXPECT_TRUE(h.location_editor.place_search_running);
    });
    drain_until_idle();
    EXPECT_EQ(view().location_editor.place_search_results.size(), 2u);
    // The save's result arrived in full: the draft became the saved place although a search was
    // drained alongside it.
    EXPECT_EQ(view().location_editor.location_pin, (LocationPin{"Field", 5.0, 6.0}));
    EXPECT_FALSE(view().location_editor.location_draft_dirty);
    ASSERT_TRUE(stored(0));
    expect_reload_asked();
}

TEST_F(LocationWorkers, AWorkerGoneWithoutItsMessageEndsItsBusyFlag) {
    auto search = make_channel<LocationWorkerEvent>();
    auto save = make_channel<LocationWorkerEvent>();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.location_editor.place_search_running = h.location_editor.location_save_running = true;
        // The senders stay with the test, so both channels are open but empty, as they are while a
        // worker is still busy. The first drain must leave them alone.
        h.location_editor.place_search_task = std::move(search.receiver);
        h.location_editor.location_task = std::move(save.receiver);
        drain_location_results(h, cx);
        EXPECT_TRUE(h.location_editor.place_search_running && h.location_editor.location_save_running)
            << "both still work";
        EXPECT_TRUE(h.location_editor.place_search_task && h.location_editor.location_task);
    });
    // Assigning an empty sender destroys the only one there was and closes the channel, as when a
    // worker ends without sending.
    search.sender = Sender<LocationWorkerEvent>();
    save.sender = Sender<LocationWorkerEvent>();
    with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        drain_location_results(h, cx);
        // Closed and empty is treated as finished: flags and receivers are cleared, so the editor
        // can start new work. No error is shown, since there is no message to take one from.
        EXPECT_FALSE(h.location_editor.place_search_running || h.location_editor.location_save_running);
        EXPECT_FALSE(h.location_editor.place_search_task || h.location_editor.location_task);
        EXPECT_EQ(h.location_editor.location_error, std::nullopt);
    });
}

}  // namespace
}  // namespace orvane::desktop
