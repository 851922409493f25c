// The location workers of the location editor: the place search, and the save and the clear
// of a video run's location. Each runs on a thread of its own and sends one
// `LocationWorkerEvent`; the main view drains the search and the save or clear from two
// slots, so that a search never strands a save.
#pragma once

#include "processor/persistence/locations.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::ui {
template <class T>
class Context;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;
struct LocationEditorState;

//! One hit of a place search; the coordinates are valid degrees.
struct PlaceSearchResult {
    std::string label;
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const PlaceSearchResult&, const PlaceSearchResult&) = default;
};

using PlaceSearchOutcome = Result<std::vector<PlaceSearchResult>>;
//! Runs one place search for a trimmed query; blocking, called on the search worker.
using PlaceSearchFn = std::function<PlaceSearchOutcome(const std::string& query)>;

//! The pin of the location editor.
struct LocationPin {
    std::optional<std::string> place_label;
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const LocationPin&, const LocationPin&) = default;
};

//! The one message of a location worker.
struct LocationWorkerEvent {
    struct SearchFinished {
        std::string query;  //!< the query the worker was given
        PlaceSearchOutcome result;
    };
    struct Saved {
        processor::persistence::locations::VideoLocation location;
    };
    struct SaveFailed {
        std::string error;
    };
    struct Cleared {
        std::string video_id;
        std::string run_id;
        std::optional<std::string> error;  //!< absent when the location was removed
    };

    std::variant<SearchFinished, Saved, SaveFailed, Cleared> value;
};

//! What the save worker owns besides its sender.
struct SaveLocationInput {
    processor::persistence::DatabaseLocation database;
    std::string video_id;
    std::string run_id;
    std::optional<std::string> place_label;
    double latitude = 0;
    double longitude = 0;
};

//! What the clear worker owns besides its sender.
struct ClearLocationInput {
    processor::persistence::DatabaseLocation database;
    std::string video_id;
    std::string run_id;
};

//! Runs `search` for `query` and sends the query with the outcome.
void place_search_thread(std::string query, const PlaceSearchFn& search, const Sender<LocationWorkerEvent>& sender);
//! Saves the run's location and sends the stored location, or the error.
void save_location_thread(const SaveLocationInput& input, const Sender<LocationWorkerEvent>& sender);
//! Removes the run's location (retiring the anchors taken from it) and sends the outcome.
void clear_location_thread(const ClearLocationInput& input, const Sender<LocationWorkerEvent>& sender);

//! Takes the results of the place search and of the save or clear: the hits of a search for
//! the text the search input still holds, the saved or cleared location (the editor's pin
//! only when the run is the one it shows), the status and error lines, the reload of the
//! selected video and a Shared refresh. A worker gone without its message ends its busy flag.
void drain_location_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The library database with the start-up token when it has none of its own.
[[nodiscard]] processor::persistence::DatabaseLocation location_worker_database(const DesktopHome& home);
//! Each copies its inputs, starts its worker on a new channel in its slot and sets its busy
//! flag; when no thread can be created the location error says why.
void start_place_search_worker(LocationEditorState& location_editor, std::string query);
void start_save_location_worker(DesktopHome& home, std::string video_id, std::string run_id,
                                std::optional<std::string> place_label, double latitude, double longitude);
void start_clear_location_worker(DesktopHome& home, std::string video_id, std::string run_id);

}  // namespace orvane::desktop
