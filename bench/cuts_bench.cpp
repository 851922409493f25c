// Storing the cuts draft: the UI thread's part (checking the draft and building its write),
// the writer thread's write of the whole cut into a real SQLite file, and the saved cuts list
// read of a library with 1,000 cuts.
#include "desktop/helpers.hpp"
#include "desktop/cuts/cut_draft.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace orvane;
using namespace orvane::desktop;
namespace saved_cuts = processor::persistence::videos::saved_cuts;

// One folder for the whole process, made on first use. The benchmarks keep apart by using
// different file names in it.
TempDir& bench_dir() {
    static TempDir dir = *TempDir::create_in_temp("orvane-bench-cuts-");
    return dir;
}

CutDraft draft_of(std::size_t clips) {
    CutDraft d;
    d.name = "Evening session";
    d.draft_serial = 1;
    for (std::size_t i = 0; i < clips; ++i) {
        saved_cuts::SavedCutClip c;
        c.clip_id = new_cut_clip_id();
        c.source_surface = i % 2 ? "maneuvers" : "video_library";
        c.source_label = "power loop [00:10-00:16]";
        c.source_video_id = "vid-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
        c.source_run_id = "run-1700000000000";
        c.source_path = "/media/pilot/goggles/DVR/2024-03/AvatarG0001-" + std::to_string(i) + ".mp4";
        // The three offsets agree with the 3-second margins: clip 4 has its event at 17 s and runs
        // from 14 s to 20 s. Change them together.
        c.event_offset_seconds = 13.0 + static_cast<double>(i);
        c.before_seconds = 3;
        c.after_seconds = 3;
        c.start_offset_seconds = 10.0 + static_cast<double>(i);
        c.end_offset_seconds = 16.0 + static_cast<double>(i);
        c.source_processed_fps = 30;
        c.source_processed_height = 720;
        d.clips.push_back(std::move(c));
    }
    return d;
}

// Times building the write and passing it through a channel, with no database involved. Each job
// is taken out again on the same thread, so the queue never holds more than one.
void BM_PersistCutDraftUiThread(benchmark::State& state) {
    const CutDraft draft = draft_of(static_cast<std::size_t>(state.range(0)));
    auto channel = make_channel<CutWriteJob>();
    for (auto _ : state) {
        auto job = build_cut_write(draft, false);
        channel.sender.send(std::move(*job));
        benchmark::DoNotOptimize(channel.receiver.try_recv());
    }
}
BENCHMARK(BM_PersistCutDraftUiThread)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_CutWriterWrite(benchmark::State& state) {
    // A file for each clip count, so the 500-clip run does not write into the database of the
    // 10-clip run.
    const std::string db = (bench_dir().path() / ("writer-" + std::to_string(state.range(0)) + ".db")).string();
    CutDraft draft = draft_of(static_cast<std::size_t>(state.range(0)));
    auto writer = CutWriter::start(database_cut_storage(db, std::nullopt));
    if (!writer) {
        state.SkipWithError(writer.error().c_str());
        return;
    }
    for (auto _ : state) {
        writer->post(*build_cut_write(draft, false));
        // Waiting for the answer before the next post makes one pass equal one complete write,
        // rather than just the queueing.
        auto done = writer->wait(std::chrono::seconds(30));
        if (!done || !done->outcome) {
            state.SkipWithError("the write failed");
            return;
        }
        // The stored cut's id goes back into the draft, so the next pass builds its write with
        // that id instead of as a cut not yet saved.
        draft.saved_cut_id = *done->outcome;
    }
}
BENCHMARK(BM_CutWriterWrite)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ListThousandSavedCuts(benchmark::State& state) {
    const std::string db = (bench_dir().path() / "list.db").string();
    // The library may call this function several times while it settles the iteration count.
    // Without the flag a second call would add another 1,000 cuts, and the size check below would
    // fail.
    static bool filled = false;
    if (!filled) {
        const CutDraft draft = draft_of(5);
        for (int i = 0; i < 1000; ++i) {
            auto job = build_cut_write(draft, false);
            // std::get throws if the job holds another kind of write, so this relies on a draft
            // with clips giving an upsert. Only the name differs between cuts, from "Cut 1" to
            // "Cut 1000".
            auto& input = std::get<CutUpsertWrite>(job->write).input;
            input.name = "Cut " + std::to_string(i + 1);
            if (!saved_cuts::upsert_saved_cut(db, std::nullopt, std::move(input))) {
                state.SkipWithError("filling the library failed");
                return;
            }
        }
        filled = true;
    }
    for (auto _ : state) {
        auto list = saved_cuts::list_saved_cuts(db, std::nullopt);
        // The exact count makes sure that the time belongs to a full read of the list.
        if (!list || list->size() != 1000) {
            state.SkipWithError("the list failed");
            return;
        }
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListThousandSavedCuts)->Unit(benchmark::kMillisecond);

}  // namespace
