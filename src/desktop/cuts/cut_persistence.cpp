#include "desktop/cuts/cut_persistence.hpp"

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

constexpr auto kWriterIdleWait = std::chrono::milliseconds(500);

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
    CutStorage storage;
    std::map<std::uint64_t, std::string> draft_ids;
    std::set<std::string> deleted_ids;

    CutWriteResult upsert(std::uint64_t serial, saved_cuts::SavedCutInput input) {
        std::string id = input.cut_id.value_or(std::string());
        if (id.empty() || deleted_ids.contains(id)) {
            auto known = draft_ids.find(serial);
            id = known != draft_ids.end() ? known->second : std::string();
        }
        input.cut_id = id.empty() ? std::nullopt : std::optional<std::string>(id);
        Result<std::string> written = guarded([&] { return storage.upsert(std::move(input)); });
        if (written) {
            draft_ids[serial] = *written;
            deleted_ids.erase(*written);
        }
        return {serial, CutWriteKind::Upserted, std::move(written)};
    }

    CutWriteResult remove(std::uint64_t serial, std::string id) {
        if (id.empty() || deleted_ids.contains(id)) {
            auto known = draft_ids.find(serial);
            id = known != draft_ids.end() ? known->second : std::string();
        }
        if (id.empty()) return {serial, CutWriteKind::Deleted, std::string()};
        Status removed = guarded([&] { return storage.remove(id); });
        if (!removed) return {serial, CutWriteKind::Deleted, fail(std::move(removed.error()))};
        deleted_ids.insert(id);
        draft_ids.erase(serial);
        return {serial, CutWriteKind::Deleted, std::move(id)};
    }
};

//! True when a later upsert of the same draft follows `at` in the batch with no delete of that
//! draft in between: the later one carries everything this one would write.
bool superseded_in_batch(const std::deque<CutWriteJob>& batch, std::size_t at) {
    const std::uint64_t serial = batch[at].draft_serial;
    for (std::size_t i = at + 1; i < batch.size(); ++i) {
        if (batch[i].draft_serial != serial) continue;
        return std::holds_alternative<CutUpsertWrite>(batch[i].write);
    }
    return false;
}

