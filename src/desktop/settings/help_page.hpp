// The Help page: install, provider setup, when AI is used and the limitations, as cards in
// one scrolling column, with the button that copies the start command and, last, the
// feedback form whose upload runs on a worker thread.
#pragma once

#include "desktop/settings/feedback_upload.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
using HomeContext = ui::Context<DesktopHome>;

//! The command of the Install card, copied exactly as shown.
inline constexpr std::string_view kHelpInstallCommand = "make run";
//! The longest message, in code points.
inline constexpr std::size_t FEEDBACK_MAX_CHARS = 4000;

//! The content column's width: the smaller of 980 px and the window's width less 48 px.
[[nodiscard]] float help_content_width(float viewport_width);

[[nodiscard]] ui::Element render_help_section(std::string_view title, ui::Element content);
[[nodiscard]] ui::Element render_help_steps(const std::vector<std::string_view>& lines);
[[nodiscard]] ui::Element render_help_step(std::size_t number, std::string_view line);
[[nodiscard]] ui::Element render_help_bullets(const std::vector<std::string_view>& lines);
[[nodiscard]] ui::Element render_help_bullet(std::string_view line);
//! Writes kHelpInstallCommand to the clipboard; nothing else changes.
void copy_xattr_command(ui::App& app);

// The feedback form --------------------------------------------------------------------
//! The Feedback card: the stars, the message input, the counter with the send button and
//! the status line.
[[nodiscard]] ui::Element render_feedback_form(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_feedback_rating_star(const ui::WeakEntity<DesktopHome>& home, std::uint8_t star,
                                                      std::optional<std::uint8_t> rating);
//! The message's length in code points, as typed.
[[nodiscard]] std::size_t feedback_character_count(std::string_view text);
void set_feedback_rating(DesktopHome& home, std::uint8_t star, HomeContext& cx);
//! Checks the message and the rating, then starts the upload with the usage counts; refuses
//! while one runs. The address comes from ORVANE_UPDATE_CHECK_URL, read anew on each send.
void send_feedback(DesktopHome& home, HomeContext& cx);
//! The usage counts sent with the message, from the view's state as it is now.
[[nodiscard]] FeedbackMetadata collect_feedback_metadata(const DesktopHome& home, const ui::App& app);
//! Takes the upload's result: success clears the message and the rating, a failure keeps
//! both; a worker gone without a result ends the sending with a message of its own.
void drain_feedback_results(DesktopHome& home);

}  // namespace orvane::desktop
