// Headless test context.
#include "ui/test_context.hpp"

#include "ui/text_system.hpp"

#include <imgui.h>

#include <algorithm>
#include <stdexcept>

namespace orvane::ui {

// Drives an application without a real window: it opens a window, feeds it input, advances time
// and jobs, and reads back what was laid out or painted. The constructor builds an App around a
// manual clock and, when a shared text system exists, a separate ImGui context on its atlas. A
// window must be opened before input is sent, and the input helpers end in draw(), so layout
// queries see the result. The painted_ and glyph readers inspect the draw data of the last
// rendered frame, and return zero or empty values without an ImGui context.
TestAppContext::TestAppContext(Size window_size, BackgroundJobs jobs) : size_(window_size) {
    auto time = std::make_unique<ManualTime>();
    // The App takes ownership of the clock, so this raw pointer is taken before the move and is
    // usable only while app_ lives. The same holds for manual_jobs_.
    time_ = time.get();
    if (jobs == BackgroundJobs::Manual) {
        auto executor = std::make_unique<ManualExecutor>();
        manual_jobs_ = executor.get();
        app_ = std::make_unique<App>(std::move(time), std::move(executor));
    } else {
        app_ = std::make_unique<App>(std::move(time), 2);
    }
    if (TextSystem* ts = TextSystem::shared()) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        // The context borrows the text system's atlas, so destroying the context leaves the atlas
        // alive for others.
        ImGuiContext* ctx = ImGui::CreateContext(ts->atlas());
        ImGui::SetCurrentContext(ctx);
        // A null name keeps ImGui from reading or writing a settings file.
        ImGui::GetIO().IniFilename = nullptr;
        // Large frames split their vertices into several draw commands, as with the GL renderer.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        imgui_ = ctx;
        if (previous != nullptr) ImGui::SetCurrentContext(previous);
    }
}

TestAppContext::~TestAppContext() {
    // The App goes first, while the ImGui context its windows were drawn in still exists.
    app_.reset();
    if (imgui_ != nullptr) ImGui::DestroyContext(static_cast<ImGuiContext*>(imgui_));
}

Window& TestAppContext::open_window(App::RootFn root) { return open_window(WindowOptions{}, std::move(root)); }

Window& TestAppContext::open_window(WindowOptions options, App::RootFn root) {
    // The size given to the constructor replaces the one in the options, as draw() also reports
    // size_ to ImGui.
    options.size = size_;
    // Input, queries and draws go to the window opened last.
    window_ = &app_->open_window(options, std::move(root));
    draw();
    return *window_;
}

