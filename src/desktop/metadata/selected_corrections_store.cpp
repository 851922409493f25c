#include "desktop/metadata/selected_corrections_store.hpp"

#include "desktop/home/home.hpp"
#include "util/text.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kRunNotFound = "run not found";

void selected_corrections_store_reset_corrections_view(DesktopHome& home) {
    home.corrections.clear();
    home.corrections_error.reset();
    home.video_info_diff.clear();
    home.video_info_diff_note.reset();
    home.expanded_correction_ids.clear();
}

//! The diff of one finished correction, or why there is none.
Result<VideoInfoDiff> correction_diff(const processor::persistence::AnalysisCorrection& correction,
                                      std::string_view requested_video_id, std::string_view reanalysis_run_id,
                                      const StoreConnection& connection) {
    std::string_view video_id = trim(correction.video_id);
    if (video_id.empty()) video_id = requested_video_id;
    auto before = load_run_details_for_diff(video_id, correction.original_run_id, connection);
    if (!before) return fail("Video info diff unavailable (before run): " + before.error());
    auto after = load_run_details_for_diff(video_id, reanalysis_run_id, connection);
    if (!after) return fail("Video info diff unavailable (after run): " + after.error());
    return run_summary_rows(*before, *after);
}

}  // namespace

Result<core::service::VideoDetails> load_run_details_for_diff(std::string_view video_id, std::string_view run_id,
                                                               const StoreConnection& connection) {
    const std::string vid(trim(video_id));
    const std::string rid(trim(run_id));
    if (vid.empty() || rid.empty()) return fail("Video info diff unavailable: missing video or run ids.");
    auto details = core::service::fetch_video_details(connection, vid, rid, kDiffContinuityWindowSeconds);
    if (!details) return fail("Video info diff unavailable (run lookup): " + details.error());
    if (!*details) return fail("Video info diff unavailable: run not found (" + rid + ").");
    return std::move(**details);
}

void SelectedVideoCorrectionsStore::load(DesktopHome& home, ui::App& app) {
    if (!home.corrections_store) return;
    if (!home.selected_video_id) {
        selected_corrections_store_reset_corrections_view(home);
        home.corrections_store.update(
            app, [](SelectedVideoCorrectionsStore& store, ui::Context<SelectedVideoCorrectionsStore>& cx) {
                store.forget_load(cx);
            });
        return;
    }
    TextKeyRequest request{*home.selected_video_id, next_request_generation(home.corrections_request_generation)};
    home.corrections_store.update(
        app, [&](SelectedVideoCorrectionsStore& store, ui::Context<SelectedVideoCorrectionsStore>& cx) {
            request_keyed_load(store, cx, std::move(request));
        });
}

void SelectedVideoCorrectionsStore::clear(ui::Context<SelectedVideoCorrectionsStore>& cx) {
    cache.clear();
    forget_load(cx);
}

SelectedVideoCorrections SelectedVideoCorrectionsStore::run_load_job(const std::string& video_id,
                                                                     const StoreConnection& connection) {
    SelectedVideoCorrections out;
    out.corrections = processor::persistence::list_analysis_corrections_for_video(
        connection.url, connection.auth_token, video_id, kSelectedVideoCorrectionsLimit);
    if (!out.corrections) return out;
    std::vector<std::string> errors;
    for (const auto& correction : *out.corrections) {
        const std::string_view reanalysis_run_id =
            correction.reanalysis_run_id ? trim(*correction.reanalysis_run_id) : std::string_view();
        if (reanalysis_run_id.empty()) continue;  // still pending
        auto diff = correction_diff(correction, video_id, reanalysis_run_id, connection);
        if (diff) {
            out.diffs.insert_or_assign(correction.correction_id, std::move(*diff));
        } else if (diff.error().find(kRunNotFound) == std::string::npos) {
            errors.push_back(correction.correction_id + ": " + diff.error());
        }
    }
    if (!errors.empty()) {
        std::string text = "Video info diff unavailable for " + std::to_string(errors.size()) + " correction record(s): ";
        text += errors[0];
        if (errors.size() > 1) text += " | " + errors[1];
        out.diff_error = std::move(text);
    }
    return out;
}

void SelectedVideoCorrectionsStore::load_task(TextKeyRequest request,
                                              ui::Context<SelectedVideoCorrectionsStore>& cx) {
    start_keyed_load(*this, cx, request,
                     [video_id = request.key, connection = connection] { return run_load_job(video_id, connection); });
}

void SelectedVideoCorrectionsStore::accept(TextKeyRequest request, SelectedVideoCorrections result) {
    if (result.corrections) cache.insert_or_assign(request.key, result);
    latest_result = Loaded{std::move(request), std::move(result)};
}

}  // namespace orvane::desktop
