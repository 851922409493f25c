// The desktop's per-frame helpers: both event de-duplications over 100,000 events, the
// element key of a 40-byte id, and the thumbnail lookup of a 50-row page whose stored
// thumbnails are gone (three status queries a row); one frame of the Video Library table
// page over 10,000 videos and the re-sort of a header click. The main view's filtered library
// over 10,000 rows, its idle drain and poll condition, and the chart bucket drill-down on a
// generated 10,000-video library. One frame of the selected video's side panel with its
// details and a timeline of 500 events.
#include "core/achievements.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/app.hpp"
#include "desktop/chart_helpers.hpp"
#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library_timeline/library_timeline.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "bench_check.hpp"
#include "bench_main_window.hpp"
#include "bench_settle.hpp"
#include "support/fixture_library.hpp"
#include "ui/test_context.hpp"
#include "util/allocator.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace orvane;

// Measures the desktop's helper functions and whole page frames on generated data. Free functions
// build the inputs of the plain helpers, while TablePageBench and PageBench set up a headless main
// window, change its DesktopHome through update and draw once, so a timed loop starts from a page
// that has already been laid out. Setup stays outside the timed loops. Many cases also check their
// own premise, such as an element being on screen or no frame being drawn while idle, and abort
// when it does not hold, so a wrong scene yields no timing.
constexpr size_t kEvents = 100000;
// The spellings are mixed on purpose of variety: capitals, inner spaces and padding next to plain
// keys. filtered_library indexes this list with a literal 12, so it must not become shorter than
// that.
const char* const kTricks[] = {"power_loop", "Split S", " dive ", "matty_flip", "ROLL", "juicy_flick", "orbit",
                               "gap", "rubik", "inverted_yaw_spin", "sbang", "trippy_spin"};

// Events lie 0.7 s apart and the 12 names repeat in turn, so the same name comes back after 12 *
// 0.7 = 8.4 s. That is inside the window of 10 the benchmark passes, which gives the
// de-duplication repeats to work on.
std::vector<core::service::VideoTimelineEvent> timeline_events() {
    std::vector<core::service::VideoTimelineEvent> events(kEvents);
    for (size_t i = 0; i < kEvents; ++i) {
        events[i].event_index = static_cast<std::int64_t>(i);
        events[i].event_key = kTricks[i % std::size(kTricks)];
        events[i].event_offset_seconds = static_cast<double>(i) * 0.7;
    }
    return events;
}

// Each video gets 200 consecutive rows, 500 videos in all, and the offsets start again at 0 with
// each one and end at 298.5 s. A name returns within a video after 12 * 1.5 = 18 s, which is wider
// than the window of 10 used below, so this input differs from the timeline one.
std::vector<core::achievements::AchievementEventRow> achievement_rows() {
    std::vector<core::achievements::AchievementEventRow> rows(kEvents);
    for (size_t i = 0; i < kEvents; ++i) {
        rows[i].event_key = kTricks[i % std::size(kTricks)];
        rows[i].video_id = "vid-" + std::to_string(i / 200);
        // Rows 0, 3, 6 and so on carry no run id, while rows 1 and 2 get "run-177260", so rows
        // with and without a run id are interleaved inside one video.
        rows[i].run_id = i % 3 == 0 ? "" : "run-17726" + std::to_string(i / 200);
        rows[i].event_offset_seconds = static_cast<double>(i % 200) * 1.5;
    }
    return rows;
}

void BM_DedupeTimelineEvents(benchmark::State& state) {
    // Built once before the loop and const, so each pass works on the same input and the cost of
    // generating it is not timed.
    const auto events = timeline_events();
    for (auto _ : state) benchmark::DoNotOptimize(desktop::dedupe_timeline_events_in_window(events, 10));
}
BENCHMARK(BM_DedupeTimelineEvents)->Unit(benchmark::kMillisecond);