// Runs the App's pending work, then draws one frame if it is forced or the window needs it.
// Next-frame callbacks run even when no drawing follows.
void TestAppContext::draw(bool force) {
    app_->run_pending();
    if (window_ == nullptr) return;
    // Read before the callbacks run and checked again after them, so a redraw wanted earlier and
    // one requested by a callback both lead to a frame.
    const bool wanted = force || window_->needs_redraw();
    window_->run_next_frame_callbacks();
    if (!wanted && !window_->needs_redraw()) return;
    if (imgui_ == nullptr) {
        window_->draw(nullptr);
        return;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {size_.width, size_.height};
    // A fixed step keeps ImGui's own time independent of how fast the calls arrive.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    window_->draw(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    ImGui::SetCurrentContext(previous);
}

// Alternates between waiting for background jobs and running the App's pending work. It stops once
// run_pending() returns false twice in a row with a wait in between; the round limit ends work
// that keeps rescheduling itself.
void TestAppContext::run_until_parked() {
    for (int round = 0; round < 1000; ++round) {
        app_->executor().wait_idle();
        if (!app_->run_pending()) {
            app_->executor().wait_idle();
            if (!app_->run_pending()) break;
        }
    }
}

// Returns false if the context was not built with manual jobs or the executor did not run that
// job. On success the pending work runs too, but nothing is drawn.
bool TestAppContext::run_job(size_t index) {
    if (manual_jobs_ == nullptr || !manual_jobs_->run_job(index)) return false;
    app_->run_pending();
    return true;
}

// Runs the work pending after the time change without drawing; call draw() to see its effect on
// the layout.
void TestAppContext::advance_clock(Clock::duration d) {
    time_->advance(d);
    app_->run_pending();
}

const Element* TestAppContext::find(std::string_view id) const {
    return window_ ? window_->find(id) : nullptr;
}

std::string TestAppContext::text_of(std::string_view id) const {
    const Element* e = find(id);
    return e ? e->collect_text() : std::string();
}

// Gives the full layout box, unclipped, and an empty one for an unknown id, where center_of()
// throws.
Bounds TestAppContext::bounds_of(std::string_view id) const {
    const Element* e = find(id);
    return e ? e->layout().bounds : Bounds{};
}

Point TestAppContext::center_of(std::string_view id) const {
    const Element* e = find(id);
    if (e == nullptr) throw std::runtime_error("no element with id " + std::string(id));
    // Aims at the part left after clipping: a box spanning y 0 to 100 with a clip ending at 40
    // gives y 20, not 50, which would miss the visible part.
    const Bounds visible = e->layout().clip.intersect(e->layout().bounds);
    return visible.center();
}

void TestAppContext::click(std::string_view id) { click_at(center_of(id)); }

// The move comes first so the pointer is already at the point when the button goes down. Drawing
// waits until after the release; use mouse_down() and mouse_up() to get a frame with the button
// held.
void TestAppContext::click_at(Point p) {
    window_->dispatch_mouse_move(p);
    window_->dispatch_mouse_down(MouseButton::Left, p);
    window_->dispatch_mouse_up(MouseButton::Left, p);
    draw(false);
}

void TestAppContext::hover(std::string_view id) { mouse_move(center_of(id)); }

void TestAppContext::mouse_move(Point p) {
    window_->dispatch_mouse_move(p);
    draw(false);
}

void TestAppContext::mouse_down(Point p, MouseButton b) {
    window_->dispatch_mouse_down(b, p);
    draw(false);
}

void TestAppContext::mouse_up(Point p, MouseButton b) {
    window_->dispatch_mouse_up(b, p);
    draw(false);
}

void TestAppContext::scroll(std::string_view id, Point delta) {
    const Point p = center_of(id);
    window_->dispatch_scroll_wheel(p, delta);
    draw(false);
}

// Sends a key-down only, with no release, and throws if the keystroke does not parse.
void TestAppContext::press(std::string_view keystroke) {
    auto k = Keystroke::parse(keystroke);
    if (!k) throw std::runtime_error("bad keystroke " + std::string(keystroke));
    window_->dispatch_key_down(KeyDownEvent{*k, {}, false});
    draw(false);
}

void TestAppContext::type_text(std::string_view text) {
    // As the window system sends them: the key (for a character that has one), then the
    // character; a character of another script arrives alone, as from an input method.
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The UTF-8 lead byte gives the character's length: 0xC3 shifted right by 5 is 6, so two
        // bytes; 0xE2 shifted by 4 is 0xE, so three.
        const size_t bytes = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        // Keeps a sequence cut off at the end of the text from reaching past it.
        const size_t len = std::min(text.size() - i, bytes);
        const std::string ch(text.substr(i, len));
        i += len;
        if (ch.size() == 1) {
            const char c = ch[0];
            KeyDownEvent key;
            if (c >= 'A' && c <= 'Z') {
                // 'A' is sent as key "a" with shift, followed by the text "A".
                key.keystroke.key = std::string(1, static_cast<char>(c - 'A' + 'a'));
                key.keystroke.modifiers.shift = true;
            } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-=,./").find(c) != std::string_view::npos) {
                key.keystroke.key = std::string(1, c);
            } else if (c == ' ') {
                key.keystroke.key = "space";
            }
            // Characters without a key here, such as '!', send only the text event below.
            if (!key.keystroke.key.empty()) window_->dispatch_key_down(key);
        }
        KeyDownEvent typed;
        typed.text = ch;
        window_->dispatch_key_down(typed);
    }
    draw(false);
}

}  // namespace orvane::ui

namespace orvane::ui {

// Returns the packed colour of the last flat triangle drawn over the point, since later matches
// overwrite earlier ones; nothing is blended. 0 means no such triangle covers it.
uint32_t TestAppContext::painted_color_at(Point p) const {
    if (imgui_ == nullptr) return 0;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImDrawData* data = ImGui::GetDrawData();
    uint32_t color = 0;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    auto sign = [](ImVec2 a, ImVec2 b, ImVec2 c) { return (a.x - c.x) * (b.y - c.y) - (b.x - c.x) * (a.y - c.y); };
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            // ClipRect holds the minimum and maximum corners, and the maximum edges are exclusive.
            if (p.x < cmd.ClipRect.x || p.y < cmd.ClipRect.y || p.x >= cmd.ClipRect.z || p.y >= cmd.ClipRect.w) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                // Indices are relative to the command's own vertex offset, which matters once a
                // large list is split into several commands.
                const ImDrawVert& a = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
                const ImDrawVert& b = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 1]];
                const ImDrawVert& c = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 2]];
                // Glyphs sample the font texture; only flat fills count.
                if (a.uv.x != white.x || a.uv.y != white.y) continue;
                const ImVec2 q{p.x, p.y};
                const float d1 = sign(q, a.pos, b.pos), d2 = sign(q, b.pos, c.pos), d3 = sign(q, c.pos, a.pos);
                const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
                // Mixed signs put the point outside; a zero, on an edge, counts as inside. For the
                // triangle (0,0), (10,0), (0,10), the point (2,2) gives 20, 60, 20 and is inside,
                // while (8,8) gives 80, -60, 80 and is not.
                if (neg && pos) continue;
                // Anti-aliased fringes fade to transparent; take the opaque core colour.
                const ImU32 cols[3] = {a.col, b.col, c.col};
                for (ImU32 col : cols) {
                    if ((col >> 24) != 0) {
                        color = col;
                        break;
                    }
                }
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return color;
}

