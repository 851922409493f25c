// The saved-cut export of three 10-second clips, beside the same ffmpeg
// commands run bare: the difference is the export's own cost (probes, the
// availability check, folders, the list file and the final rename).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "processor/video_tools.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Sizes the table of geometries and also enters the output length of 10 * kClips seconds, so both
// change with it.
constexpr int kClips = 3;

// Keeps the folder together with the paths inside it. The benchmarks also write their results into
// this folder.
struct Fixture {
    TempDir dir;
    std::vector<fs::path> clips;
};

// Three 10-second clips of different geometry, made once.
const Fixture* fixture() {
    static std::optional<Fixture> made;
    // Kept apart from `made` so that a failure is remembered too: after one failed attempt each
    // later call returns null at once instead of running ffmpeg again.
    static bool tried = false;
    if (tried) return made ? &*made : nullptr;
    tried = true;
    auto dir = TempDir::create_in_temp("orvane-bench-cut-");
    if (!dir) return nullptr;
    Fixture f{std::move(*dir), {}};
    // Two 16:9 clips and one 4:3 clip, so the segments cannot be joined by stream copy until they
    // share one canvas.
    const char* sizes[kClips] = {"1920x1080", "1440x1080", "1280x720"};
    for (int index = 0; index < kClips; ++index) {
        auto path = f.dir.path() / ("clip-" + std::to_string(index) + ".mp4");
        // A synthetic test pattern at 30 fps for 10 seconds, 300 frames per clip, so no media file
        // is needed. The ultrafast preset shortens only this untimed set-up.
        auto run = run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                std::string("testsrc2=s=") + sizes[index] + ":r=30:d=10", "-c:v", "libx264", "-preset",
                                "ultrafast", "-pix_fmt", "yuv420p", path.string()});
        // Returning before `made` is set means callers see either all the clips or none.
        if (!run || !run->success()) return nullptr;
        f.clips.push_back(path);
    }
    made = std::move(f);
    return &*made;
}

// True only if the process could be run and also reported success.
bool run_ok(const std::vector<std::string>& argv) {
    auto run = run_process(argv);
    return run && run->success();
}

void BM_ExportSavedCut(benchmark::State& state) {
    const Fixture* f = fixture();
    if (!f) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    std::vector<processor::CutExportClip> clips;
    // Each clip goes in whole, from 0 to 10 seconds, matching the -ss and -to values of the bare
    // commands.
    for (const auto& path : f->clips) clips.push_back({path, 0.0, 10.0});
    const auto output = f->dir.path() / "export.mp4";
    for (auto _ : state) {
        auto done = processor::export_saved_cut_video(clips, output, 30.0, 480);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
    }
}
// The work happens in ffmpeg child processes, whose CPU time is not charged to the benchmark's
// thread, so wall time is what counts. Three fixed passes keep the slow run short.
BENCHMARK(BM_ExportSavedCut)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The same export at 480 px and 10 fps; "per_output_second" is the time one second of the
// 30-second result takes.
void BM_ExportSavedCutPerOutputSecond(benchmark::State& state) {
    const Fixture* f = fixture();
    if (!f) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    std::vector<processor::CutExportClip> clips;
    for (const auto& path : f->clips) clips.push_back({path, 0.0, 10.0});
    const auto output = f->dir.path() / "export-10fps.mp4";
    for (auto _ : state) {
        auto done = processor::export_saved_cut_video(clips, output, 10.0, 480);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
    }
    // The rate is output seconds per elapsed second, and kInvert turns it over. Three passes make
    // 90 output seconds, so a total of 18 s would be shown as 0.2 s.
    state.counters["per_output_second"] =
        benchmark::Counter(10.0 * kClips * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportSavedCutPerOutputSecond)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The same trims and stream-copy join, with the canvas worked out by hand.
void BM_BareFfmpegCommands(benchmark::State& state) {
    const Fixture* f = fixture();
    if (!f) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    // At a height of 480 a 16:9 picture is 853.3 wide. The canvas takes 854 because yuv420p needs
    // even sides.
    const std::string filter = processor::cut_export_video_filter(30.0, {854, 480});
    const auto work = f->dir.path() / "bare";
    fs::create_directories(work);
    std::string list;
    std::vector<std::vector<std::string>> trims;
    // The commands and the list are built outside the timed loop. The list follows the clip order,
    // which is the order of the joined result.
    for (int index = 0; index < kClips; ++index) {
        auto segment = work / ("segment-" + std::to_string(index) + ".mp4");
        list += processor::concat_list_line(segment);
        // All segments get the same filter, codec and pixel format. The join below copies streams
        // without encoding, so a setting changed for just one segment would break it.
        trims.push_back({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", "0.000", "-to", "10.000", "-i",
                         f->clips[index].string(), "-vf", filter, "-an", "-c:v", "libx264", "-preset", "veryfast",
                         "-pix_fmt", "yuv420p", "-movflags", "+faststart", segment.string()});
    }
    const auto list_path = work / "segments.txt";
    if (!write_file_atomically(list_path, list)) {
        state.SkipWithError("cannot write the list");
        return;
    }
    // "-safe 0" lets the concat reader accept absolute paths in the list, which it otherwise
    // refuses.
    const std::vector<std::string> join = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat",
                                           "-safe", "0", "-i", list_path.string(), "-c", "copy", "-an",
                                           (work / "export.mp4").string()};
    for (auto _ : state) {
        // The trims run one after another and must all finish before the join reads their files.
        // Thanks to -y, each pass overwrites the files of the pass before.
        for (const auto& trim : trims) {
            if (!run_ok(trim)) {
                state.SkipWithError("trim failed");
                return;
            }
        }
        if (!run_ok(join)) {
            state.SkipWithError("join failed");
            return;
        }
    }
}
BENCHMARK(BM_BareFfmpegCommands)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
