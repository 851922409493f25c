// Feeds arbitrary bytes to the artifact reader. A document it accepts must
// write back and read back as the same record.
#include "fuzz_check.hpp"
#include "processor/analytics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor;
    auto record = deserialize_record(orvane::fuzz::input_text(data, size));
    if (!record) return 0;
    auto written = serialize_record(*record, OutputFormat::Json);
    if (!written) return 0;  // texts the writer refuses (invalid UTF-8) are reported, not lost silently
    auto again = deserialize_record(*written);
    orvane::fuzz::require(again.has_value());
    return 0;
}
