/*
 * Saves the cuts draft through a single writer thread and brings stored cuts back into the draft.
 * `persist_cut_draft` turns the whole draft into one upsert or delete job, starts the writer on
 * first use and posts the job; `run_cut_writer` carries out the jobs in order, and
 * `drain_cut_write_results` applies the answers to the view's state. The draft's serial links a
 * job to its answer, so a late answer cannot change the ids of a draft opened since. Opening goes
 * the other way: `open_saved_cut` asks for the details, and `apply_finished_saved_cut_load` fills
 * the draft if that cut is still the active one.
 */
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/cuts/cut_actions.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/observers.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

namespace {

// The longest single wait for a job. When it runs out, the writer checks whether the channel is
// closed and otherwise waits again.
constexpr auto kWriterIdleWait = std::chrono::milliseconds(500);

//! The folder the cut was last exported to, while it is still a folder.
std::optional<std::string> last_export_folder(const saved_cuts::SavedCut& cut) {
    if (!cut.export_artifact_uri) return std::nullopt;
    const std::string_view path = trim(*cut.export_artifact_uri);
    if (path.empty()) return std::nullopt;
    // "/videos/a.mp4" gives "/videos". A bare "a.mp4" has no parent, so no folder is returned.
    const std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec) || ec) return std::nullopt;
    std::string text = folder.string();
    // The folder goes into a text input, so a path that is not valid UTF-8 is given up rather than
    // altered.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Turns an exception from the storage into a failed result, so the writer still answers that job
// and goes on to the next. The return type of `f` must therefore be one that `fail` converts to.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(std::string("Saving the cut failed: ") + e.what());
    } catch (...) {
        return fail(std::string("Saving the cut failed."));
    }
}

//! The writer thread's own memory: the id each draft's writes got, and the ids it deleted.
struct WriterState {
    // Used by the writer thread alone, so it needs no lock. `draft_ids` goes from draft serial to
    // cut id.
    CutStorage storage;
    std::map<std::uint64_t, std::string> draft_ids;
    std::set<std::string> deleted_ids;

    // Finds the id the write should have by now, as the draft may not have seen earlier answers.
    // If draft 7 posts two upserts without an id and the first is stored as "c1", the second finds
    // "c1" under 7 and updates that cut instead of making another. An id that was deleted is
    // replaced in the same way, or left unset if the serial has none.
    CutWriteResult upsert(std::uint64_t serial, saved_cuts::SavedCutInput input) {
        std::string id = input.cut_id.value_or(std::string());
        if (id.empty() || deleted_ids.contains(id)) {
            auto known = draft_ids.find(serial);
            id = known != draft_ids.end() ? known->second : std::string();
        }
        input.cut_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
        Result<std::string> written = guarded([&] { return storage.upsert(std::move(input)); });
        if (written) {
            // Remembered before the answer is sent, so the next job of this draft can use it at
            // once. The id exists again, so it no longer counts as deleted.
            draft_ids[serial] = *written;
            deleted_ids.erase(*written);
        }
        return {serial, CutWriteKind::Upserted, std::move(written)};
    }

    // The id may be empty when the draft was emptied before its first upsert was answered; the
    // serial then leads to the cut that was made.
    CutWriteResult remove(std::uint64_t serial, std::string id) {
        if (id.empty() || deleted_ids.contains(id)) {
            auto known = draft_ids.find(serial);
            id = known != draft_ids.end() ? known->second : std::string();
        }
        // There is nothing to delete. This counts as success with an empty id, which
        // `apply_cut_write_result` takes as "nothing changed".
        if (id.empty()) return {serial, CutWriteKind::Deleted, std::string()};
        Status removed = guarded([&] { return storage.remove(id); });
        // After a failure both collections stay as they are, so a later delete can still find the
        // cut.
        if (!removed) return {serial, CutWriteKind::Deleted, fail(std::move(removed.error()))};
        // Marking the id and forgetting the serial go together: an upsert that still carries the
        // old id then finds no known one and is written without an id.
        deleted_ids.insert(id);
        draft_ids.erase(serial);
        return {serial, CutWriteKind::Deleted, std::move(id)};
    }
};

