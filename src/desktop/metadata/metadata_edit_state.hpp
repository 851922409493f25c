// Metadata edits: the edited target, its popover, the add-event card's texts, the status lines
// and the write worker's slot.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/metadata/metadata_target.hpp"
#include "desktop/metadata/metadata_write.hpp"

#include <optional>
#include <string>

namespace orvane::desktop {

struct MetadataEditState {
    std::string metadata_value_text;  //!< the metadata edit popover's value
    std::string add_event_type_text;  //!< the add-timeline-event card's event type
    std::string add_event_minutes_text = "0";
    std::string add_event_seconds_text = "00";
    std::optional<MetadataTarget> metadata_edit_target;
    std::optional<std::string> open_metadata_popover_key;  //!< the metadata popover opened last
    std::optional<std::string> status_text;                //!< the metadata actions' status
    std::optional<std::string> metadata_edit_error;
    bool add_event_form_open = false;
    bool metadata_write_running = false;
    WorkerSlot<MetadataWriteReply> metadata_write_receiver;
};

}  // namespace orvane::desktop
