// One recording processed end to end against a fake Gemini on loopback: the
// time spent outside the provider call, beside the time of the same ffmpeg and
// ffprobe commands run bare. Their ratio is the pipeline's own overhead.
//
// The commands are learned in a first pass through wrapper scripts on PATH that
// record their arguments; the timed passes run without the wrappers.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "processor/app/process_input.hpp"
#include "processor/diagnostics.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = orvane::processor::app;
namespace gemini = orvane::processor::providers::gemini;
using Clock = std::chrono::steady_clock;

// Measures process_single_input on a generated clip and splits its time into the provider call and
// the rest. The helpers write wrapper scripts for ffmpeg and ffprobe, parse the log those leave,
// and replay the logged commands. The benchmark first sets process-wide state (environment, Gemini
// settings, log path), then runs once with the wrappers in front of PATH to fill the log. After
// PATH is restored, each timed round pairs one full run with one bare replay. The clip is made
// before the wrappers exist, so its own ffmpeg command stays out of the log.
constexpr char kFieldSeparator = '\x1f';
// Both separators must match the octal 037 and 036 that the wrapper scripts print. Arguments may
// hold spaces, quotes or newlines, so none of those could mark a boundary.
constexpr char kRecordSeparator = '\x1e';

std::string structured_answer() {
    // A brace list becomes a JSON object only if each element is a pair that starts with a string.
    // The list under "events" holds two objects, so it becomes an array.
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "Two laps around the field."},
        {"keyframe_timestamp", "00:12"},
        {"timeline_text", "00:02 takeoff, 00:12 a low pass over the trees, 00:28 landing."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:02"}, {"description", "Takeoff"}, {"confidence", 0.9}},
          {{"event_type", "landing"}, {"timestamp", "00:28"}, {"description", "Landing"}, {"confidence", 0.8}}}},
    };
    return answer.dump();
}

// Throws both when the process could not be run and when it ran without success. The message
// carries stderr in the second case and the run error in the first. argv must not be empty, since
// argv[0] is read.
void run_or_throw(const std::vector<std::string>& argv) {
    auto run = orvane::run_process(argv);
    if (!run || !run->success()) {
        throw std::runtime_error("command failed: " + argv[0] + ": " + (run ? run->stderr_text : run.error().message));
    }
}

//! Wrappers named ffmpeg and ffprobe that append their arguments to `log`.
void write_recording_wrappers(const fs::path& folder, const fs::path& log) {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        // Looked up while PATH is still unchanged, so the script calls the real tool by its full
        // path and not itself.
        auto real = orvane::find_executable_on_path(tool);
        if (!real) throw std::runtime_error(std::string(tool) + " not found on PATH");
        const fs::path script = folder / tool;
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before it is made executable. Its exec hands the tool's exit status and
        // output straight to the caller.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ printf '%s' '" << real->string() << "'; for a in \"$@\"; do printf '\\037%s' "
                              << "\"$a\"; done; printf '\\036'; } >> '" << log.string() << "'\n"
                              << "exec '" << real->string() << "' \"$@\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
}

// Splits the log into records and each record into fields: "/usr/bin/ffprobe", 1f, "-v", 1f,
// "error", 1e gives one command of three strings. A log that cannot be opened gives an empty list.
std::vector<std::vector<std::string>> read_recorded_commands(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::vector<std::string>> commands;
    std::string record;
    std::istringstream records(text.str());
    while (std::getline(records, record, kRecordSeparator)) {
        std::vector<std::string> argv;
        std::string field;
        std::istringstream fields(record);
        while (std::getline(fields, field, kFieldSeparator)) argv.push_back(field);
        if (!argv.empty()) commands.push_back(std::move(argv));
    }
    return commands;
}