//! True when a later upsert of the same draft follows `at` in the batch with no delete of that
//! draft in between: the later one carries everything this one would write.
bool superseded_in_batch(const std::deque<CutWriteJob>& batch, std::size_t at) {
    // Just the next job of the same draft decides. For upsert 7, upsert 8, upsert 7, the first is
    // superseded and the job of draft 8 is skipped over. For upsert 7, delete 7, upsert 7, the
    // first is written, because a delete comes next.
    const std::uint64_t serial = batch[at].draft_serial;
    for (std::size_t i = at + 1; i < batch.size(); ++i) {
        if (batch[i].draft_serial != serial) continue;
        return std::holds_alternative<CutUpsertWrite>(batch[i].write);
    }
    return false;
}

// Waits for one job, adds whatever else is already queued, and works through that batch in order.
// Taking the queue as a batch is what lets a burst of edits to one draft end in a single write.
void run_cut_writer(Receiver<CutWriteJob> jobs, Sender<CutWriteResult> results, CutStorage storage) {
    WriterState state{std::move(storage), {}, {}};
    for (;;) {
        auto first = jobs.recv_timeout(kWriterIdleWait);
        if (!first) {
            // The thread ends when a wait brings no job and the sending side is gone; a mere
            // timeout starts another wait.
            if (jobs.disconnected()) return;
            continue;
        }
        std::deque<CutWriteJob> batch;
        batch.push_back(std::move(*first));
        while (auto next = jobs.try_recv()) batch.push_back(std::move(*next));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            CutWriteJob& job = batch[i];
            if (auto* up = std::get_if<CutUpsertWrite>(&job.write)) {
                // A skipped job is answered too, since `CutWriter` counts one result for each
                // posted job. The results of `send` are ignored, so writing goes on even if nobody
                // takes the answers.
                if (superseded_in_batch(batch, i)) {
                    (void)results.send({job.draft_serial, CutWriteKind::Superseded, std::string()});
                    continue;
                }
                (void)results.send(state.upsert(job.draft_serial, std::move(up->input)));
            } else {
                (void)results.send(state.remove(job.draft_serial, std::get<CutDeleteWrite>(job.write).cut_id));
            }
        }
    }
}


}  // namespace

// Draft saves and the write-back after an export both build their clips through this copy. A field
// added to the clip must be added here too, or it will not reach the storage.
saved_cuts::SavedCutClipInput saved_cut_clip_input(const saved_cuts::SavedCutClip& clip) {
    saved_cuts::SavedCutClipInput in;
    in.clip_id = clip.clip_id;
    in.source_surface = clip.source_surface;
    in.source_label = clip.source_label;
    in.source_video_id = clip.source_video_id;
    in.source_run_id = clip.source_run_id;
    in.source_path = clip.source_path;
    in.event_offset_seconds = clip.event_offset_seconds;
    in.before_seconds = clip.before_seconds;
    in.after_seconds = clip.after_seconds;
    in.start_offset_seconds = clip.start_offset_seconds;
    in.end_offset_seconds = clip.end_offset_seconds;
    in.source_processed_fps = clip.source_processed_fps;
    in.source_processed_height = clip.source_processed_height;
    in.availability_state = clip.availability_state;
    return in;
}

// Both functions hold their own copies of the location and token, because they run later on the
// writer thread, when the caller's strings may be gone.
CutStorage database_cut_storage(std::string location, std::optional<std::string> auth_token) {
    return {
        [location, auth_token](saved_cuts::SavedCutInput input) {
            return saved_cuts::upsert_saved_cut(location, auth_token, std::move(input));
        },
        [location, auth_token](std::string_view cut_id) {
            return saved_cuts::delete_saved_cut(location, auth_token, cut_id);
        },
    };
}

// Two channels join the sides: jobs go to the thread and results come back. The thread gets the
// job receiver and the result sender, the returned writer the opposite ends. Once the job sender
// is gone, the loop sees the disconnect and returns.
Result<CutWriter> CutWriter::start(CutStorage storage) {
    auto [job_sender, job_receiver] = make_channel<CutWriteJob>();
    auto [result_sender, result_receiver] = make_channel<CutWriteResult>();
    auto started = spawn_worker([jobs = std::move(job_receiver), results = std::move(result_sender),
                                 storage = std::move(storage)]() mutable {
        run_cut_writer(std::move(jobs), std::move(results), std::move(storage));
    });
    if (!started) return fail("Failed to start the cut writer: " + started.error());
    return CutWriter(std::move(job_sender), std::move(result_receiver));
}

