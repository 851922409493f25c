/*
 * Loads the analysis corrections of the selected video and, for each one that names a reanalysis
 * run, tries to compare the video information of its original run with that of the reanalysis.
 * `load` makes a numbered request from the state in `home` and hands it to the keyed store,
 * `load_task` starts `run_load_job` for it, and `accept` caches and publishes what comes back. A
 * comparison that fails does not fail the load: the list is still delivered, with a note on the
 * differences that could not be made.
 */
#include "desktop/metadata/selected_corrections_store.hpp"

#include "desktop/home/home.hpp"
#include "util/text.hpp"

namespace orvane::desktop {
namespace {

// Searched for inside error texts by `run_load_job`, so it has to stay in step with the wording
// `diff_details` uses for a run that does not exist.
constexpr std::string_view kRunNotFound = "run not found";

// Leaves `corrections_request_generation` alone, so the numbering of requests carries on after the
// selection has been cleared.
void selected_corrections_store_reset_corrections_view(DesktopHome& home) {
    home.video_corrections.corrections.clear();
    home.video_corrections.corrections_error.reset();
    home.video_corrections.video_info_diff.clear();
    home.video_corrections.video_info_diff_note.reset();
    home.video_corrections.expanded_correction_ids.clear();
}

constexpr std::string_view kMissingRunIds = "Video info diff unavailable: missing video or run ids.";

//! The details of a run as a diff takes them, or why it cannot.
Result<core::service::VideoDetails> diff_details(Result<std::optional<core::service::VideoDetails>> details,
                                                 std::string_view run_id) {
    // The outer result tells whether the lookup worked, the inner optional whether the run exists;
    // both must hold before the details can be moved out.
    if (!details) return fail("Video info diff unavailable (run lookup): " + details.error());
    if (!*details) return fail("Video info diff unavailable: run not found (" + std::string(run_id) + ").");
    return std::move(**details);
}

//! The two runs of a finished correction's diff.
struct DiffRuns {
    std::string correction_id;
    std::string video_id;
    std::string before_run_id;
    std::string after_run_id;
};

}  // namespace

Result<core::service::VideoDetails> load_run_details_for_diff(std::string_view video_id, std::string_view run_id,
                                                               const StoreConnection& connection) {
    // Trimmed before the test, so an id made only of blanks counts as missing and causes no
    // lookup.
    const std::string vid(trim(video_id));
    const std::string rid(trim(run_id));
    if (vid.empty() || rid.empty()) return fail(std::string(kMissingRunIds));
    return diff_details(core::service::fetch_video_details(connection, vid, rid, kDiffContinuityWindowSeconds), rid);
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
    TextKeyRequest request{*home.selected_video_id,
                           next_request_generation(home.video_corrections.corrections_request_generation)};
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
    // Without a list there is nothing to compare; the error travels in `corrections` and the diffs
    // stay empty.
    if (!out.corrections) return out;
    std::vector<DiffRuns> pending;
    for (const auto& correction : *out.corrections) {
        const std::string_view reanalysis_run_id =
            correction.reanalysis_run_id ? trim(*correction.reanalysis_run_id) : std::string_view();
        if (reanalysis_run_id.empty()) continue;  // still pending
        std::string_view diff_video_id = trim(correction.video_id);
        // A correction without a video id of its own is taken to belong to the video being loaded.
        if (diff_video_id.empty()) diff_video_id = video_id;
        pending.push_back({correction.correction_id, std::string(trim(diff_video_id)),
                           std::string(trim(correction.original_run_id)), std::string(reanalysis_run_id)});
    }
    // The details of every run the diffs compare, looked up together.
    std::vector<std::pair<std::string, std::string>> runs;
    // Blank ids are left out and repeated runs are kept, because the results are later read back
    // purely by position. If the first diff lacks its before run and the second has both, the list
    // is [after 1, before 2, after 2].
    for (const DiffRuns& diff : pending) {
        if (diff.video_id.empty()) continue;
        if (!diff.before_run_id.empty()) runs.emplace_back(diff.video_id, diff.before_run_id);
        if (!diff.after_run_id.empty()) runs.emplace_back(diff.video_id, diff.after_run_id);
    }
    auto looked_up = runs.empty() ? std::vector<Result<std::optional<core::service::VideoDetails>>>()
                                  : core::service::fetch_runs_details(connection, runs, kDiffContinuityWindowSeconds);
    std::size_t next_run = 0;
    // Must skip exactly the ids that were skipped when `runs` was filled, since only a real lookup
    // advances `next_run`. A mismatch would give a diff the details of another run.
    const auto details_of = [&](const DiffRuns& diff, const std::string& run_id) -> Result<core::service::VideoDetails> {
        if (diff.video_id.empty() || run_id.empty()) return fail(std::string(kMissingRunIds));
        return diff_details(looked_up.at(next_run++), run_id);
    };
    std::vector<std::string> errors;
    for (const DiffRuns& runs_of_diff : pending) {
        // Both sides are fetched before either is tested: stopping at a failed before run would
        // leave its after result unread and shift every later diff by one.
        auto before = details_of(runs_of_diff, runs_of_diff.before_run_id);
        auto after = details_of(runs_of_diff, runs_of_diff.after_run_id);
        Result<VideoInfoDiff> diff = !before  ? fail("Video info diff unavailable (before run): " + before.error())
                                     : !after ? fail("Video info diff unavailable (after run): " + after.error())
                                              : Result<VideoInfoDiff>(run_summary_rows(*before, *after));
        // A run that no longer exists just leaves its correction without a diff; other failures,
        // missing ids included, are collected for the note.
        if (diff) {
            out.diffs.insert_or_assign(runs_of_diff.correction_id, std::move(*diff));
        } else if (diff.error().find(kRunNotFound) == std::string::npos) {
            errors.push_back(runs_of_diff.correction_id + ": " + diff.error());
        }
    }
    // The count covers all failures but only the first two are quoted: three failures give "...
    // for 3 correction record(s): a | b".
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
    // The job captures its own copies of the key and the connection, so it does not reach into the
    // store while it runs.
    start_keyed_load(*this, cx, request,
                     [video_id = request.key, connection = connection] { return run_load_job(video_id, connection); });
}

void SelectedVideoCorrectionsStore::accept(TextKeyRequest request, SelectedVideoCorrections result) {
    // Copied into the cache before the moves below empty `request` and `result`. A list that
    // failed is not cached, while one that loaded is cached together with its diff note.
    if (result.corrections) cache.insert_or_assign(request.key, result);
    latest_result = Loaded{std::move(request), std::move(result)};
}

}  // namespace orvane::desktop