//! Runs the commands as recorded; files they write under `scratch` are
//! removed first, so that every run writes them afresh.
double run_bare_commands(const std::vector<std::vector<std::string>>& commands, const fs::path& scratch,
                         const fs::path& input) {
    double seconds = 0.0;
    for (const auto& argv : commands) {
        for (const auto& arg : argv) {
            const fs::path path(arg);
            // Options such as "-i" are not absolute paths and are skipped. The input clip also
            // lies under scratch, so it is excluded by name or the replay would lose its source.
            if (path.is_absolute() && path != input && arg.starts_with(scratch.string()) && fs::is_regular_file(path)) {
                fs::remove(path);
            }
            // ffmpeg does not create missing output folders, and a folder named in the recording
            // may be gone by now.
            if (path.is_absolute() && arg.starts_with(scratch.string())) fs::create_directories(path.parent_path());
        }
        // The clock starts after the file handling above, so only the command itself is counted.
        const auto start = Clock::now();
        run_or_throw(argv);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    return seconds;
}

void BM_ProcessSingleInput1080p30s(benchmark::State& state) {
    auto dir = orvane::TempDir::create_in_temp("orvane-bench-");
    if (!dir) throw std::runtime_error(dir.error());
    const fs::path root = dir->path();
    const fs::path tmp = root / "tmp";
    const fs::path wrappers = root / "wrappers";
    fs::create_directories(tmp);
    fs::create_directories(wrappers);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("TURSO_DATABASE_URL");

    // 30 seconds at 30 frames per second, so 900 frames of 1920x1080.
    const fs::path clip = root / "flight.mp4";
    run_or_throw({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                  "testsrc2=size=1920x1080:rate=30", "-t", "30", "-c:v", "libx264", "-preset", "veryfast", "-crf",
                  "30", "-pix_fmt", "yuv420p", clip.string()});

    orvane::testing::FakeGeminiServer fake;
    fake.default_generate_reply = orvane::testing::FakeGeminiServer::json_text_reply(structured_answer());
    gemini::set_gemini_client_settings({fake.base_url(), std::make_shared<orvane::testing::FakeClock>()});
    gemini::set_runtime_api_key_override(std::string("bench-key"));
    orvane::processor::set_runtime_log_path(root / "logs" / "desktop.log");

    app::ProcessArgs args;
    args.provider = "gemini";
    args.model = "gemini-bench";
    orvane::processor::persistence::PersistOptions persist;
    persist.artifact_root = root / "artifacts";
    persist.database_url = (root / "library.db").string();
    persist.enabled = true;

    // Written by the stage callback inside road and read by the timed loop after road returns, so
    // each run overwrites the previous pair.
    Clock::time_point provider_start, provider_end;
    auto road = [&]() {
        auto done = app::process_single_input(
            clip, args, 10.0f, std::nullopt, std::nullopt, persist, true, false, {}, {}, {},
            [&](std::uint8_t stage) {
                // The provider interval runs from the report of stage 2 to the report of stage 3;
                // other stages leave both times alone.
                if (stage == 2) provider_start = Clock::now();
                if (stage == 3) provider_end = Clock::now();
            },
            nullptr, app::RunProvenance{});
        if (!done) throw std::runtime_error("processing failed: " + done.error().message);
    };

    // The learning pass, through the wrappers.
    const fs::path command_log = root / "commands.log";
    write_recording_wrappers(wrappers, command_log);
    // Copied into a string because the setenv that follows may invalidate the pointer getenv
    // returned.
    const std::string plain_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (wrappers.string() + ":" + plain_path).c_str(), 1);
    road();
    ::setenv("PATH", plain_path.c_str(), 1);
    const auto commands = read_recorded_commands(command_log);

    double outside_total = 0.0, provider_total = 0.0, bare_total = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        road();
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        const double provider = std::chrono::duration<double>(provider_end - provider_start).count();
        const double bare = run_bare_commands(commands, root, clip);
        // With 5.0 s in total and 0.4 s in the provider call, 4.6 s is reported. If the bare
        // commands took 4.0 s, the overhead ratio is 4.6 / 4.0 = 1.15.
        state.SetIterationTime(total - provider);
        outside_total += total - provider;
        provider_total += provider;
        bare_total += bare;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["outside_provider_s"] = outside_total / runs;
    state.counters["provider_call_s"] = provider_total / runs;
    state.counters["bare_tools_s"] = bare_total / runs;
    state.counters["overhead_ratio"] = outside_total / bare_total;
    state.counters["tool_commands"] = static_cast<double>(commands.size());

    // These settings outlive the function while the fake server is local to it, so they are
    // cleared before it goes.
    orvane::processor::set_runtime_log_path({});
    gemini::set_gemini_client_settings({});
    gemini::set_runtime_api_key_override(std::nullopt);
}
// Manual time is needed because the bare replay runs inside the same loop and would otherwise be
// counted.
BENCHMARK(BM_ProcessSingleInput1080p30s)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
