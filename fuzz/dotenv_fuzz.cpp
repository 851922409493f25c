// Feeds arbitrary bytes to the .env reader: every name it gives is non-empty.
#include "fuzz_check.hpp"
#include "util/env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = orvane::parse_dotenv(orvane::fuzz::input_text(data, size));
    if (!entries) return 0;
    for (const auto& [name, value] : *entries) orvane::fuzz::require(!name.empty());
    return 0;
}