void BM_DedupeAchievementEvents(benchmark::State& state) {
    const auto rows = achievement_rows();
    for (auto _ : state) benchmark::DoNotOptimize(desktop::dedupe_achievement_events_in_window(rows, 10));
}
BENCHMARK(BM_DedupeAchievementEvents)->Unit(benchmark::kMillisecond);

void BM_HashElementId(benchmark::State& state) {
    const std::string id = "videos-timeline-add-event-card-popover-1";  // 40 bytes
    for (auto _ : state) {
        // Handing the pointer to the optimizer barrier makes the characters count as visible from
        // outside, so the compiler cannot work out the hash of this fixed text once and reuse it
        // for each pass.
        benchmark::DoNotOptimize(id.data());
        benchmark::DoNotOptimize(desktop::hash_element_id(id));
    }
}
BENCHMARK(BM_HashElementId);

void BM_ThumbnailLookupOfAPage(benchmark::State& state) {
    // The cache directory variable is pointed into this fresh directory before the first lookup,
    // so thumbnails already in the user's own cache cannot change the result.
    auto dir = TempDir::create_in_temp("orvane-bench-");
    if (!dir) std::abort();
    ::setenv("XDG_CACHE_HOME", (dir->path() / "cache").c_str(), 1);
    // The stored URIs of the rows lie under /old-root and not under this root, so none of them
    // names a file below it.
    const auto root = dir->path() / "artifacts";
    std::vector<core::service::VideoRunRow> rows(50);
    for (size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        row.video_id = "vid-" + std::string(56, 'a') + std::to_string(i);
        row.run_id = "run-1772114589" + std::to_string(100 + i);
        row.input_path = "/media/flights/2026-02-26/freestyle-" + std::to_string(i) + ".mp4";
        // The keyframe at 12 s lies inside the 95 s duration, so the thumbnail request describes a
        // moment the video has.
        row.keyframe_timestamp = "0:12";
        row.video_duration_seconds = 95;
        row.thumbnail_uri = "/old-root/artifacts/" + row.video_id + "/" + row.run_id + ".thumbnail.jpg";
    }
    for (auto _ : state) {
        size_t pending = 0;
        for (const auto& row : rows) {
            const auto lookup = desktop::resolve_video_thumbnail_path(*row.thumbnail_uri,
                                                                      desktop::video_row_thumbnail_request(row), root);
            pending += lookup.is<desktop::ThumbnailLookup::Pending>() ? 1 : 0;
        }
        // All 50 lookups have to stay pending. A single thumbnail that was found would take a
        // different path, and the timing would no longer be that of a page of misses.
        if (pending != rows.size()) std::abort();
        benchmark::DoNotOptimize(pending);
    }
}
BENCHMARK(BM_ThumbnailLookupOfAPage)->Unit(benchmark::kMicrosecond);

// The Video Library table page -----------------------------------------------------------

