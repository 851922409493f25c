// Feeds arbitrary bytes to the readers of TwelveLabs' replies: the strict
// JSON parse, the five wire records, the generated text and the error detail.
#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "processor/providers/twelvelabs.hpp"
#include "processor/providers/twelvelabs/client.hpp"
#include "processor/providers/twelvelabs/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::processor::providers::twelvelabs;
    const auto text = orvane::fuzz::input_text(data, size);
    (void)format_api_error(500, text);
    auto parsed = parse_reply_json(text);
    if (!parsed) return 0;
    (void)read_upload_url(*parsed);
    (void)read_upload_url_list(*parsed);
    (void)read_multipart_upload_session(*parsed);
    (void)read_upload_status(*parsed);
    (void)read_analysis_task_create(*parsed);
    (void)read_analysis_task_status(*parsed);
    if (auto generated = extract_generated_text(*parsed)) orvane::fuzz::require(!generated->empty());
    return 0;
}