void run_cut_writer(Receiver<CutWriteJob> jobs, Sender<CutWriteResult> results, CutStorage storage) {
    WriterState state{std::move(storage), {}, {}};
    for (;;) {
        auto first = jobs.recv_timeout(kWriterIdleWait);
        if (!first) {
            if (jobs.disconnected()) return;
            continue;
        }
        std::deque<CutWriteJob> batch;
        batch.push_back(std::move(*first));
        while (auto next = jobs.try_recv()) batch.push_back(std::move(*next));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            CutWriteJob& job = batch[i];
            if (auto* up = std::get_if<CutUpsertWrite>(&job.write)) {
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
    const bool is_upsert = std::holds_alternative<CutUpsertWrite>(job.write);
    const std::uint64_t serial = job.draft_serial;
    if (!jobs_.send(std::move(job))) return false;
    ++pending_;
    if (is_upsert) upserted_serial_ = serial;
    return true;
}

std::vector<CutWriteResult> CutWriter::drain() {
    std::vector<CutWriteResult> ready;
    while (auto result = results_.try_recv()) ready.push_back(std::move(*result));
    pending_ -= std::min(pending_, ready.size());
    return ready;
}

std::optional<CutWriteResult> CutWriter::wait(std::chrono::milliseconds timeout) {
    auto result = results_.recv_timeout(timeout);
    if (result && pending_ > 0) --pending_;
    return result;
}

SavedCutExportFields find_saved_cut_export_fields(const CutDraft& draft) {
    if (!draft.saved_cut_id) return {};
    for (const auto& cut : draft.saved_cuts) {
        if (cut.cut_id == *draft.saved_cut_id) {
            return {cut.last_export_name, cut.last_export_height, cut.last_export_fps, cut.export_artifact_uri};
        }
    }
    return {};
}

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

void DesktopHome::persist_cut_draft(ui::Context<DesktopHome>&) {
    const bool maybe_stored = cuts.cut_writer && cuts.cut_writer->has_upserted(cuts.cut_draft.draft_serial);
    auto job = build_cut_write(cuts.cut_draft, maybe_stored);
    if (!job) return;
    if (!cuts.cut_writer) {
        auto started = CutWriter::start(cuts.cut_storage_factory ? cuts.cut_storage_factory()
                                                            : database_cut_storage(database.url, database.auth_token));
        if (!started) {
            cuts.cut_draft.cuts_error = started.error();
            return;
        }
        cuts.cut_writer.emplace(std::move(*started));
    }
    if (!cuts.cut_writer->post(std::move(*job))) cuts.cut_draft.cuts_error = "Failed to save the cut: the cut writer stopped.";
}

void DesktopHome::apply_cut_write_result(CutWriteResult result, ui::Context<DesktopHome>& cx) {
    if (result.kind == CutWriteKind::Superseded) return;
    if (!result.outcome) {
        // The draft in memory stays as it is; the next edit writes it whole again.
        cuts.cut_draft.cuts_error = std::move(result.outcome.error());
        return;
    }
    const bool same_draft = result.draft_serial == cuts.cut_draft.draft_serial;
    if (result.kind == CutWriteKind::Upserted) {
        if (same_draft) {
            cuts.cut_draft.saved_cut_id = *result.outcome;
            cuts.cut_draft.active_cut_id = *result.outcome;
            cuts.cut_draft.draft_is_new = false;
            cuts.cut_draft.cuts_error.reset();
        }
    } else {
        if (result.outcome->empty()) return;
        if (same_draft && cuts.cut_draft.clips.empty()) {
            cuts.cut_draft.saved_cut_id.reset();
            cuts.cut_draft.active_cut_id.reset();
            cuts.cut_draft.draft_is_new = true;
            cuts.cut_draft.cuts_error.reset();
        }
    }
    clear_saved_cut_details(cx);
    reload_saved_cuts(cx);
}

void DesktopHome::drain_cut_write_results(ui::Context<DesktopHome>& cx) {
    if (!cuts.cut_writer) return;
    for (auto& result : cuts.cut_writer->drain()) apply_cut_write_result(std::move(result), cx);
}

void DesktopHome::clear_saved_cut_details(ui::Context<DesktopHome>& cx) {
    if (!saved_cut_details_store) return;
    saved_cut_details_store.update(cx.app(), [](SavedCutDetailsStore& store, ui::Context<SavedCutDetailsStore>& scx) {
        store.clear(scx);
    });
}

void DesktopHome::open_saved_cut(std::string_view cut_id, ui::Context<DesktopHome>& cx) {
    const std::string id(trim(cut_id));
    if (id.empty()) {
        cuts.cut_draft.cuts_error = "Missing cut id.";
        return;
    }
    cuts.cut_draft.active_cut_id = id;
    cuts.cut_draft.saved_cuts_page = saved_cuts_page_for(cuts.cut_draft.saved_cuts, id, cuts.cut_draft.saved_cuts_page);
    cuts.cut_draft.cuts_error.reset();
    cuts.cut_draft.cuts_status = "Opening cut...";
    const std::uint64_t generation = next_request_generation(cuts.cut_draft.details_generation);
    if (!saved_cut_details_store) return;
    saved_cut_details_store.update(cx.app(), [&](SavedCutDetailsStore& store, ui::Context<SavedCutDetailsStore>& scx) {
        store.load(TextKeyRequest{id, generation}, scx);
    });
}

void DesktopHome::apply_finished_saved_cut_load(ui::Window& window, ui::Context<DesktopHome>& cx) {
    if (!cuts.pending_saved_cut_load) return;
    SavedCutLoadResult finished = std::move(*cuts.pending_saved_cut_load);
    cuts.pending_saved_cut_load.reset();
    if (!cuts.cut_draft.active_cut_id || *cuts.cut_draft.active_cut_id != finished.cut_id) return;
    if (!finished.outcome) {
        cuts.cut_draft.cuts_error = std::move(finished.outcome.error());
        cuts.cut_draft.cuts_status.reset();
    } else if (!*finished.outcome) {
        cuts.cut_draft.cuts_error = "Cut not found.";
        cuts.cut_draft.cuts_status.reset();
    } else {
        open_saved_cut_in_draft(std::move(**finished.outcome), window, cx);
    }
}

void DesktopHome::open_saved_cut_in_draft(saved_cuts::SavedCut cut, ui::Window&, ui::Context<DesktopHome>& cx) {
    commit_cut_clip_move(cx);
    CutDraft& d = cuts.cut_draft;
    d.strip_collapsed = false;
    d.strip_dismissed = true;
    next_request_generation(d.draft_serial);
    d.saved_cut_id = cut.cut_id;
    d.active_cut_id = cut.cut_id;
    d.saved_cuts_page = saved_cuts_page_for(d.saved_cuts, cut.cut_id, d.saved_cuts_page);

    set_cut_name_input(cut.name);
    const std::string& export_name =
        cut.last_export_name && !cut.last_export_name->empty() ? *cut.last_export_name : cut.name;
    set_export_file_name_input(export_name);
    set_export_resolution_input(cut.last_export_height ? std::to_string(*cut.last_export_height) : std::string());
    set_export_fps_input(format_cut_export_fps(cut.last_export_fps));

    std::vector<saved_cuts::SavedCutClip> clips;
    clips.reserve(cut.clips.size());
    for (auto& stored : cut.clips) {
        std::error_code ec;
        const bool exists = !trim(stored.source_path).empty() &&
                            std::filesystem::exists(std::filesystem::path(stored.source_path), ec) && !ec;
        clips.push_back(draft_clip_from_stored(std::move(stored), exists));
    }
    d.clips = std::move(clips);
    request_cut_clip_thumbnails(cx);
    if (!d.current_clip || *d.current_clip >= d.clips.size()) {
        d.current_clip = d.clips.empty() ? std::nullopt : std::optional<std::size_t>(0);
    }
    if (d.playing_clip && *d.playing_clip >= d.clips.size()) {
        d.playing_clip.reset();
        d.playback_started_at.reset();
    }
    d.draft_is_new = false;
    d.cuts_error.reset();
    d.cuts_status = "Opened cut '" + cut.name + "'.";
}

}  // namespace orvane::desktop