//! The main window in the headless context over a library of `videos` rows, dated so that
//! every time window lists them, with thumbnails that still have to be made.
struct TablePageBench : bench::BenchMainWindow {
    // Writes the rows, keys and selection straight into the home inside one update and draws
    // afterwards, so a benchmark can look up elements as soon as the object exists. It needs at
    // least four videos, because the row at index 3 is selected; the callers pass 10,000, 200 and
    // 10.
    explicit TablePageBench(std::size_t videos) : BenchMainWindow("orvane-bench-table-", ui::Size{1152, 774}) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            h.settings.range = desktop::TimeRange::All;
            auto& rows = h.library_rows.edit();
            rows.resize(videos);
            for (std::size_t i = 0; i < videos; ++i) {
                auto& row = rows[i];
                row.video_id = "vid-" + std::string(56, 'c') + std::to_string(i);
                row.run_id = "run-1772114589" + std::to_string(100 + i);
                // Only 977 different names exist, so rows 0 and 977 are both "freestyle-0.mp4" and
                // anything ordered by name meets ties.
                row.input_file_name = "freestyle-" + std::to_string(i % 977) + ".mp4";
                row.input_path = "/media/flights/" + row.input_file_name;
                // Ages grow by 7,919 s per row. Row 9,999 is 79,182,081 s old, about 916 days,
                // which is still below the modulo, so at this size the times are distinct and fall
                // with the index.
                row.run_ts = now - static_cast<std::int64_t>((i * 7919) % 86'000'000);
                // 31 and 600 share no factor, so the durations run through all values from 0 to
                // 599 in a scattered order: row 1 has 31 s, row 19 has 589 s and row 20 has 20 s.
                // With 10,000 rows each value occurs many times.
                row.video_duration_seconds = static_cast<double>((i * 31) % 600);
                row.video_summary = "Freestyle session at the quarry with a power loop, a split S and a long dive "
                                    "over the water, number " + std::to_string(i);
                row.thumbnail_uri = "/old-root/artifacts/" + row.video_id + "/" + row.run_id + ".thumbnail.jpg";
            }
            // Sorting comes before the selection below, which picks a row by its position in the
            // sorted list.
            desktop::sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
            // Every row passes the filters, as a refresh of this library leaves the keys.
            desktop::RunKeyHashSet keys;
            for (const auto& row : h.library_rows) keys.insert(desktop::run_key(row.video_id, row.run_id));
            // The set is moved into a shared pointer to const, so it has to be complete at this
            // point; a later change means putting a new set in its place.
            h.filtered_run_keys = std::make_shared<const desktop::RunKeyHashSet>(std::move(keys));
            // Rows and keys were written directly here, so the home is told about the change only
            // after both are in place.
            h.note_library_view_changed();
            h.select_video(h.library_rows[3].video_id, h.library_rows[3].run_id, cx);
            cx.notify();
        });
        t.draw();
    }
};

