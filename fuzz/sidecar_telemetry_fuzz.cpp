// Feeds arbitrary bytes to the sidecar telemetry readers: the token scan of a
// raw sidecar file, the name and VTX readers of its tokens, and the reader of
// the text model's JSON answer about it.
#include "fuzz_check.hpp"
#include "processor/sidecar_context.hpp"
#include "processor/sidecar_telemetry.hpp"
#include "util/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor;
    const auto text = orvane::fuzz::input_text(data, size);
    constexpr std::size_t kMaxTokens = 64;
    const auto tokens = extract_osd_tokens_from_bytes(text, kMaxTokens);
    orvane::fuzz::require(tokens.size() <= kMaxTokens);
    std::string joined;
    for (const auto& token : tokens) joined += token + "\n";
    (void)extract_drone_name_from_tokens(joined);
    (void)infer_vtx_type_from_tokens(joined);
    (void)orvane::json_read_document(text, [](orvane::JsonReader& reader) { return OsdSidecarParsed::deserialize(reader); });
    (void)orvane::json_read_document(text, [](orvane::JsonReader& reader) { return SidecarContext::deserialize(reader); });
    return 0;
}