// Lists the callback commands in paint order, so that pushes, uses and pops of clip masks can be
// checked for sequence and level.
std::vector<TestAppContext::PaintedCallback> TestAppContext::painted_callbacks() const {
    std::vector<PaintedCallback> out;
    if (imgui_ == nullptr) return out;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (int i = 0; i < dl->CmdBuffer.Size; ++i) {
            const ImDrawCmd& cmd = dl->CmdBuffer[i];
            if (cmd.UserCallback == nullptr) continue;
            PaintedCallback c;
            c.fn = reinterpret_cast<const void*>(cmd.UserCallback);
            c.data = reinterpret_cast<intptr_t>(cmd.UserCallbackData);
            if (i + 1 < dl->CmdBuffer.Size) {
                // The clip of the following command shows where the callback takes effect. Corners
                // become origin and size: (10, 20, 110, 70) turns into 10, 20, 100, 50. A callback
                // that ends its list keeps the default.
                const ImVec4& r = dl->CmdBuffer[i + 1].ClipRect;
                c.next_clip = {r.x, r.y, r.z - r.x, r.w - r.y};
            }
            out.push_back(c);
        }
    }
    ImGui::SetCurrentContext(previous);
    return out;
}

// Encloses every vertex drawn with the texture. Clip rectangles are not applied, so the result can
// extend beyond what is visible.
Bounds TestAppContext::painted_texture_bounds(uintptr_t texture) const {
    if (imgui_ == nullptr) return {};
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImDrawData* data = ImGui::GetDrawData();
    // The inverted start values let the first vertex set all four sides; if none matches, x1 stays
    // below x0 and the result is empty.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            if (cmd.GetTexID() != reinterpret_cast<ImTextureID>(texture)) continue;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImVec2 p = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]].pos;
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return x1 < x0 ? Bounds{} : Bounds{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace orvane::ui

namespace orvane::ui {

// Returns the colour of the first textured vertex inside the box, in buffer order and regardless
// of clipping. Any vertex off the white pixel counts, so an image there matches as well.
uint32_t TestAppContext::glyph_color_in(const Bounds& b) const {
    if (imgui_ == nullptr) return 0;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImDrawData* data = ImGui::GetDrawData();
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    uint32_t color = 0;
    for (int l = 0; data != nullptr && l < data->CmdListsCount && color == 0; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (const ImDrawVert& v : dl->VtxBuffer) {
            const bool textured = v.uv.x != white.x || v.uv.y != white.y;
            if (textured && b.contains({v.pos.x, v.pos.y})) {
                color = v.col;
                break;
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return color;
}

}  // namespace orvane::ui

namespace orvane::ui {

std::vector<TestAppContext::PaintedGlyph> TestAppContext::glyphs_in(const Bounds& b) const {
    std::vector<PaintedGlyph> out;
    if (imgui_ == nullptr) return out;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(imgui_));
    ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID shapes = ImGui::GetIO().Fonts->TexID;
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        const ImDrawList* dl = data->CmdLists[l];
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            // Skips callbacks and whatever is drawn with the ImGui atlas texture; quads from any
            // other texture are reported.
            if (cmd.TextureId == shapes || cmd.UserCallback != nullptr) continue;
            // Glyphs are quads: four vertices, the first at the top left, the third at the bottom right.
            for (unsigned i = 0; i + 5 < cmd.ElemCount; i += 6) {
                // Each quad takes six indices, of which the first and third name opposite corners,
                // enough to recover its rectangle and texture area.
                const ImDrawVert& a = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
                const ImDrawVert& c = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 2]];
                // Only the top left corner decides: a glyph that starts left of the box and
                // reaches into it is left out.
                if (!b.contains({a.pos.x, a.pos.y})) continue;
                // The clip is returned beside the unclipped rectangle, so the caller can work out
                // how much of the glyph shows.
                out.push_back({{a.pos.x, a.pos.y, c.pos.x - a.pos.x, c.pos.y - a.pos.y},
                               {a.uv.x, a.uv.y, c.uv.x - a.uv.x, c.uv.y - a.uv.y},
                               {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z - cmd.ClipRect.x, cmd.ClipRect.w - cmd.ClipRect.y},
                               reinterpret_cast<uintptr_t>(cmd.TextureId), a.col});
            }
        }
    }
    ImGui::SetCurrentContext(previous);
    return out;
}

}  // namespace orvane::ui
