// The metadata write worker: one manual correction of a video run written on a thread of its
// own, and the main view's start of it and per-frame drain of its one reply.
#pragma once

#include "desktop/home/home_tab.hpp"
#include "util/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvane::ui {
class Window;
template <class T>
class Context;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;

//! One manual correction of one video run.
struct MetadataEdit {
    struct SetDroneName {
        std::string video_id;
        std::string run_id;
        std::string value;
    };
    struct SetVtxType {
        std::string video_id;
        std::string run_id;
        std::string value;
    };
    struct ReplaceEventType {
        std::string video_id;
        std::string run_id;
        std::optional<std::int64_t> event_index;
        std::string event_key;
        std::optional<std::string> manual_event_id;
        std::string new_value;  //!< the new event type
    };
    struct InsertTimelineEvent {
        std::string video_id;
        std::string run_id;
        double offset_seconds = 0;
        std::string new_value;  //!< the event type
    };
    struct SetKeyframe {
        std::string video_id;
        std::string run_id;
        double offset_seconds = 0;
        std::string keyframe_timestamp;
    };
    struct ClearKeyframe {
        std::string video_id;
        std::string run_id;
    };
    struct RemoveEvent {
        std::string video_id;
        std::string run_id;
        std::optional<std::int64_t> event_index;
        std::string event_key;
        std::optional<std::string> manual_event_id;
    };

    std::variant<SetDroneName, SetVtxType, ReplaceEventType, InsertTimelineEvent, SetKeyframe, ClearKeyframe,
                 RemoveEvent>
        kind;
};

//! The page and an optional list position as the metadata log lines write them ("Videos",
//! "Some(3)", "None").
[[nodiscard]] std::string home_tab_log_name(HomeTab tab);
[[nodiscard]] std::string optional_index_log_text(const std::optional<std::size_t>& index);

//! The edit's one-line description for the log, an absent value written as "<none>".
[[nodiscard]] std::string describe_metadata_edit(const MetadataEdit& edit);
//! "Saving drone name..." and the like: the status while the edit is written.
[[nodiscard]] std::string metadata_edit_saving_text(const MetadataEdit& edit);
//! "Drone name save failed" and the like: the status when the edit could not be written.
[[nodiscard]] std::string metadata_edit_failure_label(const MetadataEdit& edit);

//! The one reply of a metadata write.
struct MetadataWriteReply {
    struct Saved {
        std::string status;
        //! The id of the manual event an insert added; absent for the other kinds.
        std::optional<std::string> new_event_id;
    };
    struct Failed {
        std::string error;
    };

    std::string failure_label;
    std::variant<Saved, Failed> outcome;
};

//! What the worker owns.
struct MetadataWriteInput {
    Sender<MetadataWriteReply> sender;
    MetadataEdit edit;
    std::string database;
    std::string failure_label;
    std::optional<std::string> auth_token;
};

//! Logs "start", writes the edit through its one manual-override operation, logs "success" or
//! "error" (category "desktop.video-metadata-write", the database without its credentials) and
//! sends one reply after the write has committed.
void metadata_write_thread(MetadataWriteInput input);

//! Refuses while a write runs ("Metadata save already in progress"); otherwise shows the
//! edit's saving text and starts its worker.
void start_metadata_write(DesktopHome& home, MetadataEdit edit);

//! Applies the reply of the running write: the status texts, and after a success the closed
//! popover, the reset add-event card, the preview rebuilt at its position, the stores emptied
//! and a Full refresh. A worker gone without a reply is reported as a failed save.
void drain_metadata_results(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
