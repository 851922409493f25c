// The window's embedded video preview as the pages drive it: what a preview panel asks for
// (the preview source state and the paint request), the paint step that makes the window's
// preview host follow the panel and play the requested source, the controls' hover rule, and
// the direct readings and texts the pages and the frame step use. UI thread only.
#pragma once

#include "desktop/media_paths.hpp"
#include "platform/preview_host.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::ui {
class Painter;
class Window;
}  // namespace orvane::ui

namespace orvane::desktop {

//! What the embedded preview shows: nothing, a playable file, or why it cannot be shown.
struct PreviewSourceState {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct Unavailable {
        std::string message;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    std::variant<None, PreviewSource, Unavailable> value;

    [[nodiscard]] static PreviewSourceState ready(PreviewSource source) { return {std::move(source)}; }
    [[nodiscard]] static PreviewSourceState unavailable(std::string message) { return {Unavailable{std::move(message)}}; }
    //! The playable file, or null.
    [[nodiscard]] const PreviewSource* ready() const { return std::get_if<PreviewSource>(&value); }
    [[nodiscard]] const Unavailable* unavailable() const { return std::get_if<Unavailable>(&value); }
    friend bool operator==(const PreviewSourceState&, const PreviewSourceState&) = default;
};

//! What one paint of the preview is given by its panel.
struct NativePreviewRequest {
    PreviewSourceState source;
    float volume = 1.0f;  //!< the video_preview_volume setting, 0.0 to 1.0
    //! Shows the player's controls only while the pointer moves over the preview.
    bool track_hover = true;
};

//! "{path}#{start_seconds}": the key of a loaded source.
[[nodiscard]] std::string native_preview_source_key(std::string_view path, std::uint64_t start_seconds);

//! The pointer as the hover slot remembers it.
struct PreviewHoverState {
    double x = 0;
    double y = 0;
    std::uint64_t last_move_unix_ms = 0;
    friend bool operator==(const PreviewHoverState&, const PreviewHoverState&) = default;
};

//! Reads "x|y|ms": two decimal numbers and a decimal unsigned integer (a leading "+" allowed;
//! a lone sign, any other character or a value beyond 128 bits make it unreadable; a value
//! beyond 64 bits saturates). None when unreadable or a part is missing.
[[nodiscard]] std::optional<PreviewHoverState> parse_native_preview_hover(std::string_view slot);
//! "x|y|ms", each coordinate in the shortest form that reads back to the same value.
[[nodiscard]] std::string format_native_preview_hover(const PreviewHoverState& state);

//! How long the controls stay after the pointer's last move: inside the preview, and outside.
inline constexpr std::uint64_t kPreviewControlsInsideMs = 1600;
inline constexpr std::uint64_t kPreviewControlsOutsideMs = 700;
//! Whether the controls are wanted `elapsed_ms` after the pointer last moved.
[[nodiscard]] bool native_preview_controls_wanted(std::uint64_t elapsed_ms, bool pointer_inside);

//! The part of `bounds` that shows: clipped by `clip` (the enclosing scroll areas) and by the
//! window's content of `content` size; zero-sized when nothing shows.
[[nodiscard]] ui::Bounds native_preview_host_frame(const ui::Bounds& bounds, const ui::Bounds& clip, ui::Size content);

//! The paint step of a preview panel's canvas: places the window's preview host over the
//! visible part of `bounds`, hides it for a source that is not playable, loads a new source
//! (paused, at the request's volume, at its start second; playing when asked), resumes or keeps
//! paused a suspended preview, attaches the video output, and shows or hides the controls by
//! the hover rule. Asks the window for another frame when what the panel shows changed.
void paint_native_preview(const NativePreviewRequest& request, const ui::Bounds& bounds, ui::Window& window,
                          ui::Painter& painter);
//! The same at the given Unix time in milliseconds (tests).
void paint_native_preview_at(const NativePreviewRequest& request, const ui::Bounds& bounds, ui::Window& window,
                             ui::Painter& painter, std::uint64_t now_unix_ms);

//! Empties the host's video output and attaches a new one when the player has a source.
void attach_native_preview_video_output(platform::PreviewHost& host, platform::PreviewPlayer& player);

//! The preview's position in milliseconds: the player's time when valid (finite, not negative),
//! rounded half away from zero and saturating; else the start of a Ready `source`; none without
//! a host or player, or with another source.
[[nodiscard]] std::optional<std::uint64_t> read_native_preview_time_ms(const PreviewSourceState& source,
                                                                       const ui::Window& window);
//! `time` (seconds) as milliseconds by the same rule, falling back to the source's start.
[[nodiscard]] std::optional<std::uint64_t> native_preview_time_ms(const platform::PreviewPlaybackTime& time,
                                                                  const PreviewSourceState& source);

//! The player's own text, or "Native video preview failed to load the source." when none.
[[nodiscard]] std::string resolve_native_preview_error(const std::optional<std::string>& detail);

//! The Unix time in milliseconds; 0 before 1970.
[[nodiscard]] std::uint64_t unix_time_ms_now();

}  // namespace orvane::desktop
