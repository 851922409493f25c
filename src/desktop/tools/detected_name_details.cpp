// The capture details of a detected drone name: the newest videos whose latest run carries it,
// looked up off the UI thread, and the preview of the newest one.
#include "core/filter_canonicalization.hpp"
#include "desktop/tools/detected_names.hpp"
#include "desktop/home/home.hpp"
#include "desktop/media_paths.hpp"

namespace orvane::desktop {

using core::filter_canonicalization::RawDroneExample;
using ExamplesResult = Result<std::vector<RawDroneExample>>;

//! How many examples the window lists.
constexpr std::size_t kCaptureExampleLimit = 5;

void show_detected_name_details(DesktopHome& home, const std::string& raw_name, ui::Context<DesktopHome>& cx) {
    if (home.tools.detected_name_details_name == raw_name) {
        close_detected_name_details(home.tools, cx);
        return;
    }
    home.tools.detected_name_details_name = raw_name;
    home.tools.detected_name_details_examples.clear();
    home.tools.detected_name_details_error.reset();
    home.tools.detected_name_details_loading = true;
    // Replacing the task cancels a lookup still running for another name.
    home.tools.detected_name_details_task = cx.background<ExamplesResult>(
        [location = home.database, raw_name] {
            return core::filter_canonicalization::load_raw_drone_examples(location, raw_name, kCaptureExampleLimit);
        },
        [raw_name](DesktopHome& h, ExamplesResult result, ui::Context<DesktopHome>& hcx) {
            if (h.tools.detected_name_details_name != raw_name || !h.tools.detected_name_details_loading) return;
            h.tools.detected_name_details_loading = false;
            if (result) {
                h.tools.detected_name_details_examples = std::move(*result);
            } else {
                h.tools.detected_name_details_error = result.error();
            }
            hcx.notify();
        });
    cx.notify();
}

void close_detected_name_details(ToolsState& tools, ui::Context<DesktopHome>& cx) {
    tools.detected_name_details_name.reset();
    tools.detected_name_details_examples.clear();
    tools.detected_name_details_error.reset();
    tools.detected_name_details_loading = false;
    tools.detected_name_details_task.cancel();
    cx.notify();
}

std::optional<PreviewSource> tools_preview_source(const ToolsState& tools) {
    if (!tools.detected_name_details_name || tools.detected_name_details_examples.empty()) return std::nullopt;
    auto source = build_preview_source(PreviewVideo::of(tools.detected_name_details_examples.front()));
    if (!source || !*source) return std::nullopt;
    return std::move(**source);
}

}  // namespace orvane::desktop
