/*
 * Measures how fast model replies and timeline text are turned into structured events. Both
 * benchmarks build at least 200 KiB of synthetic input before their timed loop, so only the
 * parsing or mapping call is measured. The reply benchmark runs twice, with numeric start times
 * and with bare clock times, which shows the cost of the second read.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/analytics/provider_output.hpp"

namespace {

using namespace orvane::processor::analytics;

// A fenced reply of about `bytes` bytes: the usual members and many events.
// With `clock_times` the events carry bare clock times, so the reply is read twice.
std::string make_reply(size_t bytes, bool clock_times) {
    std::string events;
    std::string timeline;
    // The limit is tested on the events alone, before each one is added, so the finished reply is
    // somewhat longer than `bytes`: the last event, the header members and the fences come on top.
    for (int i = 0; events.size() < bytes; ++i) {
        // One event per second: i = 75 gives "01:15". The minute wraps after 600 events, so it
        // stays one digit behind the leading zero.
        const std::string clock = "0" + std::to_string(i / 60 % 10) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        if (!events.empty()) events += ",\n";
        events += "    {\n      \"event_type\": \"Power Loop\",\n      \"event_kind\": \"trick\",\n";
        events += "      \"timestamp\": \"" + clock + "\",\n";
        // A bare 01:15 is not a valid JSON number, which is what forces the second read.
        events += clock_times ? "      \"start_time_seconds\": " + clock + ",\n" : "      \"start_time_seconds\": 12,\n";
        events += "      \"confidence\": \"0.8\",\n";
        events += "      \"description\": \"Power loop over the big tree next to the white car and a wall\",\n";
        events += "      \"tags\": [\"Trick\", \"proximity\"],\n      \"context\": [\"tree\", \"wall\"],\n";
        events += "      \"notes\": \"Clean line, then a dive past the window\"\n    }";
        timeline += clock + " - power loop over the tree\n";
    }
    std::string reply = "Here is the analysis you asked for.\n```json\n{\n";
    reply += "  \"drone_name\": \"Nazgul 5\",\n  \"video_summary\": \"A long session over a field.\",\n";
    reply += "  \"keyframe_timestamp\": \"00:12\",\n  \"primary_location\": \"field\",\n";
    reply += "  \"overall_flight_time_seconds\": \"05:00\",\n";
    reply += "  \"objects\": [{\"object_key\": \"big tree\", \"count\": 3}, {\"object_key\": \"white car\", \"count\": \"1\"}],\n";
    reply += "  \"locations\": [{\"location_key\": \"field\", \"confidence\": 0.9, \"is_primary\": true}],\n";
    reply += "  \"events\": [\n" + events + "\n  ]\n}\n```\nThanks!";
    return reply;
}

void BM_ParseProviderReply(benchmark::State& state) {
    const std::string reply = make_reply(200 * 1024, state.range(0) != 0);
    for (auto _ : state) {
        auto parsed = parse_provider_output(reply);
        if (!parsed) state.SkipWithError("reply did not parse");
        benchmark::DoNotOptimize(parsed);
    }
    // Counts the real reply length, not the requested size, so the throughput is exact.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ParseProviderReply)->ArgName("clock_times")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TimelineTextMapping(benchmark::State& state) {
    std::string timeline;
    for (int i = 0; timeline.size() < 200 * 1024; ++i) {
        // Seconds run from 10 to 59, so they need no padding. Two lines in three name a manoeuvre:
        // i = 0 is "[00:10] just cruising", i = 1 is "[00:11] wall ride along the barn".
        timeline += "[00:" + std::to_string(10 + i % 50) + "] " + (i % 3 ? "wall ride along the barn" : "just cruising") + "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(derive_canonical_closed_events_from_timeline_text(timeline));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * timeline.size()));
}
BENCHMARK(BM_TimelineTextMapping)->Unit(benchmark::kMillisecond);

}  // namespace
