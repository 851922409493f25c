/*
 * Measures turning a large AnalyticsRecord into JSON text and back. Both benchmarks build their
 * input from large_record before the loop, so only the conversion is timed. Each reports bytes per
 * second over the size of the JSON text, which makes the two directions comparable.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "processor/analytics.hpp"

namespace {

using orvane::processor::AnalyticsRecord;
using orvane::processor::EventRecord;

// A large artifact: 1,000 events and a 1 MB provider answer.
AnalyticsRecord large_record() {
    AnalyticsRecord record;
    record.schema_version = "1.0.0";
    record.taxonomy_version = "2.0.0";
    record.provider = "gemini";
    record.model = "gemini-2.5-flash";
    record.processed_fps = 30.0;
    record.processed_height = 720;
    record.source = {"/media/fpv/DVR_0001.mp4", "DVR_0001.mp4", "2026-03-14T09:26:53", "filename_pattern"};
    record.video_duration_seconds = 612.48;
    record.video_summary = "A freestyle session over the park with several power loops.";
    for (int i = 0; i < 1000; ++i) {
        EventRecord event;
        event.event_type = "power_loop";
        event.event_kind = "trick";
        // Minutes and seconds without zero padding: 75 gives "1:15" and 65 gives "1:5".
        event.timestamp = std::to_string(i / 60) + ":" + std::to_string(i % 60);
        // The quotes inside the text make the JSON writer escape characters in every event.
        event.description = "Power loop over the \"gate\" number " + std::to_string(i) + ", clean exit.";
        event.tags = {"trick", "power_loop", "gate"};
        // Cycles through 50 values from 0.50 to 0.99.
        event.confidence = 0.5 + static_cast<double>(i % 50) / 100.0;
        event.context = std::vector<std::string>{"gate", "tree"};
        record.events.push_back(std::move(event));
    }
    // Grows by whole pieces until it reaches at least 1,048,576 bytes. Quotes, newlines, tabs and
    // a two-byte UTF-8 letter exercise both escaping and multibyte text.
    std::string raw;
    while (raw.size() < (1 << 20)) raw += "{\"event_type\": \"power_loop\",\n\t\"description\": \"caf\xC3\xA9 loop\"}\n";
    record.raw_extraction_text = std::move(raw);
    return record;
}

void BM_SerializeRecord(benchmark::State& state) {
    const AnalyticsRecord record = large_record();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = orvane::processor::serialize_record(record, orvane::processor::OutputFormat::Json);
        if (!text) {
            state.SkipWithError(text.error().c_str());
            return;
        }
        // The record does not change, so the size from the last round stands for all rounds in the
        // total below.
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeRecord)->Unit(benchmark::kMillisecond);

void BM_DeserializeRecord(benchmark::State& state) {
    const std::string text =
        orvane::processor::serialize_record(large_record(), orvane::processor::OutputFormat::Json).value();
    for (auto _ : state) {
        auto record = orvane::processor::deserialize_record(text);
        if (!record) {
            state.SkipWithError(record.error().c_str());
            return;
        }
        // Keeps the parsed events observable, so the compiler cannot drop the work as unused.
        benchmark::DoNotOptimize(record->events.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeserializeRecord)->Unit(benchmark::kMillisecond);

}  // namespace
