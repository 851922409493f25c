// The main view's text inputs and its slider: what a text input reports, one input's edited
// state and options, the 21 inputs in their creation order.
#pragma once

#include "ui/app.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::desktop {

//! What a text input reports to the main view.
enum class InputEventKind : std::uint8_t { Change, Submit, Blur };
struct InputEvent {
    InputEventKind kind = InputEventKind::Change;
    std::string text;
};

//! One text input of the main view: its edited state and its fixed options. A page draws
//! it with `widgets::text_input(window, id, input.state, input.options)`.
struct HomeTextInput {
    widgets::TextInputState state{ui::FocusHandle()};
    widgets::TextInputOptions options;
    //! Rows a multi-line input shows; 1 for a single line.
    unsigned rows = 1;
};

//! The 21 text inputs, in the order the main view creates them.
struct HomeInputs {
    HomeTextInput provider_key;         //  1 Settings: the edited provider's API key, masked
    HomeTextInput min_run_duration;     //  2 Settings: minimum run duration in seconds
    HomeTextInput scan_path;            //  3 Scan: file or folder to scan
    HomeTextInput description_search;   //  4 Library: description search
    HomeTextInput place_search;         //  5 Location editor: place search
    HomeTextInput metadata_value;       //  6 Metadata edit popover: the value
    HomeTextInput add_event_type;       //  7 Add-timeline-event card: event type
    HomeTextInput add_event_minutes;    //  8 Add-timeline-event card: minutes
    HomeTextInput add_event_seconds;    //  9 Add-timeline-event card: seconds
    HomeTextInput user_context;         // 10 Tools: the user custom context, 8 rows
    HomeTextInput drone_name;           // 11 Drone Names editor: a drone name
    HomeTextInput filter_names;         // 12 Tools: filter names
    HomeTextInput reanalysis_wrong;     // 13 Reanalysis dialog: "What was wrong?", 3 rows
    HomeTextInput reanalysis_expected;  // 14 Reanalysis dialog: "What should appear?", 3 rows
    HomeTextInput reanalysis_rules;     // 15 Reanalysis dialog: rules and hints, 3 rows
    HomeTextInput feedback_message;     // 16 Help: feedback message, 6 rows
    HomeTextInput cut_name;             // 17 Cuts draft: cut name
    HomeTextInput output_file_name;     // 18 Cut export: output file name
    HomeTextInput export_height;        // 19 Cut export: output height
    HomeTextInput export_fps;           // 20 Cut export: output frame rate
    HomeTextInput export_folder;        // 21 Cut export: export folder
};

//! A slider of the main view: its range, value and change route.
struct HomeSlider {
    widgets::SliderRange range;
    float value = 0;
    std::function<void(float)> on_change;
};

}  // namespace orvane::desktop
