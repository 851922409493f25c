// Feeds arbitrary bytes to the readers of Gemini's replies: generated text,
// embeddings and error bodies.
#include "fuzz_check.hpp"
#include "processor/providers/gemini.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor::providers::gemini;
    const std::string body(orvane::fuzz::input_text(data, size));
    (void)extract_generated_text(body);
    (void)parse_embedding(body);
    if (auto message = gemini_error_message(body)) orvane::fuzz::require(!message->empty());
    (void)is_spend_cap_error(body);
    (void)is_resource_exhausted_error(body);
    return 0;
}