void BM_VideosTablePageFrame(benchmark::State& state) {
    TablePageBench page(10'000);
    // Indexes start at 0, so this looks for the 50th row. Finding it shows that the table was
    // filled and drawn that far before anything is timed.
    if (page.t.find(ui::element_id("videos-table-row", 49)) == nullptr) {
        std::fprintf(stderr, "the table does not show row 49 (%zu rows)\n",
                     page.home.read(page.t.app()).library_rows.size());
        std::abort();
    }
    for (auto _ : state) page.t.draw(true);  // build, layout and paint into a draw list

    // Once the thumbnail attempts have answered, nothing changes for two seconds: no frame is drawn.
    bench::settle(page.t);
    // The count is taken after the timed loop and the settling, so the frames forced above are not
    // part of the difference.
    const std::uint64_t frames = page.t.frames_drawn();
    page.t.advance_clock(std::chrono::seconds(2));
    // With false a frame is drawn only if something asked for one, unlike the forced frames of the
    // timed loop, so the counter stays put on an idle page.
    page.t.draw(false);
    state.counters["idle_frames"] = static_cast<double>(page.t.frames_drawn() - frames);
    if (page.t.frames_drawn() != frames) {
        std::fprintf(stderr, "a frame was drawn while nothing changed\n");
        std::abort();
    }
}
BENCHMARK(BM_VideosTablePageFrame)->Unit(benchmark::kMillisecond);

void BM_VideosHeaderClickSort(benchmark::State& state) {
    TablePageBench page(10'000);
    for (auto _ : state) {
        // The handler is called directly and nothing is drawn, so this times the click's own work
        // without hit testing or a frame. The home is kept between passes, so each click starts
        // from the state the previous one left.
        page.home.update(page.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            desktop::on_duration_header_mouse_down(h, cx);
        });
    }
}
BENCHMARK(BM_VideosHeaderClickSort)->Unit(benchmark::kMillisecond);
// The selected video's side panel alone: its preview area (badges, actions, player, texts) and
// the lower area with the de-duplicated timeline of 500 events, details loaded.
void BM_VideosSidePanelFrame(benchmark::State& state) {
    TablePageBench page(200);
    // The selection's own loads answer first (from an empty library), then the bench sets its details.
    bench::settle(page.t);
    page.home.update(page.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        core::service::VideoDetails details;
        // The ids follow the row TablePageBench selected, so the details belong to the selected
        // video. The fallback texts apply only when nothing is selected.
        details.video_id = h.selected_video_id.value_or("vid-x");
        details.run_id = h.selected_run_id.value_or("run-x");
        details.input_file_name = "freestyle-3.mp4";
        details.input_path = "/media/flights/freestyle-3.mp4";
        details.vtx_type = "digital_walksnail";
        core::service::locations::EffectiveVideoLocation location;
        location.latitude = 46.94809;
        location.longitude = 7.44744;
        // The location badge checked for after the first draw depends on this value.
        details.location = location;
        h.selected_video_loading = false;
        h.selected_video_details = details;
        h.videos.selected_source_profile = processor::SourceVideoProfile{2704, 1520, 59.94};
        h.timeline_events.resize(500);
        // Offsets run from 0 to 1,996 s in steps of 4, and the three kinds take turns, so two
        // events of one kind are 12 s apart.
        for (std::size_t i = 0; i < 500; ++i) {
            auto& event = h.timeline_events[i];
            event.event_index = static_cast<std::int64_t>(i);
            event.event_key = i % 3 == 0 ? "power_loop" : (i % 3 == 1 ? "split_s" : "dive");
            event.event_label = event.event_key;
            event.event_offset_seconds = 4.0 * static_cast<double>(i);
        }
        cx.notify();
    });
    page.t.draw();
    // Opens a second window whose root holds just the two halves of the panel, both rendered from
    // the same home as the main window. The layout is computed once per build and handed to both,
    // so they agree on the split.
    ui::Window& panel = page.t.open_window([&page](ui::Window& w, ui::App& app) {
        return page.home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            const desktop::VideosPageLayout layout =
                desktop::videos_page_layout({1152, 774}, false, false, false, h.videos.preview_split_fraction);
            // The result is dropped: the call only puts the cost of one de-duplication of the 500
            // events into each build of this root.
            benchmark::DoNotOptimize(desktop::dedupe_timeline_events_in_window(
                h.timeline_events, h.settings.timeline_event_dedupe_window_seconds));
            return ui::div()
                .size_full()
                .flex_col()
                .child(desktop::render_videos_preview_area(h, w, cx, layout))
                .child(desktop::render_videos_lower_area(h, w, cx, layout));
        });
    });
    page.t.draw();
    if (panel.find("videos-location-badge") == nullptr) {
        std::fprintf(stderr, "the side panel shows no location badge\n");
        std::abort();
    }
    // The start-up refresh and update check end first, so the idle check below sees only the panel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs at least once and ends when the panel wants no more frames. The 20 s limit is real
    // time, so a panel that never comes to rest cannot hang the benchmark; the idle check below
    // then reports it.
    do {
        page.t.run_until_parked();
        page.t.draw(false);
    } while (panel.needs_redraw() && std::chrono::steady_clock::now() < deadline);
    for (auto _ : state) page.t.draw(true);  // build, layout and paint into a draw list

    const std::uint64_t frames = page.t.frames_drawn();
    page.t.advance_clock(std::chrono::seconds(2));
    page.t.draw(false);
    state.counters["idle_frames"] = static_cast<double>(page.t.frames_drawn() - frames);
    if (page.t.frames_drawn() != frames) {
        // The cast matches %llu on platforms where std::uint64_t is a different type from unsigned
        // long long.
        std::fprintf(stderr, "the idle side panel drew %llu frames\n",
                     static_cast<unsigned long long>(page.t.frames_drawn() - frames));
        std::abort();
    }
}
BENCHMARK(BM_VideosSidePanelFrame)->Unit(benchmark::kMicrosecond);

// Serves as the current time of filtered_library. The row times and the home's clock both come
// from it, so the 30-day range holds the same rows whatever day the benchmark runs.
constexpr std::int64_t kNow = 1'750'000'000;

