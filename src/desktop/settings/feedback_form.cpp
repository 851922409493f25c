// The feedback form of the Help page: five stars, the message, its counter and the send
// button, and the status of the last send. The upload runs on its own worker thread; the
// frame's poll takes its one result.
#include "desktop/settings/feedback_upload.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/settings/help_page.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/updates/update_check.hpp"
#include "ui/window.hpp"
#include "util/env.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <limits>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// This text is also a marker: set_feedback_rating compares the status with it to decide whether to
// clear it. Setting and comparing through the one constant keeps the two in step.
constexpr std::string_view kPickRating = "Pick a rating before sending feedback.";
// Shown both when the worker cannot be started and when it ends without delivering a result.
constexpr std::string_view kDisconnected = "Feedback worker disconnected unexpectedly.";

// The test subtracts instead of adding, so it cannot wrap itself. If the largest value were 255,
// adding 10 to 250 would compare 250 with 245 and return 255 rather than 4.
std::uint64_t feedback_form_saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

//! The sum of the counts that are not negative.
template <class Counts>
std::uint64_t sum_counts(const Counts& counts) {
    std::uint64_t sum = 0;
    for (const auto& entry : counts) {
        // The sign is tested before the cast, because -1 as an unsigned 64-bit number is the
        // largest value and would swamp the sum. Counts of 3, -1 and 4 give 7.
        if (entry.count > 0) sum = feedback_form_saturating_add(sum, static_cast<std::uint64_t>(entry.count));
    }
    return sum;
}

}  // namespace

// Counts UTF-8 code points by skipping continuation bytes, those whose top two bits are 10. An
// accented letter stored as C3 A9 counts once. A separate combining mark counts as its own
// character, so the number can exceed what the user sees.
std::size_t feedback_character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    }
    return count;
}

Element render_feedback_rating_star(const WeakEntity<DesktopHome>& home, std::uint8_t star,
                                    std::optional<std::uint8_t> rating) {
    // Stars up to the rating are filled: a rating of 3 fills stars 1, 2 and 3. Without a rating
    // all stay hollow, and the left operand keeps the empty optional from being read.
    const bool filled = rating && *rating >= star;
    return div()
        .id(element_id("help-feedback-rating", star))
        .size(px(28))
        .flex_row()
        .items_center()
        .justify_center()
        .rounded(rems(0.25f))
        .cursor_pointer()
        .hover([](Element& e) { e.bg(neutral(100)); })
        .text_size(rems(1.125f))
        .text_color(filled ? widgets::palette_color("yellow", 500) : neutral(400))
        .child(filled ? "\u2605" : "\u2606")
        .on_click(on_settings_click(home, [star](DesktopHome& h, HomeContext& cx) { set_feedback_rating(h, star, cx); }));
}

Element render_feedback_form(DesktopHome& home, Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    HomeTextInput& input = home.inputs.feedback_message;
    // Counts the text as typed, while send_feedback trims it first. Blanks at either end therefore
    // count towards the limit shown here.
    const std::size_t count = feedback_character_count(input.state.text);
    const bool too_long = count > FEEDBACK_MAX_CHARS;
    const bool sending = home.settings_page.feedback_sending;

    Element stars = div()
                        .flex_row()
                        .items_center()
                        .gap(rems(0.5f))
                        .child(div().text_sm().font_medium().text_color(neutral(700)).child("Rating"));
    // The range 1 to 5 has to match the rating check in send_feedback, or a star could be clicked
    // whose rating is then refused.
    for (std::uint8_t star = 1; star <= 5; ++star)
        stars.child(render_feedback_rating_star(weak, star, home.settings_page.feedback_rating));

    // An empty message does not disable the button: a rating alone is enough to send. The label
    // and the disabled state both follow feedback_sending, which drain_feedback_results resets.
    Element footer = div()
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .gap(rems(0.75f))
                         .child(div()
                                    .id("help-feedback-counter")
                                    .text_xs()
                                    .text_color(too_long ? widgets::palette_color("red", 600) : neutral(500))
                                    .child(std::to_string(count) + "/" + std::to_string(FEEDBACK_MAX_CHARS)))
                         .child(widgets::Button("help-feedback-send")
                                    .label(sending ? "Sending" : "Send feedback")
                                    .disabled(sending || !home.settings_page.feedback_rating || too_long)
                                    .on_click(on_settings_click(
                                        weak, [](DesktopHome& h, HomeContext& hcx) { send_feedback(h, hcx); })));

    Element form = div()
                       .id("help-feedback-form")
                       .flex_col()
                       .gap(rems(0.75f))
                       .child(std::move(stars))
                       .child(widgets::text_input(window, "help-feedback-input", input.state, input.options)
                                  .w_full()
                                  .h(px(148)))
                       .child(std::move(footer));
    if (!home.settings_page.feedback_status.empty()) {
        // The colour is chosen from the wording, so the success text set in drain_feedback_results
        // must keep starting with "Thank you" to show in green.
        const bool thanks = home.settings_page.feedback_status.starts_with("Thank you");
        form.child(div()
                       .id("help-feedback-status")
                       .text_sm()
                       .whitespace_normal()
                       .text_color(thanks ? widgets::palette_color("green", 600) : neutral(600))
                       .child(home.settings_page.feedback_status));
    }
    return form;
}