bool CutWriter::post(CutWriteJob job) {
    // The kind and the serial are read first, because `job` is moved into the channel below.
    const bool is_upsert = std::holds_alternative<CutUpsertWrite>(job.write);
    const std::uint64_t serial = job.draft_serial;
    if (!jobs_.send(std::move(job))) return false;
    // Counted only after the send succeeded, so a job that was not accepted leaves no answer to
    // wait for. The serial is likewise noted for accepted upserts only.
    ++pending_;
    if (is_upsert) upserted_serial_ = serial;
    return true;
}

std::vector<CutWriteResult> CutWriter::drain() {
    std::vector<CutWriteResult> ready;
    while (auto result = results_.try_recv()) ready.push_back(std::move(*result));
    // The subtraction is capped because the count is unsigned: with 1 pending and 2 results it
    // becomes 0 instead of wrapping around.
    pending_ -= std::min(pending_, ready.size());
    return ready;
}

// Takes at most one result and hands it to the caller, who must apply it, as it will not turn up
// in a later `drain`. On a timeout the count stays unchanged.
std::optional<CutWriteResult> CutWriter::wait(std::chrono::milliseconds timeout) {
    auto result = results_.recv_timeout(timeout);
    if (result && pending_ > 0) --pending_;
    return result;
}

// The export fields are looked up in the loaded list of cuts, by the draft's id. A draft without
// an id, or with one that is not in the list, gets empty fields.
SavedCutExportFields find_saved_cut_export_fields(const CutDraft& draft) {
    if (!draft.saved_cut_id) return {};
    for (const auto& cut : draft.saved_cuts) {
        if (cut.cut_id == *draft.saved_cut_id) {
            return {cut.last_export_name, cut.last_export_height, cut.last_export_fps, cut.export_artifact_uri};
        }
    }
    return {};
}

// Clips with a name give an upsert, clips with a blank name give no job, and no clips give a
// delete if something may be stored. For example, a first clip is added and removed again before
// its upsert is answered: the draft has no id yet, but `maybe_stored` is true, so a delete with an
// empty id is posted and the writer finds the cut by serial.
std::optional<CutWriteJob> build_cut_write(const CutDraft& draft, bool maybe_stored) {
    if (!draft.clips.empty()) {
        const std::string_view name = trim(draft.name);
        if (name.empty()) return std::nullopt;
        SavedCutExportFields kept = find_saved_cut_export_fields(draft);
        saved_cuts::SavedCutInput input;
        input.cut_id = draft.saved_cut_id;
        input.name = std::string(name);
        input.last_export_name = std::move(kept.last_export_name);
        input.last_export_height = kept.last_export_height;
        input.last_export_fps = kept.last_export_fps;
        input.export_artifact_uri = std::move(kept.export_artifact_uri);
        // The job carries the complete clip list, not a change to it. This is why the writer can
        // skip an upsert that is followed by a newer one of the same draft.
        input.clips.reserve(draft.clips.size());
        for (const auto& clip : draft.clips) input.clips.push_back(saved_cut_clip_input(clip));
        return CutWriteJob{draft.draft_serial, CutUpsertWrite{std::move(input)}};
    }
    if (draft.saved_cut_id || maybe_stored) {
        return CutWriteJob{draft.draft_serial, CutDeleteWrite{draft.saved_cut_id.value_or(std::string())}};
    }
    return std::nullopt;
}

// The main view's side -------------------------------------------------------------------

void persist_cut_draft(DesktopHome& home, ui::Context<DesktopHome>&) {
    // An accepted upsert may not be answered yet, so the draft's own id is not enough to tell
    // whether there is something to delete.
    const bool maybe_stored =
        home.cuts.cut_writer && home.cuts.cut_writer->has_upserted(home.cuts.cut_draft.draft_serial);
    auto job = build_cut_write(home.cuts.cut_draft, maybe_stored);
    if (!job) return;
    if (!home.cuts.cut_writer) {
        // The writer starts with the first job. A storage factory, if set, takes the place of the
        // database. After a failed start no writer is kept, so the next save tries again.
        auto started = CutWriter::start(home.cuts.cut_storage_factory
                                            ? home.cuts.cut_storage_factory()
                                            : database_cut_storage(home.database.url, home.database.auth_token));
        if (!started) {
            home.cuts.cut_draft.cuts_error = started.error();
            return;
        }
        home.cuts.cut_writer.emplace(std::move(*started));
    }
    if (!home.cuts.cut_writer->post(std::move(*job)))
        home.cuts.cut_draft.cuts_error = "Failed to save the cut: the cut writer stopped.";
}