//! 10,000 rows inside the last 30 days, each with event counts, all among the filtered keys;
//! a search for "loop" and three selected event types.
desktop::DesktopHome filtered_library() {
    desktop::DesktopHome home;
    home.unix_seconds_now = [] { return kNow; };
    home.settings.range = desktop::TimeRange::Last30d;
    home.settings.selected_event_types = {"power_loop", "matty_flip", "orbit"};
    // The padding and the capital differ from the "LOOP" in the summaries, so a hit depends on the
    // search trimming the text and ignoring case.
    home.videos.description_search_text = "  Loop ";
    desktop::RunKeyHashSet keys;
    std::vector<core::service::ProcessedFileRow> rows;
    desktop::RunEventCounts counts;
    for (int i = 0; i < 10000; ++i) {
        core::service::ProcessedFileRow row;
        row.video_id = "vid-" + std::string(56, 'a') + std::to_string(100000 + i);
        row.run_id = "run-17500" + std::to_string(10000000 + i);
        row.input_file_name = "flight-" + std::to_string(i) + ".mp4";
        // Rows are one minute apart. The last one is 9,999 * 60 = 599,940 s old, just under seven
        // days and well within the range.
        row.run_ts = kNow - 60 * i;
        // Every third row mentions the searched word, 3,334 of the 10,000.
        row.video_summary = i % 3 == 0 ? "A fast pass along the tree line, then a Power LOOP over the gap and a dive."
                                       : "Cruising over the field at dusk with a few rolls and a long orbit of the oak.";
        // The same string keys both the filtered set and the event counts, so a change to its form
        // has to reach both and match what the home looks up.
        const std::string key = row.video_id + "::" + row.run_id;
        keys.insert(key);
        // Row 0 gets power_loop 3 times, juicy_flick once and gap twice. The first entry is a
        // selected type when i % 12 is 0, 3 or 6 and the second when it is 1, 7 or 10, so half of
        // the rows hold a selected type.
        counts[key] = {{kTricks[i % 12], 3}, {kTricks[(i + 5) % 12], 1}, {"gap", 2}};
        // Moved away last, because the key above is built from the row's ids.
        rows.push_back(std::move(row));
    }
    home.filtered_run_keys = std::make_shared<const desktop::RunKeyHashSet>(std::move(keys));
    home.run_event_counts = std::move(counts);
    home.library_rows = std::move(rows);
    return home;
}

void BM_FilteredVideos(benchmark::State& state) {
    const desktop::DesktopHome home = filtered_library();
    std::size_t passed = 0;
    for (auto _ : state) {
        auto rows = home.filtered_videos();
        passed = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    // Reports how many rows came through, so a change in what the filters let pass shows up beside
    // the time.
    state.counters["passed"] = static_cast<double>(passed);
}
BENCHMARK(BM_FilteredVideos)->Unit(benchmark::kMicrosecond);

void BM_IdlePollStep(benchmark::State& state) {
    ui::TestAppContext t;
    // The window shows an empty element; it is here because both polling calls take a window.
    ui::Window& window = t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    auto home = t.app().new_entity<desktop::DesktopHome>([](ui::Context<desktop::DesktopHome>&) {
        return desktop::DesktopHome();
    });
    // Neither this setup nor the loop starts any work on the default-built home, so each pass
    // times one drain and one poll condition with nothing queued by the benchmark.
    for (auto _ : state) {
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            h.poll_worker_results(window, cx);
            benchmark::DoNotOptimize(h.wants_next_frame_poll(window));
        });
    }
}
BENCHMARK(BM_IdlePollStep)->Unit(benchmark::kMicrosecond);

