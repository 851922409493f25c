// The "Reanalyze selected video" dialog over the window, and the option lists and handlers of
// the four reanalysis choices that the bulk analysis dialog shares with it.
#pragma once

#include "desktop/scan/scan_texts.hpp"
#include "desktop/settings.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

// Choices and their texts -------------------------------------------------------------------
//! "{provider} / {model id}", as "Gemini / gemini-3.5-flash".
[[nodiscard]] std::string reanalyze_model_option_label(const ProviderChoice& option);
//! The option of the current provider whose model is the current choice.
[[nodiscard]] bool reanalyze_model_option_selected(const ProviderChoice& option, AnalysisProvider provider,
                                                   ScanEffortMode effort, ScanTwelveLabsModelMode twelvelabs);
//! "{provider} / {model id}" of the provider and its chosen model: the model trigger's label.
[[nodiscard]] std::string reanalyze_model_trigger_label(AnalysisProvider provider, ScanEffortMode effort,
                                                        ScanTwelveLabsModelMode twelvelabs);
//! The downscale a provider offers: TwelveLabs only 480p and 360p, Gemini all six.
[[nodiscard]] std::vector<ScanDownscaleTarget> reanalyze_downscale_choices(AnalysisProvider provider);
//! The downscale shown and marked: with TwelveLabs, 360p for anything but 480p.
[[nodiscard]] ScanDownscaleTarget shown_reanalyze_downscale(AnalysisProvider provider, ScanDownscaleTarget target);
[[nodiscard]] std::vector<ScanFpsTarget> reanalyze_fps_choices();
//! "Original", "480p" ... "160p".
[[nodiscard]] std::string_view reanalyze_downscale_label(ScanDownscaleTarget target);
//! "Original", "20", "10", "5", "1".
[[nodiscard]] std::string_view reanalyze_fps_label(ScanFpsTarget target);

// Option lists: a column of rows with the ids "{row id}#{position}" ---------------------------
[[nodiscard]] ui::Element build_reanalyze_model_option_row(const ui::WeakEntity<DesktopHome>& home,
                                                           std::string_view row_id, std::size_t position,
                                                           const ProviderChoice& option, bool selected);
[[nodiscard]] ui::Element build_reanalyze_downscale_option_row(const ui::WeakEntity<DesktopHome>& home,
                                                               std::string_view row_id, std::size_t position,
                                                               ScanDownscaleTarget value, bool selected);
[[nodiscard]] ui::Element build_reanalyze_fps_option_row(const ui::WeakEntity<DesktopHome>& home,
                                                         std::string_view row_id, std::size_t position,
                                                         ScanFpsTarget value, bool selected);
//! The rows of `options` for the current choices.
[[nodiscard]] ui::Element build_reanalyze_model_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                            std::string_view row_id,
                                                            const std::vector<ProviderChoice>& options,
                                                            AnalysisProvider provider, ScanEffortMode effort,
                                                            ScanTwelveLabsModelMode twelvelabs);
[[nodiscard]] ui::Element build_reanalyze_downscale_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                                std::string_view row_id,
                                                                const std::vector<ScanDownscaleTarget>& choices,
                                                                ScanDownscaleTarget shown);
[[nodiscard]] ui::Element build_reanalyze_fps_option_list(const ui::WeakEntity<DesktopHome>& home,
                                                          std::string_view row_id,
                                                          const std::vector<ScanFpsTarget>& choices,
                                                          ScanFpsTarget current);

// The dialog ----------------------------------------------------------------------------------
//! The backdrop with the dialog's card, as the view's state shows it; every control disabled
//! while a job runs.
[[nodiscard]] ui::Element render_reanalyze_modal(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

// Handlers: each changes the view and redraws --------------------------------------------------
//! Provider and its key for the job (not saved), the chosen model; TwelveLabs takes 360p
//! unless 480p or 360p is chosen.
void select_reanalyze_model_option(DesktopHome& home, const ProviderChoice& option, ui::Context<DesktopHome>& cx);
void select_reanalyze_downscale_option(DesktopHome& home, ScanDownscaleTarget value, ui::Context<DesktopHome>& cx);
void select_reanalyze_fps_option(DesktopHome& home, ScanFpsTarget value, ui::Context<DesktopHome>& cx);
//! Closes the dialog, its error line and every popover.
void close_reanalyze_modal(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The backdrop's press: closes like Close, but nothing while a job runs.
void dismiss_reanalyze_modal(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
