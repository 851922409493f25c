// Feeds arbitrary bytes to the reader of the model's filter-name suggestions.
#include "fuzz_check.hpp"
#include "processor/filter_canonicalization.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor::filter_canonicalization;
    (void)parse_filter_canonicalization_suggestions(orvane::fuzz::input_text(data, size));
    return 0;
}
