// Storing the cuts draft. The UI thread checks the draft and builds its write; one serial
// writer thread runs the writes in the order they were posted. Consecutive upserts of one draft
// that queued up behind a running write are coalesced, so only the newest is written; the id a
// new draft's first write gets is carried to that draft's later writes, so a burst of edits
// never creates two cuts. A delete is never coalesced away. Each posted write gets exactly one
// answer, which the frame drains.
#pragma once

#include "desktop/cuts/cut_draft.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;

//! Writes the whole cut: its record and its clips in order.
struct CutUpsertWrite {
    processor::persistence::videos::saved_cuts::SavedCutInput input;
};
//! Deletes the cut; an empty id deletes the cut the writer stored for the draft, if any.
struct CutDeleteWrite {
    std::string cut_id;
};

struct CutWriteJob {
    std::uint64_t draft_serial = 0;
    std::variant<CutUpsertWrite, CutDeleteWrite> write;
};

enum class CutWriteKind : std::uint8_t {
    Upserted,    //!< `outcome` is the cut's id
    Deleted,     //!< `outcome` is the deleted id, empty when there was none to delete
    Superseded,  //!< a newer upsert of the same draft was written instead
};

struct CutWriteResult {
    std::uint64_t draft_serial = 0;
    CutWriteKind kind = CutWriteKind::Upserted;
    Result<std::string> outcome;
};

//! The two database operations the writer calls.
struct CutStorage {
    std::function<Result<std::string>(processor::persistence::videos::saved_cuts::SavedCutInput)> upsert;
    std::function<Status(std::string_view cut_id)> remove;
};

//! The clip as the store writes it.
[[nodiscard]] processor::persistence::videos::saved_cuts::SavedCutClipInput saved_cut_clip_input(
    const processor::persistence::videos::saved_cuts::SavedCutClip& clip);

//! The saved-cut operations on the library database at `location`.
[[nodiscard]] CutStorage database_cut_storage(std::string location, std::optional<std::string> auth_token);

//! The main view's end of the writer thread.
class CutWriter {
public:
    //! Starts the writer thread; the error names the system's reason when it cannot.
    [[nodiscard]] static Result<CutWriter> start(CutStorage storage);

    //! Queues a write; false when the writer is gone.
    bool post(CutWriteJob job);
    //! The answers that are ready, in posting order.
    [[nodiscard]] std::vector<CutWriteResult> drain();
    //! Writes posted and not answered yet.
    [[nodiscard]] std::size_t pending() const { return pending_; }
    //! True once an upsert of the draft was posted: the writer may hold an id for it.
    [[nodiscard]] bool has_upserted(std::uint64_t draft_serial) const {
        return upserted_serial_ && *upserted_serial_ == draft_serial;
    }
    //! Waits up to `timeout` for one answer (tests and benchmarks).
    [[nodiscard]] std::optional<CutWriteResult> wait(std::chrono::milliseconds timeout);

private:
    CutWriter(Sender<CutWriteJob> jobs, Receiver<CutWriteResult> results)
        : jobs_(std::move(jobs)), results_(std::move(results)) {}
    Sender<CutWriteJob> jobs_;
    Receiver<CutWriteResult> results_;
    std::size_t pending_ = 0;
    std::optional<std::uint64_t> upserted_serial_;
};

//! The write the draft needs now: an upsert of the whole cut when it has clips and a name
//! (keeping the stored cut's export fields), a delete when it lost its last clip and is stored
//! (or may be, `maybe_stored`), else none.
[[nodiscard]] std::optional<CutWriteJob> build_cut_write(const CutDraft& draft, bool maybe_stored);

//! The last export name, height, frame rate and artifact path of the listed cut that is the
//! draft's; all empty when the list has none.
struct SavedCutExportFields {
    std::optional<std::string> last_export_name;
    std::optional<std::int64_t> last_export_height;
    std::optional<double> last_export_fps;
    std::optional<std::string> export_artifact_uri;
};
[[nodiscard]] SavedCutExportFields find_saved_cut_export_fields(const CutDraft& draft);

//! Stores the draft as a saved cut when it has clips (deletes it when it became empty)
//! and reloads the saved cuts.
void persist_cut_draft(DesktopHome& home, ui::Context<DesktopHome>& cx);
void apply_cut_write_result(DesktopHome& home, CutWriteResult result, ui::Context<DesktopHome>& cx);
//! Applies the cut writer's answers; each successful write reloads the list.
void drain_cut_write_results(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Empties the details store's cache and forgets its running load.
void clear_saved_cut_details(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Makes a saved cut the active one and asks the details store for it.
void open_saved_cut(DesktopHome& home, std::string_view cut_id, ui::Context<DesktopHome>& cx);
//! Takes the finished saved-cut load: applied when it is the cut asked for, else dropped.
void apply_finished_saved_cut_load(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);
//! Replaces the cuts draft by a loaded saved cut; the draft strip stays hidden.
void open_saved_cut_in_draft(DesktopHome& home, processor::persistence::videos::saved_cuts::SavedCut cut,
                             ui::Window& window, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
