// Feeds arbitrary bytes to the readers of the model's OSD answers: the cut to
// the JSON object, one frame's metadata and the batch of samples.
#include "fuzz_check.hpp"
#include "processor/osd_frames.hpp"
#include "processor/osd_metadata.hpp"
#include "util/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor;
    const auto reply = orvane::fuzz::input_text(data, size);
    auto object = extract_json_object_text(reply);
    if (object) orvane::fuzz::require(object->size() <= reply.size());
    const std::string_view text = object ? std::string_view(*object) : reply;
    (void)orvane::json_read_document(text, [](orvane::JsonReader& reader) { return OsdMetadata::deserialize(reader); });
    (void)orvane::json_read_document(text, [](orvane::JsonReader& reader) { return OsdBatchResponse::deserialize(reader); });
    (void)orvane::json_read_document(text, [](orvane::JsonReader& reader) { return OsdAnalysis::deserialize(reader); });
    return 0;
}