void BM_SelectTrendBucket(benchmark::State& state) {
    // Neither media files nor thumbnails are asked for, as the drill-down is driven from the
    // library's database alone.
    testing::FixtureLibraryOptions options;
    options.videos = 10000;
    options.media_videos = 0;
    options.thumbnails = false;
    const auto library = bench::check(testing::fixture_library_cached(options));
    // The month of the most recordings holds the 200 rows a bucket shows at most.
    std::map<std::string, int> months;
    std::map<std::string, int> tricks;
    for (const auto& video : library.videos) {
        if (auto key = core::format_bucket_key("%Y-%m", video.recorded_at)) ++months[*key];
        // Only the latest run of a video counts, so a video with several runs does not weigh more
        // in the choice of tricks.
        for (const auto& [trick, offset] : video.latest_run().events) ++tricks[trick];
    }
    // For equal counts max_element returns the first entry, which is the earliest month because
    // "%Y-%m" keys sort by time. The iterator is dereferenced below, so at least one recording
    // needs a valid key.
    const auto busiest = std::max_element(months.begin(), months.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<int, std::string>> by_count;
    for (const auto& [trick, count] : tricks) by_count.emplace_back(count, trick);
    // Sorting through reverse iterators puts the highest count first; equal counts end up in
    // descending order of name. The first three become the selected event types.
    std::sort(by_count.rbegin(), by_count.rend());

    ui::TestAppContext t;
    auto home = t.app().new_entity<desktop::DesktopHome>([&](ui::Context<desktop::DesktopHome>&) {
        desktop::DesktopHome h;
        h.database = library.location();
        h.settings.range = desktop::TimeRange::All;
        // Has to stay monthly, since the key handed to select_trend_bucket was made with the
        // "%Y-%m" pattern.
        h.settings.bucket = core::ChartBucket::Monthly;
        for (std::size_t i = 0; i < 3 && i < by_count.size(); ++i) h.settings.selected_event_types.push_back(by_count[i].second);
        return h;
    });
    // A minimum of zero seconds keeps short runs from being left out. The value is global, not
    // part of this home.
    core::MIN_RUN_DURATION_SECONDS.store(0);
    std::size_t kept = 0;
    for (auto _ : state) {
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            h.select_trend_bucket(busiest->first, cx);
        });
        t.run_until_parked();  // the bucket's queries run in the background
        // Reads the outcome of the pass just finished; without a bucket filter it counts as 0, and
        // the counter shows the last pass.
        kept = home.read(t.app()).selected_bucket_filter ? home.read(t.app()).selected_bucket_filter->video_keys.size() : 0;
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_SelectTrendBucket)->Unit(benchmark::kMillisecond);

// The library timeline chart ---------------------------------------------------------------

