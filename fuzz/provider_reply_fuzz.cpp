// Feeds arbitrary bytes to the provider reply reader and the timeline mapping,
// and checks that every key they produce belongs to the closed vocabulary.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "processor/analytics/event_list.hpp"
#include "processor/analytics/event_taxonomy.hpp"
#include "processor/analytics/provider_output.hpp"
#include "processor/analytics/retaxonomy.hpp"
#include "util/text.hpp"

namespace {

using namespace orvane::processor;
using namespace orvane::processor::analytics;

// Aborts on the first key outside the vocabulary, which the fuzzer reports as a crash.
void require_closed_keys(const std::vector<ClosedEventRecord>& events) {
    for (const auto& event : events) {
        if (!is_closed_event_key(event.event_key)) std::abort();
    }
}

}  // namespace

// The same input takes several ways: straight to the timeline readers, then through parsing,
// normalising and deriving, and at last as a whole record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    require_closed_keys(derive_canonical_closed_events_from_timeline_text(reply));
    if (auto key = canonicalize_closed_event_key(reply); key && !is_closed_event_key(*key)) std::abort();
    (void)convert_time_fields_to_seconds(reply);

    auto parsed = parse_provider_output(reply);
    // Input that is not structured output goes to the plain text reader, so the steps below run
    // either way.
    std::vector<EventRecord> events = parsed ? parsed->events : parse_plain_text_events(reply);
    for (auto& event : events) normalize_parsed_event(event, 90.0);
    remove_scenery_events(events);
    // Has to run before the record takes the events by move.
    require_closed_keys(derive_closed_events_from_events(events));

    AnalyticsRecord record;
    record.events = std::move(events);
    record.raw_extraction_text = std::string(reply);
    if (parsed) {
        record.timeline_text = parsed->timeline_text.value_or("");
        record.video_summary = parsed->video_summary.value_or("");
        (void)normalize_summary_sentence(parsed->video_summary);
    }
    // substr stops at the end of a shorter reply, so any length gives a valid argument of at most
    // 64 bytes.
    retaxonomize_record_from_timeline(record, std::string(reply.substr(0, 64)));
    require_closed_keys(record.closed_events);
    if (record.primary_location && !normalize_location_key(*record.primary_location)) std::abort();
    return 0;
}
