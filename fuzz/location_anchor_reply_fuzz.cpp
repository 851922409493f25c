// Feeds arbitrary bytes to the readers of the model's location-anchor answers:
// the frame selection and the match verification.
#include "fuzz_check.hpp"
#include "processor/app/location_anchor_poc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor::app;
    const auto text = orvane::fuzz::input_text(data, size);
    (void)parse_frame_selection_response(text);
    (void)parse_verifier_response(text);
    return 0;
}