//! Chart data of `series` series (the runs, then maneuvers) over `buckets` consecutive hours,
//! every third bucket of a maneuver missing, as the refresh leaves it.
desktop::RefreshChartData timeline_chart_data(std::size_t series, std::size_t buckets) {
    desktop::RefreshChartData charts;
    const std::string_view pattern = core::chart_bucket_pattern(core::ChartBucket::Hourly);
    std::vector<std::string> keys(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        // The integer division rounds the start down to a full hour: 1,600,000,000 becomes
        // 1,599,998,400. Each step of 3,600 s then begins exactly one new hourly bucket.
        keys[b] = *core::format_bucket_key(pattern, 1'600'000'000 / 3600 * 3600 + static_cast<std::int64_t>(b) * 3600);
    }
    for (std::size_t b = 0; b < buckets; ++b) charts.event_trend.push_back({keys[b], static_cast<std::int64_t>(b % 17)});
    // Starts at 1 because the runs above are the first series, so a count of 1 yields no maneuver
    // at all.
    for (std::size_t s = 1; s < series; ++s) {
        auto& list = charts.event_trend_by_type["trick_" + std::to_string(s)];
        for (std::size_t b = 0; b < buckets; ++b) {
            // For series 1 buckets 2, 5 and 8 are missing, for series 2 buckets 1, 4 and 7, so the
            // gaps of neighbouring series do not line up.
            if ((b + s) % 3 != 0) list.push_back({keys[b], static_cast<std::int64_t>((b * s) % 9)});
        }
    }
    return charts;
}

// Selects the runs plus series - 1 maneuvers, under the same names that timeline_chart_data uses.
// Both must be called with the same count, or the chart has selected series without data.
desktop::DesktopSettings timeline_chart_settings(std::size_t series) {
    desktop::DesktopSettings settings;
    settings.bucket = core::ChartBucket::Hourly;
    settings.selected_runs = true;
    for (std::size_t s = 1; s < series; ++s) settings.selected_event_types.push_back("trick_" + std::to_string(s));
    return settings;
}

void BM_TimelineModelRebuild(benchmark::State& state) {
    orvane::keep_freed_memory_for_reuse();  // as the application does
    const auto series = static_cast<std::size_t>(state.range(0));
    const auto buckets = static_cast<std::size_t>(state.range(1));
    const desktop::RefreshChartData charts = timeline_chart_data(series, buckets);
    const desktop::DesktopSettings settings = timeline_chart_settings(series);
    const std::set<std::string> legend;
    for (auto _ : state) {
        auto model = desktop::build_timeline_chart_model({charts, settings, legend, 760.0f, 1152.0f});
        // One visible series per requested one shows that the names in settings and data match and
        // that the empty legend set hides nothing.
        if (model.visible_series.size() != series) std::abort();
        benchmark::DoNotOptimize(model);
    }
}
// The product gives nine cases and the two extra lines add 20 series, eleven in all. The largest
// has 50 series over 50,000 buckets.
BENCHMARK(BM_TimelineModelRebuild)
    ->ArgsProduct({{1, 10, 50}, {100, 5'000, 50'000}})
    ->Args({20, 5'000})
    ->Args({20, 50'000})
    ->Unit(benchmark::kMillisecond);

//! The chart of the page after a change of the plot's width alone, as a window resize makes it.
void BM_TimelineModelWidthChange(benchmark::State& state) {
    const auto series = static_cast<std::size_t>(state.range(0));
    const auto buckets = static_cast<std::size_t>(state.range(1));
    desktop::DesktopHome home;
    home.library_timeline.charts = timeline_chart_data(series, buckets);
    home.settings = timeline_chart_settings(series);
    // No window is drawn here, so the plot's bounds are set by hand.
    home.library_timeline.timeline_chart_bounds = ui::Bounds{80, 120, 760, 320};
    // Builds the plot before the loop and keeps it for the comparison at the end.
    const auto plot = desktop::timeline_chart_model(home, 1152.0f);
    float width = 760;
    for (auto _ : state) {
        // Alternates between 761 and 760, so no pass sees the width of the one before. Both are
        // exact as floats, which makes the equality tests reliable.
        width = width == 760 ? 761 : 760;
        home.library_timeline.timeline_chart_bounds->width = width;
        auto labels = desktop::timeline_chart_labels(home, 1152.0f);
        // Labels still carrying the previous width would mean that they were reused and not worked
        // out again.
        if (labels.plot_width != width) std::abort();
        benchmark::DoNotOptimize(labels);
    }
    if (desktop::timeline_chart_model(home, 1152.0f) != plot) {
        std::fprintf(stderr, "a width change built the plot again\n");
        std::abort();
    }
}
BENCHMARK(BM_TimelineModelWidthChange)->Args({20, 5'000})->Args({20, 50'000})->Unit(benchmark::kMicrosecond);

//! One frame of the timeline page with an unchanged model (build, layout, paint), and a
//! pointer move over the plot that changes nothing.
void BM_TimelinePageFrame(benchmark::State& state) {
    const auto series = static_cast<std::size_t>(state.range(0));
    const auto buckets = static_cast<std::size_t>(state.range(1));
    // Ten rows are enough, because the chart data is put in by hand below.
    TablePageBench page(10);
    // The start-up refresh would replace the chart data when it lands: let it land first.
    for (int i = 0; i < 2000 && page.home.read(page.t.app()).refresh_in_progress; ++i) {
        page.t.run_until_parked();
        page.t.draw(false);
    }
    page.home.update(page.t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        h.set_home_tab(desktop::HomeTab::Chart);
        h.settings.bucket = core::ChartBucket::Hourly;
        h.settings.selected_runs = true;
        // Only the names are taken from the helper, so the home's other settings stay as they are.
        h.settings.selected_event_types = timeline_chart_settings(series).selected_event_types;
        h.library_timeline.charts = timeline_chart_data(series, buckets);
        cx.notify();
    });
    // The bounds are an optional that drawing the chart fills in, so frames have to come before
    // they are read.
    for (int i = 0; i < 4; ++i) page.t.draw(true);
    const auto& home = page.home.read(page.t.app());
    if (!home.library_timeline.timeline_chart_bounds) std::abort();
    // Copied, not referenced, because later frames may write the bounds again.
    const ui::Bounds plot = *home.library_timeline.timeline_chart_bounds;
    const ui::Point pointer{plot.x + plot.width / 3, plot.y + 100};
    page.t.mouse_move(pointer);
    for (auto _ : state) page.t.draw(true);

    // Once the tab's own loads have answered, the pointer stays where it is: nothing is drawn.
    bench::settle(page.t);
    const std::uint64_t frames = page.t.frames_drawn();
    // Sends the same position a second time: a move that changes nothing must not ask for a frame.
    page.t.mouse_move(pointer);
    page.t.draw(false);
    state.counters["still_pointer_frames"] = static_cast<double>(page.t.frames_drawn() - frames);
    if (page.t.frames_drawn() != frames) {
        std::fprintf(stderr, "a frame was drawn while nothing changed\n");
        std::abort();
    }
}
BENCHMARK(BM_TimelinePageFrame)
    ->ArgsProduct({{1, 10, 50}, {100, 5'000, 50'000}})
    ->Args({20, 5'000})
    ->Args({20, 50'000})
    ->Unit(benchmark::kMillisecond);

// The Settings and Help pages ---------------------------------------------------------

//! The main window in the headless context on an empty library, showing `tab`.
struct PageBench : bench::BenchMainWindow {
    // The tab and the section are set before the first draw, so that draw already shows the page
    // to be timed. The default section serves callers that show another tab, such as Help.
    explicit PageBench(desktop::HomeTab tab, desktop::SettingsSection section = desktop::SettingsSection::Providers)
        : BenchMainWindow("orvane-bench-page-", ui::Size{1152, 774}) {
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            h.set_home_tab(tab);
            h.settings_page.settings_section = section;
            cx.notify();
        });
        t.draw();
    }
};

//! One frame of a Settings section: build, layout and paint, with every option and counter
//! id keyed by SipHash-1-3 anew.
void BM_SettingsPageFrame(benchmark::State& state) {
    // Benchmark arguments are integers, so the section travels as a number and is cast back here;
    // the label set at the end makes the result readable.
    const auto section = static_cast<desktop::SettingsSection>(state.range(0));
    PageBench page(desktop::HomeTab::Settings, section);
    // Index 7 is the eighth section entry. Its presence shows that the Settings page was drawn
    // before timing starts.
    if (page.t.find(ui::element_id("settings-section", 7)) == nullptr) std::abort();
    for (auto _ : state) page.t.draw(true);
    state.SetLabel(std::string(desktop::settings_section_label(section)));
}
BENCHMARK(BM_SettingsPageFrame)
    ->Arg(static_cast<int>(desktop::SettingsSection::Providers))
    ->Arg(static_cast<int>(desktop::SettingsSection::Scan))
    ->Arg(static_cast<int>(desktop::SettingsSection::ChartsAndFilters))
    ->Arg(static_cast<int>(desktop::SettingsSection::System))
    ->Unit(benchmark::kMillisecond);

//! One frame of the Help page with the feedback form holding a long message.
void BM_HelpPageFrame(benchmark::State& state) {
    PageBench page(desktop::HomeTab::Help);
    page.home.update(page.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        // Written straight into the input's state instead of being typed. The text is one run of
        // 3,000 letters without a space, so it has no word boundary to wrap at.
        h.inputs.feedback_message.state.text = std::string(3000, 'x');
        h.settings_page.feedback_rating = 4;
        cx.notify();
    });
    if (page.t.find("help-feedback-send") == nullptr) std::abort();
    for (auto _ : state) page.t.draw(true);
}
BENCHMARK(BM_HelpPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace

