// The bulk analysis card of the Tools page: scope, mode and (for a deep rerun) the model,
// downscale and frame rate of a reanalysis campaign, with its Start and Cancel buttons. The
// page computes the view data on every frame and appends the card while it is open.
#pragma once

#include "desktop/home/home.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

//! What the card shows, taken from the view once per frame.
struct BulkAnalyzeViewData {
    std::string start_label;
    //! Why Start is disabled; Start is enabled exactly when there is none.
    std::optional<std::string> start_disabled_reason;
    //! A job runs or the scope is being prepared: Start and the dropdowns are disabled.
    bool campaign_running = false;
    ReanalyzeScope scope = ReanalyzeScope::SelectedVideo;
    ReanalyzeMode mode = ReanalyzeMode::DeepRerun;
    //! The selected video's file name, else its id.
    std::optional<std::string> active_video;
    std::size_t filtered_count = 0;
    AnalysisProvider provider = AnalysisProvider::Gemini;
    ScanEffortMode gemini_effort = ScanEffortMode::Fast;
    ScanTwelveLabsModelMode twelvelabs_model = ScanTwelveLabsModelMode::Pegasus15;
    ScanDownscaleTarget downscale_shown = ScanDownscaleTarget::P320;
    ScanFpsTarget fps = ScanFpsTarget::Fps10;
    std::vector<ScanDownscaleTarget> downscale_choices;
    std::vector<ScanFpsTarget> fps_choices;
    std::vector<ProviderChoice> model_choices;
    //! Which of the three dropdowns is open.
    bool model_open = false;
    bool downscale_open = false;
    bool fps_open = false;

    [[nodiscard]] bool can_start() const { return !start_disabled_reason; }
};

//! "Start re-analysis (counting...)" while counting, "Start re-analysis ({n} video{s})" with a
//! count, else "Start re-analysis".
[[nodiscard]] std::string campaign_start_label(bool counting, std::optional<std::uint64_t> count);
//! The first reason the campaign cannot start: it runs, then the empty scope of the selected
//! video, all videos or the filtered videos.
[[nodiscard]] std::optional<std::string> campaign_start_disabled_reason(const DesktopHome& home,
                                                                        std::size_t filtered_count);
//! The view data of the card for the view as it stands.
[[nodiscard]] BulkAnalyzeViewData build_bulk_analyze_view_data(const DesktopHome& home);

//! Appends the card to `parent` (the Tools page's column) and returns it.
[[nodiscard]] ui::Element render_bulk_analyze_modal(const BulkAnalyzeViewData& data, ui::Element parent,
                                                    ui::Window& window, ui::Context<DesktopHome>& cx);

// Rows and lists --------------------------------------------------------------------------------
[[nodiscard]] ui::Element build_reanalyze_scope_row(const ui::WeakEntity<DesktopHome>& home, ReanalyzeScope scope,
                                                    bool selected, std::size_t filtered_count);
[[nodiscard]] ui::Element build_reanalyze_mode_row(const ui::WeakEntity<DesktopHome>& home, ReanalyzeMode mode,
                                                   bool selected);
[[nodiscard]] ui::Element build_bulk_model_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                       const BulkAnalyzeViewData& data);
[[nodiscard]] ui::Element build_bulk_model_option_row(const ui::WeakEntity<DesktopHome>& home, std::size_t position,
                                                      const ProviderChoice& option, bool selected);
[[nodiscard]] ui::Element build_bulk_downscale_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                           const BulkAnalyzeViewData& data);
[[nodiscard]] ui::Element build_bulk_downscale_option_row(const ui::WeakEntity<DesktopHome>& home,
                                                          std::size_t position, ScanDownscaleTarget value,
                                                          bool selected);
[[nodiscard]] ui::Element build_bulk_fps_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                     const BulkAnalyzeViewData& data);
[[nodiscard]] ui::Element build_bulk_fps_option_row(const ui::WeakEntity<DesktopHome>& home, std::size_t position,
                                                    ScanFpsTarget value, bool selected);

// Handlers: each changes the view and redraws ------------------------------------------------------
void select_reanalyze_scope(DesktopHome& home, ReanalyzeScope scope, ui::Context<DesktopHome>& cx);
void select_reanalyze_mode(DesktopHome& home, ReanalyzeMode mode, ui::Context<DesktopHome>& cx);
//! Cancel: only closes the card; the error text and the choices stay.
void close_bulk_analyze_modal(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