void set_feedback_rating(DesktopHome& home, std::uint8_t star, HomeContext& cx) {
    home.settings_page.feedback_rating = star;
    // Only the request for a rating is cleared, since the click has just answered it. Another
    // status, such as a failed upload, stays readable.
    if (home.settings_page.feedback_status == kPickRating) home.settings_page.feedback_status.clear();
    cx.notify();
}

// Gathers totals and provider names from what is already in memory. Whatever has not been loaded
// yet keeps the default of its FeedbackMetadata field.
FeedbackMetadata collect_feedback_metadata(const DesktopHome& home, const App& app) {
    FeedbackMetadata m;
    m.app_first_run_at = home.settings.first_run_at;
    std::uint64_t processed = 0;
    for (const auto& [run, counts] : home.run_event_counts)
        processed = feedback_form_saturating_add(processed, sum_counts(counts));
    m.maneuvers_extracted = processed;
    if (const auto& options = home.filter_options) {
        m.videos_analyzed = options->total_videos > 0 ? static_cast<std::uint64_t>(options->total_videos) : 0;
        // Takes the larger of the two totals rather than their sum, so events found in both are
        // not counted twice. With 120 from the runs and 150 from the filter options the result is
        // 150.
        m.maneuvers_extracted = std::max(processed, sum_counts(options->event_type_counts));
        m.drones_identified = options->drone_names.size();
    }
    if (home.saved_cuts_store) m.cuts = home.saved_cuts_store.read(app).saved_cuts.size();
    // The keys only decide which providers are listed. Just the display names go into the
    // metadata.
    for (const AnalysisProvider provider : configured_providers(ProviderKeys::of(home.settings))) {
        m.providers_integrated.emplace_back(analysis_provider_display_name(provider));
    }
    return m;
}

// Checks, in order, for a running upload, the length, the rating and the endpoint, and starts the
// worker only when all pass. Each early exit still notifies, so the window shows the new status.
void send_feedback(DesktopHome& home, HomeContext& cx) {
    // There is one receiver slot, so a second upload must not start while the first one's result
    // is outstanding.
    if (home.settings_page.feedback_sending) {
        cx.notify();
        return;
    }
    const std::string message(trim(home.inputs.feedback_message.state.text));
    if (feedback_character_count(message) > FEEDBACK_MAX_CHARS) {
        home.settings_page.feedback_status =
            "Feedback must be " + std::to_string(FEEDBACK_MAX_CHARS) + " characters or less.";
        cx.notify();
        return;
    }
    // The optional can hold any 8-bit number and set_feedback_rating stores what it is given, so
    // the range is checked here before anything is sent.
    if (!home.settings_page.feedback_rating || *home.settings_page.feedback_rating < 1 ||
        *home.settings_page.feedback_rating > 5) {
        home.settings_page.feedback_status = kPickRating;
        cx.notify();
        return;
    }
    auto endpoint = resolve_feedback_endpoint(env_value("ORVANE_UPDATE_CHECK_URL"), builtin_update_service_origin());
    if (!endpoint) {
        // A build without a service and no configured one: nothing is sent anywhere.
        home.settings_page.feedback_status = "Feedback client failed: no feedback service is configured";
        cx.notify();
        return;
    }
    // The input is filled completely before the worker starts. The worker then owns its own copy
    // and never reads `home`, which may change during the upload.
    FeedbackUploadInput input;
    input.endpoint = std::move(*endpoint);
    input.message = message;
    input.rating = *home.settings_page.feedback_rating;
    input.metadata = collect_feedback_metadata(home, cx.app());
    // The lambda is mutable because it moves its captured input on to the upload, after putting
    // the sender into it for the result.
    auto started =
        start_worker(home.settings_page.feedback_receiver, [input = std::move(input)](Sender<Status> sender) mutable {
            input.results = std::move(sender);
            feedback_upload_thread(std::move(input));
        });
    if (!started) {
        home.settings_page.feedback_sending = false;
        home.settings_page.feedback_status = kDisconnected;
    } else {
        home.settings_page.feedback_sending = true;
        home.settings_page.feedback_status = "Sending...";
    }
    cx.notify();
}

void drain_feedback_results(DesktopHome& home) {
    auto drained = drain_worker_slot(home.settings_page.feedback_receiver);
    if (!drained) return;
    // Messages are handled before the disconnect test below. A worker ends right after sending, so
    // both can arrive in one poll, and the result must clear feedback_sending first or the
    // disconnect text would replace it.
    for (auto& result : drained->messages) {
        home.settings_page.feedback_sending = false;
        if (result) {
            home.settings_page.feedback_status = "Thank you. Feedback sent.";
            // A fresh state empties the box, while passing on the old focus keeps the input's
            // focus handle.
            home.inputs.feedback_message.state = widgets::TextInputState(home.inputs.feedback_message.state.focus);
            home.settings_page.feedback_rating.reset();
        } else {
            // The message and rating are kept on failure, so the user can send again without
            // retyping.
            home.settings_page.feedback_status = std::move(result.error());
        }
    }
    // A worker that ended without its result must not leave the form sending.
    if (drained->disconnected && home.settings_page.feedback_sending) {
        home.settings_page.feedback_sending = false;
        home.settings_page.feedback_status = kDisconnected;
    }
    // The receiver is dropped only once nothing is outstanding. While an upload runs it must stay
    // for the next poll.
    if (!home.settings_page.feedback_sending) home.settings_page.feedback_receiver.reset();
}

}  // namespace orvane::desktop