void apply_cut_write_result(DesktopHome& home, CutWriteResult result, ui::Context<DesktopHome>& cx) {
    // The later upsert of the same draft gets its own answer, which does the work below.
    if (result.kind == CutWriteKind::Superseded) return;
    if (!result.outcome) {
        // The draft in memory stays as it is; the next edit writes it whole again.
        home.cuts.cut_draft.cuts_error = std::move(result.outcome.error());
        return;
    }
    // Opening another cut moves the serial on, so an answer for the earlier draft cannot put its
    // id on the present one.
    const bool same_draft = result.draft_serial == home.cuts.cut_draft.draft_serial;
    if (result.kind == CutWriteKind::Upserted) {
        if (same_draft) {
            // From here on the draft's writes carry the id themselves, and an export started now
            // will be recorded on this cut.
            home.cuts.cut_draft.saved_cut_id = *result.outcome;
            home.cuts.cut_draft.active_cut_id = *result.outcome;
            home.cuts.cut_draft.draft_is_new = false;
            home.cuts.cut_draft.cuts_error.reset();
        }
    } else {
        // No cut was deleted, so the draft, the details and the list are all still right.
        if (result.outcome->empty()) return;
        // If clips were added again after the delete was posted, the draft keeps its ids for now.
        // Its next upsert may carry the deleted id, which `WriterState::upsert` replaces.
        if (same_draft && home.cuts.cut_draft.clips.empty()) {
            home.cuts.cut_draft.saved_cut_id.reset();
            home.cuts.cut_draft.active_cut_id.reset();
            home.cuts.cut_draft.draft_is_new = true;
            home.cuts.cut_draft.cuts_error.reset();
        }
    }
    // Reached for answers of earlier drafts as well, because the stored cuts changed whichever
    // draft is open.
    clear_saved_cut_details(home, cx);
    home.reload_saved_cuts(cx);
}

void drain_cut_write_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (!home.cuts.cut_writer) return;
    for (auto& result : home.cuts.cut_writer->drain()) apply_cut_write_result(home, std::move(result), cx);
}

void clear_saved_cut_details(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (!home.saved_cut_details_store) return;
    home.saved_cut_details_store.update(
        cx.app(), [](SavedCutDetailsStore& store, ui::Context<SavedCutDetailsStore>& scx) { store.clear(scx); });
}

// Only marks the cut as active and asks for its details; the clips and inputs of the draft stay
// until the load is applied. The page is worked out from the list so that it can follow the chosen
// cut.
void open_saved_cut(DesktopHome& home, std::string_view cut_id, ui::Context<DesktopHome>& cx) {
    const std::string id(trim(cut_id));
    if (id.empty()) {
        home.cuts.cut_draft.cuts_error = "Missing cut id.";
        return;
    }
    home.cuts.cut_draft.active_cut_id = id;
    home.cuts.cut_draft.saved_cuts_page =
        saved_cuts_page_for(home.cuts.cut_draft.saved_cuts, id, home.cuts.cut_draft.saved_cuts_page);
    home.cuts.cut_draft.cuts_error.reset();
    home.cuts.cut_draft.cuts_status = "Opening cut...";
    // Each opening takes a new generation number, which travels with the request.
    const std::uint64_t generation = next_request_generation(home.cuts.cut_draft.details_generation);
    if (!home.saved_cut_details_store) return;
    home.saved_cut_details_store.update(cx.app(),
                                        [&](SavedCutDetailsStore& store, ui::Context<SavedCutDetailsStore>& scx) {
                                            store.load(TextKeyRequest{id, generation}, scx);
                                        });
}

void apply_finished_saved_cut_load(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx) {
    if (!home.cuts.pending_saved_cut_load) return;
    SavedCutLoadResult finished = std::move(*home.cuts.pending_saved_cut_load);
    // Moving the value out leaves the optional engaged, so it is reset here; otherwise the next
    // call would apply the same load again.
    home.cuts.pending_saved_cut_load.reset();
    // If cut "a" and then cut "b" were opened, a load of "a" that finishes now is dropped, because
    // "b" is the active id.
    if (!home.cuts.cut_draft.active_cut_id || *home.cuts.cut_draft.active_cut_id != finished.cut_id) return;
    // The outcome has two levels: the load itself may fail, or it may succeed and find no cut. In
    // both cases the "Opening cut..." status is taken away and the draft keeps its contents.
    if (!finished.outcome) {
        home.cuts.cut_draft.cuts_error = std::move(finished.outcome.error());
        home.cuts.cut_draft.cuts_status.reset();
    } else if (!*finished.outcome) {
        home.cuts.cut_draft.cuts_error = "Cut not found.";
        home.cuts.cut_draft.cuts_status.reset();
    } else {
        open_saved_cut_in_draft(home, std::move(**finished.outcome), window, cx);
    }
}

void open_saved_cut_in_draft(DesktopHome& home, saved_cuts::SavedCut cut, ui::Window&, ui::Context<DesktopHome>& cx) {
    // This has to come first, while the draft still has its old clips and serial; below, both are
    // replaced.
    commit_cut_clip_move(home, cx);
    CutDraft& d = home.cuts.cut_draft;
    d.strip_collapsed = false;
    d.strip_dismissed = true;
    // The new serial separates this draft from the one before it, so answers to writes still under
    // way no longer match.
    next_request_generation(d.draft_serial);
    d.saved_cut_id = cut.cut_id;
    d.active_cut_id = cut.cut_id;
    d.saved_cuts_page = saved_cuts_page_for(d.saved_cuts, cut.cut_id, d.saved_cuts_page);

    set_cut_name_input(home, cut.name);
    // The file name of the last export is preferred; without one, or with an empty one, the cut's
    // name is offered. Height and frame rate fall back to their defaults in the same way.
    const std::string& export_name =
        cut.last_export_name && !cut.last_export_name->empty() ? *cut.last_export_name : cut.name;
    set_export_file_name_input(home, export_name);
    set_export_resolution_input(home, cut.last_export_height ? std::to_string(*cut.last_export_height)
                                                             : std::string(kDefaultExportHeight));
    const std::string fps = format_cut_export_fps(cut.last_export_fps);
    set_export_fps_input(home, fps.empty() ? std::string(kDefaultExportFps) : fps);
    // The folder of the cut's last export comes back with its other export settings.
    if (auto folder = last_export_folder(cut)) set_export_folder_input(home, std::move(*folder));

    std::vector<saved_cuts::SavedCutClip> clips;
    clips.reserve(cut.clips.size());
    for (auto& stored : cut.clips) {
        std::error_code ec;
        // Whether the file exists is checked now, and an error counts as missing. The clip stays
        // in the draft either way, with the answer passed along.
        const bool exists = !trim(stored.source_path).empty() &&
                            std::filesystem::exists(std::filesystem::path(stored.source_path), ec) && !ec;
        clips.push_back(draft_clip_from_stored(std::move(stored), exists));
    }
    // The clips must be in place before the thumbnails are requested, as that call is given only
    // `home` to find them in.
    d.clips = std::move(clips);
    request_cut_clip_thumbnails(home, cx);
    // The selection is an index, so it has to fit the new list. With 2 clips, index 4 becomes 0
    // and index 1 stays; no selection becomes the first clip, and an empty list has none.
    if (!d.current_clip || *d.current_clip >= d.clips.size()) {
        d.current_clip = d.clips.empty() ? std::nullopt : std::optional<std::size_t>(0);
    }
    // A playing index past the end is dropped together with its start time, so that no start time
    // is left without a clip.
    if (d.playing_clip && *d.playing_clip >= d.clips.size()) {
        d.playing_clip.reset();
        d.playback_started_at.reset();
    }
    d.draft_is_new = false;
    d.cuts_error.reset();
    // Just the clips were moved out of `cut`, so its name can still be read here.
    d.cuts_status = "Opened cut '" + cut.name + "'.";
}

}  // namespace orvane::desktop
