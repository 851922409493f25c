// GLFW windows and the on-demand frame loop.
#include "ui/glfw_platform.hpp"

#include "ui/image_cache.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"
#include "util/file_io.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <cstring>
#include <map>

namespace orvane::ui {

namespace {

// The icon sizes window managers draw.
constexpr std::array<int, 3> window_icon_sides = {32, 64, 128};

// The initialiser fills Modifiers by position, so it must follow that struct's order: control,
// alt, shift, super. Control with Shift gives {true, false, true, false}. Lock-key bits in `mods`
// are dropped.
Modifiers modifiers_of(int mods) {
    return {(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_SHIFT) != 0,
            (mods & GLFW_MOD_SUPER) != 0};
}

// Names a GLFW key the way Keystroke spells it. Letters, digits and F-keys have consecutive codes,
// so an offset from the first is enough. A key with no name here gives an empty string, on which
// the key callback drops the event.
std::string key_name(int key) {
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return std::string(1, static_cast<char>('a' + (key - GLFW_KEY_A)));
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) return std::string(1, static_cast<char>('0' + (key - GLFW_KEY_0)));
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) {
        std::string name(1, 'f');
        // The offset is zero-based and the names start at 1: GLFW_KEY_F5 is 4 past GLFW_KEY_F1,
        // giving "f5".
        name += std::to_string(key - GLFW_KEY_F1 + 1);
        return name;
    }
    switch (key) {
        case GLFW_KEY_ESCAPE: return "escape";
        case GLFW_KEY_ENTER:
        // Both Enter keys share a name. glfw_key_of scans upwards, so the way back from "enter"
        // gives the main key, which has the lower code.
        case GLFW_KEY_KP_ENTER: return "enter";
        case GLFW_KEY_TAB: return "tab";
        case GLFW_KEY_BACKSPACE: return "backspace";
        case GLFW_KEY_DELETE: return "delete";
        case GLFW_KEY_SPACE: return "space";
        case GLFW_KEY_UP: return "up";
        case GLFW_KEY_DOWN: return "down";
        case GLFW_KEY_LEFT: return "left";
        case GLFW_KEY_RIGHT: return "right";
        case GLFW_KEY_HOME: return "home";
        case GLFW_KEY_END: return "end";
        case GLFW_KEY_PAGE_UP: return "pageup";
        case GLFW_KEY_PAGE_DOWN: return "pagedown";
        case GLFW_KEY_MINUS: return "-";
        case GLFW_KEY_EQUAL: return "=";
        case GLFW_KEY_COMMA: return ",";
        case GLFW_KEY_PERIOD: return ".";
        case GLFW_KEY_SLASH: return "/";
        default: return {};
    }
}

// The modifier a key is ("alt" for either Alt key); empty for other keys.
std::string_view modifier_key_name(int key) {
    switch (key) {
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT: return "alt";
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL: return "control";
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT: return "shift";
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER: return "super";
        default: return {};
    }
}

// Encodes one code point as UTF-8: the lead byte carries the sequence length and the top bits,
// each following byte six more bits. U+00E9 is below 0x800 and becomes 0xC3 0xA9.
std::string utf8_of(unsigned int cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Four bytes for code points from 0x10000 up: U+1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The X selection through GLFW; the window argument is not needed on X11.
class GlfwClipboard final : public Clipboard {
public:
    [[nodiscard]] std::string read_text() const override {
        const char* text = glfwGetClipboardString(nullptr);
        // GLFW returns null when the clipboard holds no text, and owns the string it does return,
        // so the text is copied out.
        return text ? std::string(text) : std::string();
    }
    void write_text(const std::string& text) override { glfwSetClipboardString(nullptr, text.c_str()); }
};

// A new bound texture, filtered linearly and clamped at its edges.
GLuint new_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Only level 0 is ever filled. GL's default minifying filter expects mipmaps and would leave
    // such a texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are read as tightly packed. With GL's default alignment of 4, a single-channel row
    // whose width is not a multiple of 4 would be read with padding that isn't there.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return tex;
}

// Hands out GL texture names widened to uintptr_t. Both methods act on the current GL context, so
// the caller must have made one current.
class GlTextureUploader final : public TextureUploader {
public:
    [[nodiscard]] uintptr_t upload(const RgbaImage& image) override {
        const GLuint tex = new_texture();
        // new_texture left its texture bound, so this fills that one. The pixels are four bytes
        // each, with no gap between rows.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.pixels.data());
        return tex;
    }
    void release(uintptr_t texture) override {
        const auto tex = static_cast<GLuint>(texture);
        glDeleteTextures(1, &tex);
    }
};

// Holds no state, so one instance serves all windows: their contexts share textures, and a name
// made in one is valid in the others.
GlTextureUploader gl_uploader;

// Glyph pages as single-channel textures, sampled as white with the coverage as alpha, and
// colour pages as RGBA textures.
class GlGlyphTextures final : public GlyphTextures {
public:
    [[nodiscard]] uintptr_t create(int width, int height, bool color) override {
        const GLuint tex = new_texture();
        if (color) {
            // Null data only reserves storage; the contents are undefined until update() writes
            // them.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            return tex;
        }
        // Sampling gives red, green and blue as 1 and alpha from the stored byte, so a coverage of
        // 128 reads as white at about half alpha. Multiplying by the vertex colour then tints the
        // glyph, with the same shader that draws RGBA textures.
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        return tex;
    }
    void update(uintptr_t texture, int x, int y, int width, int height, const uint8_t* pixels, int stride,
                bool color) override {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Row length counts pixels, not bytes. A 10-pixel-wide update with a stride of 512 reads
        // 10 pixels and skips 502 before the next row.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, color ? GL_RGBA : GL_RED, GL_UNSIGNED_BYTE, pixels);
        // Unpack state belongs to the context, not the texture. Left set, the stride would skew
        // the next upload, which expects packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    void destroy(uintptr_t texture) override {
        const auto tex = static_cast<GLuint>(texture);
        glDeleteTextures(1, &tex);
    }
};

GlGlyphTextures gl_glyphs;

// Rounded clipping: shapes drawn between push (or pop) and use raise (or lower) the stencil
// level inside them; use draws only where the level is reached.
GLint mask_level(const ImDrawCmd* cmd) { return static_cast<GLint>(reinterpret_cast<intptr_t>(cmd->UserCallbackData)); }

// The level in the command is the one reached after the push. For level 1, pixels at 0 pass and
// rise to 1; for a nested level 2, only pixels already at 1 rise, so the inner clip is the
// intersection of both shapes.
void mask_push(const ImDrawList*, const ImDrawCmd* cmd) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glStencilFunc(GL_EQUAL, mask_level(cmd) - 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    // The mask shape itself must not show. Colour stays off until mask_use turns it on again.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

// Undoes a push when the same shape is drawn again: pixels at the given level drop by one, so
// popping level 2 returns its area to 1 and leaves the rest alone.
void mask_pop(const ImDrawList*, const ImDrawCmd* cmd) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glStencilFunc(GL_EQUAL, mask_level(cmd), 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
}

void mask_use(const ImDrawList*, const ImDrawCmd* cmd) {
    // Comes before the early return because a push or pop has turned colour writes off, also when
    // the level goes back to 0.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLint level = mask_level(cmd);
    // Level 0 means no clip is active, so the test is switched off. This is why push and pop
    // enable it themselves.
    if (level <= 0) {
        glDisable(GL_STENCIL_TEST);
        return;
    }
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, level, 0xFF);
    // Ordinary drawing must leave the levels as they are, or later shapes under the same clip
    // would fail the test.
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

// The screen's content scale of a window, as device pixels per window unit.
float content_scale_of(GLFWwindow* w) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(w, &x, &y);
    // Uses the horizontal scale for both axes. A value of zero or less counts as 1 and the result
    // stays within 0.5 to 4, so callers can divide by it.
    return std::clamp(x > 0 ? x : 1.0f, 0.5f, 4.0f);
}

// A pointer position in window units, from GLFW's screen coordinates.
Point pointer_of(GLFWwindow* g, double x, double y) {
    // Goes from screen coordinates to framebuffer pixels, then to window units. Where screen
    // coordinates are pixels and the scale is 2, x = 100 becomes 50; where an 800-wide window has
    // a 1600-wide framebuffer at scale 2, it stays 100. `h` only takes the heights, which are not
    // used.
    int win_w = 0, fb_w = 0, h = 0;
    glfwGetWindowSize(g, &win_w, &h);
    glfwGetFramebufferSize(g, &fb_w, &h);
    const float fb_per_screen = win_w > 0 ? static_cast<float>(fb_w) / static_cast<float>(win_w) : 1.0f;
    const float units = fb_per_screen / content_scale_of(g);
    return {static_cast<float>(x) * units, static_cast<float>(y) * units};
}

// Largest image file read for an image element.
constexpr std::uintmax_t max_image_bytes = 64u * 1024 * 1024;

}  // namespace

// What the platform keeps for one window. GLFW's user pointer and the image resolver hold this
// object's address, so it lives behind a unique_ptr and must not move while the GLFW window
// exists.
struct GlfwPlatform::Native {
    Window* window = nullptr;
    GLFWwindow* glfw = nullptr;
    ImGuiContext* imgui = nullptr;
    uint64_t frames = 0;
    std::unique_ptr<ImageCache> images;
    // Updated by each draw_native; image sizes and resize_window use the value of the last frame,
    // and 1 before the first.
    float scale = 1.0f;  // device pixels per window unit
    // Filled as shapes are first needed, and destroyed with the window.
    std::map<Cursor, GLFWcursor*> cursors;
    // Lets the scroll callback, which can capture nothing, reach the platform's wheel hook.
    GlfwPlatform* platform = nullptr;
};

GlfwPlatform::GlfwPlatform(App& app) : app_(app) {}

// Font loading starts before GLFW is initialised so that the two overlap. On success the app holds
// a plain pointer to the returned platform, which the destructor takes back.
Result<std::unique_ptr<GlfwPlatform>> GlfwPlatform::create(App& app) {
    // No ImGui context exists before the first window's, which waits for the fonts: the
    // atlas they build counts its allocations in none. Without a thread the first window
    // loads them.
    std::thread fonts;
    try {
        fonts = std::thread([] { (void)TextSystem::shared(); });
    } catch (const std::system_error&) {
    }
    if (glfwInit() != GLFW_TRUE) {
        // Destroying a std::thread that is still joinable ends the process, so the failure path
        // has to wait for the fonts too.
        if (fonts.joinable()) fonts.join();
        const char* description = nullptr;
        glfwGetError(&description);
        return fail(std::string("Failed to initialise GLFW: ") + (description ? description : "unknown error"));
    }
    std::unique_ptr<GlfwPlatform> p(new GlfwPlatform(app));
    p->fonts_loading_ = std::move(fonts);
    app.set_platform(p.get());
    app.set_clipboard(std::make_unique<GlfwClipboard>());
    return p;
}

// Waits for the loading thread if it is still to be joined, then tells whether the text system
// exists. After the first call there is nothing to wait for.
bool GlfwPlatform::fonts_loaded() {
    if (fonts_loading_.joinable()) fonts_loading_.join();
    return TextSystem::shared() != nullptr;
}

// Teardown order matters. The threads end first, since the icon thread writes a member of this
// object; GL resources go while their contexts exist; glfwTerminate comes last because everything
// before it still needs GLFW.
GlfwPlatform::~GlfwPlatform() {
    if (fonts_loading_.joinable()) fonts_loading_.join();
    if (icon_decoding_.joinable()) icon_decoding_.join();
    if (!natives_.empty()) {
        // The glyph textures are shared by the windows, so any one window's context will do for
        // letting go of them.
        glfwMakeContextCurrent(natives_.front()->glfw);
        TextSystem::shared()->set_glyph_textures(nullptr);
    }
    for (auto& n : natives_) destroy_native(*n);
    natives_.clear();
    // Another platform may have been set on the app since, and it must stay.
    if (app_.platform() == this) app_.set_platform(nullptr);
    // The clipboard calls GLFW, so it has to be gone before GLFW shuts down.
    app_.set_clipboard(nullptr);
    glfwTerminate();
}

namespace {

// The GLFW key of a key name of ours ("a", "7", "space", "down"); GLFW_KEY_UNKNOWN when none.
int glfw_key_of(std::string_view name) {
    // Letters and digits are computed directly. Other names are found by asking key_name about
    // each code, which keeps the list of names in one place: a key added there is found here too.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return GLFW_KEY_A + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return GLFW_KEY_0 + (name[0] - '0');
    for (int key = GLFW_KEY_SPACE; key <= GLFW_KEY_LAST; ++key) {
        if (key_name(key) == name) return key;
    }
    return GLFW_KEY_UNKNOWN;
}

// The reverse of modifiers_of, for key presses made by press_key.
int glfw_mods_of(const Modifiers& m) {
    return (m.control ? GLFW_MOD_CONTROL : 0) | (m.alt ? GLFW_MOD_ALT : 0) | (m.shift ? GLFW_MOD_SHIFT : 0) |
           (m.super ? GLFW_MOD_SUPER : 0);
}

// The callbacks GLFW holds for `g`, read by setting them back at once.
GLFWkeyfun key_callback_of(GLFWwindow* g) {
    // GLFW has no getter for a callback; its setters return the previous one.
    GLFWkeyfun fn = glfwSetKeyCallback(g, nullptr);
    glfwSetKeyCallback(g, fn);
    return fn;
}

GLFWcharfun char_callback_of(GLFWwindow* g) {
    GLFWcharfun fn = glfwSetCharCallback(g, nullptr);
    glfwSetCharCallback(g, fn);
    return fn;
}

}  // namespace

// Calls the window's own GLFW callbacks, so a made-up key takes the same path as a real one.
// Returns false when the window has no native, the keystroke does not parse, or no GLFW key has
// its name. Only the press is sent, as the key callback ignores releases of ordinary keys.
bool GlfwPlatform::press_key(Window& window, std::string_view keystroke) {
    Native* n = native_of(window);
    // Handled before parsing because key_name has no name for Alt, so the lookup further down
    // would not find it.
    if (n != nullptr && n->glfw != nullptr && keystroke == "alt") {
        // The key alone, down and up: the window system reports the modifier held on release.
        key_callback_of(n->glfw)(n->glfw, GLFW_KEY_LEFT_ALT, 0, GLFW_PRESS, 0);
        key_callback_of(n->glfw)(n->glfw, GLFW_KEY_LEFT_ALT, 0, GLFW_RELEASE, GLFW_MOD_ALT);
        return true;
    }
    const auto k = Keystroke::parse(keystroke);
    if (n == nullptr || n->glfw == nullptr || !k) return false;
    const int key = glfw_key_of(k->key);
    if (key == GLFW_KEY_UNKNOWN) return false;
    key_callback_of(n->glfw)(n->glfw, key, 0, GLFW_PRESS, glfw_mods_of(k->modifiers));
    // A plain or shifted letter, digit, space or punctuation key also types its character.
    const bool types = !k->modifiers.control && !k->modifiers.alt && !k->modifiers.super &&
                       (k->key.size() == 1 || k->key == "space");
    // GLFW reports a key and its character separately, so both callbacks are called, key first.
    // "shift-r" sends the key "r" with shift, then the character "R"; "ctrl-r" sends no character.
    if (types) {
        char32_t c = k->key == "space" ? U' ' : static_cast<char32_t>(k->key[0]);
        if (k->modifiers.shift && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        char_callback_of(n->glfw)(n->glfw, static_cast<unsigned>(c));
    }
    return true;
}

// Walks the UTF-8 text one character at a time. A character that has a key goes through press_key
// and yields a key event and a text event; others yield text only. "A!" presses shift-a, then
// sends "!" as a bare character.
void GlfwPlatform::type_text(Window& window, std::string_view text) {
    Native* n = native_of(window);
    if (n == nullptr || n->glfw == nullptr) return;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 110xxxxx starts two bytes, 1110xxxx three, and what
        // remains is taken as four. 0xC3 >> 5 is 6, so it starts a pair.
        const size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        // substr stops at the end of the text, so a sequence cut short gives fewer bytes; `i` then
        // passes the end and the loop finishes.
        const std::string_view ch = text.substr(i, len);
        i += len;
        if (ch.size() == 1) {
            const char c = ch[0];
            const bool upper = c >= 'A' && c <= 'Z';
            const std::string name = c == ' ' ? "space" : std::string(1, upper ? static_cast<char>(c - 'A' + 'a') : c);
            if (glfw_key_of(name) != GLFW_KEY_UNKNOWN) {
                (void)press_key(window, upper ? "shift-" + name : name);
                continue;
            }
        }
        char32_t cp = 0;
        if (len == 1) {
            cp = b;
        } else {
            // Strips the length marker from the lead byte, then appends six bits per following
            // byte. For 0xC3 0xA9: 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
            cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            for (size_t k = 1; k < ch.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
        }
        char_callback_of(n->glfw)(n->glfw, static_cast<unsigned>(cp));
    }
}

// Finds a window's native by address. Null is a normal answer: a window the app has opened has
// none until sync_windows makes it. The pointer is valid until that window's native is erased.
GlfwPlatform::Native* GlfwPlatform::native_of(const Window& window) const {
    for (const auto& n : natives_) {
        if (n->window == &window) return n.get();
    }
    return nullptr;
}

bool GlfwPlatform::has_native_window(const Window& window) const { return native_of(window) != nullptr; }

// Position and size are in screen coordinates, not the window units that layout uses.
std::optional<Bounds> GlfwPlatform::native_window_bounds(const Window& window) const {
    const Native* n = native_of(window);
    if (n == nullptr) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(n->glfw, &x, &y);
    glfwGetWindowSize(n->glfw, &w, &h);
    return Bounds{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

// Zero stands both for a window not drawn yet and for one without a native.
uint64_t GlfwPlatform::frames_drawn(const Window& window) const {
    const Native* n = native_of(window);
    return n ? n->frames : 0;
}

TextureUploader& GlfwPlatform::texture_uploader() { return gl_uploader; }

// Hooks apply to every window, also those already open, and run in the order they were added. They
// are kept as long as the platform.
void GlfwPlatform::add_context_hooks(ContextHooks hooks) { context_hooks_.push_back(std::move(hooks)); }

// Both the GL and the ImGui context of this window must be current for the steps below. Hooks run
// first, while everything still exists; the image cache and the ImGui backend go while GL calls
// still work; the GLFW window goes last, taking its GL context with it. The caller removes the
// entry from natives_.
void GlfwPlatform::destroy_native(Native& n) {
    glfwMakeContextCurrent(n.glfw);
    ImGui::SetCurrentContext(n.imgui);
    for (auto& hooks : context_hooks_) {
        if (hooks.before_destroy) hooks.before_destroy(*n.window);
    }
    n.images.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(n.imgui);
    for (auto& [c, cursor] : n.cursors) glfwDestroyCursor(cursor);
    glfwDestroyWindow(n.glfw);
}

void GlfwPlatform::resize_window(Window& window, Size size) {
    Native* n = native_of(window);
    if (n == nullptr) return;
    // Window units to device pixels: 640 by 480 at scale 1.5 asks for 960 by 720.
    glfwSetWindowSize(n->glfw, static_cast<int>(std::lround(size.width * n->scale)),
                      static_cast<int>(std::lround(size.height * n->scale)));
    window.refresh();
}

// Ends the wait in run_once early. GLFW allows this call from any thread.
void GlfwPlatform::wake() { glfwPostEmptyEvent(); }

// Only sets a flag, which run_once checks before drawing and before sleeping, and run before each
// turn.
void GlfwPlatform::quit() { quit_ = true; }

void GlfwPlatform::minimize_window(Window& window) {
    if (Native* n = native_of(window)) glfwIconifyWindow(n->glfw);
}

// Brings the GLFW windows in line with the app's list: first drops natives whose window has gone,
// then makes those that are missing. Calling it again with nothing changed does nothing. An error
// stops at the window that failed and leaves the natives made before it in place.
Result<void> GlfwPlatform::sync_windows() {
    // Natives of closed windows go away.
    for (auto it = natives_.begin(); it != natives_.end();) {
        const bool alive = std::any_of(app_.windows().begin(), app_.windows().end(),
                                       [&](const std::unique_ptr<Window>& w) { return w.get() == (*it)->window; });
        if (alive) {
            ++it;
            continue;
        }
        destroy_native(**it);
        it = natives_.erase(it);
        // The shared font atlas pointed at the closed window's texture: give it a live one.
        if (!natives_.empty()) {
            Native& first = *natives_.front();
            glfwMakeContextCurrent(first.glfw);
            ImGui::SetCurrentContext(first.imgui);
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            // Frames already drawn used the old font texture, so every remaining window is drawn
            // again with the new one.
            for (auto& other : natives_) other->window->refresh();
        }
    }
    for (const auto& w : app_.windows()) {
        if (native_of(*w) != nullptr) continue;
        const WindowOptions& o = w->options();
        // Hints apply to the next glfwCreateWindow, so they come first. Version 3.3 core matches
        // the shader version given to the ImGui backend below.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        // GLFW may enlarge the requested size by the monitor's scale, which is why the size is
        // measured again below instead of taken from the options.
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
        // The rounded clips count their nesting in the stencil buffer; 8 bits hold levels up to
        // 255.
        glfwWindowHint(GLFW_STENCIL_BITS, 8);
        if (!o.app_id.empty()) {
            glfwWindowHintString(GLFW_X11_CLASS_NAME, o.app_id.c_str());
            glfwWindowHintString(GLFW_X11_INSTANCE_NAME, o.app_id.c_str());
        }
        // Sharing with an existing window is what makes the glyph, font and image textures usable
        // in every context.
        GLFWwindow* share = natives_.empty() ? nullptr : natives_.front()->glfw;
        GLFWwindow* gw = glfwCreateWindow(static_cast<int>(o.size.width), static_cast<int>(o.size.height), o.title.c_str(),
                                          nullptr, share);
        if (gw == nullptr) {
            const char* description = nullptr;
            glfwGetError(&description);
            return fail(std::string("Failed to create a window: ") + (description ? description : "unknown error"));
        }
        if (!fonts_loaded()) {
            // No Native owns this window yet, so it has to be destroyed by hand.
            glfwDestroyWindow(gw);
            return fail("Failed to load the interface fonts");
        }
        if (o.min_size.width > 0 && o.min_size.height > 0) {
            // In screen coordinates, which the monitor's scale may have enlarged as it did the size.
            int screen_w = 0, screen_h = 0;
            glfwGetWindowSize(gw, &screen_w, &screen_h);
            // Asked for a height of 600 and given 900, the scale is 1.5, and a minimum height of
            // 400 becomes 600 in screen coordinates.
            const double scale = o.size.height > 0 ? screen_h / static_cast<double>(o.size.height) : 1.0;
            glfwSetWindowSizeLimits(gw, static_cast<int>(std::lround(o.min_size.width * scale)),
                                    static_cast<int>(std::lround(o.min_size.height * scale)), GLFW_DONT_CARE,
                                    GLFW_DONT_CARE);
        }
        if (o.centered) {
            if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
                // Centred on the monitor's work area, then moved up, never above its top.
                int area_x = 0, area_y = 0, area_w = 0, area_h = 0;
                glfwGetMonitorWorkarea(monitor, &area_x, &area_y, &area_w, &area_h);
                // Without a usable work area, the full size of the monitor's video mode stands in.
                if (area_w <= 0 || area_h <= 0) {
                    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
                        area_w = mode->width;
                        area_h = mode->height;
                    }
                }
                // The window's size on the screen, which the monitor's scale may have enlarged.
                int screen_w = 0, screen_h = 0;
                glfwGetWindowSize(gw, &screen_w, &screen_h);
                const double scale = o.size.height > 0 ? screen_h / static_cast<double>(o.size.height) : 1.0;
                if (area_w > 0 && area_h > 0) {
                    // With an area 1000 high, a window 600 high and an offset of 50 at scale 1,
                    // the top is 200 - 50 = 150. A window 1200 high would give a negative top,
                    // which the clamp below turns into 0.
                    const double top = (area_h - static_cast<double>(screen_h)) / 2 - o.vertical_offset * scale;
                    glfwSetWindowPos(gw, area_x + std::max(0, (area_w - screen_w) / 2),
                                     area_y + static_cast<int>(std::lround(std::max(top, 0.0))));
                }
            }
        }
        auto native = std::make_unique<Native>();
        native->window = w.get();
        native->glfw = gw;
        native->platform = this;
        // The swap interval, the glyph textures and the ImGui backend all act on the current
        // context, so this precedes them.
        glfwMakeContextCurrent(gw);
        glfwSwapInterval(1);
        // The list is also empty when a window opens after all others have closed; the old
        // textures went with the last context then, so they are set up afresh.
        if (natives_.empty()) TextSystem::shared()->set_glyph_textures(&gl_glyphs);
        // ImGui does not own an atlas passed in like this, so destroying one window's context
        // leaves the fonts for the others.
        native->imgui = ImGui::CreateContext(TextSystem::shared()->atlas());
        ImGui::SetCurrentContext(native->imgui);
        // Keeps ImGui from writing its settings file.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplOpenGL3_Init("#version 330 core");
        // The callbacks below are plain functions and find their window through this pointer.
        // Moving the unique_ptr into natives_ later leaves the address unchanged.
        glfwSetWindowUserPointer(gw, native.get());
        glfwSetCursorPosCallback(gw, [](GLFWwindow* g, double x, double y) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            n->window->dispatch_mouse_move(pointer_of(g, x, y));
        });
        glfwSetCursorEnterCallback(gw, [](GLFWwindow* g, int entered) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            if (entered == GLFW_FALSE) n->window->dispatch_mouse_leave();
        });
        glfwSetMouseButtonCallback(gw, [](GLFWwindow* g, int button, int action, int mods) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            double x = 0, y = 0;
            // GLFW's button callback carries no position, so it is asked for.
            glfwGetCursorPos(g, &x, &y);
            const MouseButton b = button == GLFW_MOUSE_BUTTON_RIGHT    ? MouseButton::Right
                                  : button == GLFW_MOUSE_BUTTON_MIDDLE ? MouseButton::Middle
                                                                       : MouseButton::Left;
            const Point p = pointer_of(g, x, y);
            if (action == GLFW_PRESS) {
                n->window->dispatch_mouse_down(b, p, modifiers_of(mods));
            } else {
                n->window->dispatch_mouse_up(b, p, modifiers_of(mods));
            }
        });
        glfwSetScrollCallback(gw, [](GLFWwindow* g, double dx, double dy) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            double x = 0, y = 0;
            glfwGetCursorPos(g, &x, &y);
            // The hook runs before the window's own handling and gets GLFW's raw values: screen
            // coordinates and offsets with their sign unchanged. GLFW passes no modifiers with a
            // scroll, so the keys are polled.
            if (n->platform->wheel_hook_) {
                const bool control = glfwGetKey(g, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
                                     glfwGetKey(g, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
                const bool shift = glfwGetKey(g, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                                   glfwGetKey(g, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
                const bool alt = glfwGetKey(g, GLFW_KEY_LEFT_ALT) == GLFW_PRESS ||
                                 glfwGetKey(g, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS;
                n->platform->wheel_hook_(*n->window, {static_cast<float>(x), static_cast<float>(y)}, {dx, dy},
                                         Modifiers{control, alt, shift, false});
            }
            constexpr float line = 40.0f;  // pixels per wheel notch
            // GLFW counts scrolling up as positive, while our events count towards the end of the
            // content as positive, hence the minus signs. One notch down arrives as dy = -1 and
            // becomes +1 line of 40 pixels.
            n->window->dispatch_scroll_wheel_lines(pointer_of(g, x, y),
                                                   {static_cast<float>(-dx), static_cast<float>(-dy)}, line);
        });
        glfwSetKeyCallback(gw, [](GLFWwindow* g, int key, int, int action, int mods) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            // Modifier keys go their own way, with press and release both reported and repeats
            // dropped. They never become key-down events.
            if (const std::string_view modifier = modifier_key_name(key); !modifier.empty()) {
                if (action != GLFW_REPEAT) n->window->dispatch_modifier_key(modifier, action == GLFW_PRESS);
                return;
            }
            // Ordinary keys report presses and repeats only; a repeat is marked as held.
            if (action == GLFW_RELEASE) return;
            std::string name = key_name(key);
            if (name.empty()) return;
            KeyDownEvent ev;
            ev.keystroke.key = std::move(name);
            ev.keystroke.modifiers = modifiers_of(mods);
            ev.is_held = action == GLFW_REPEAT;
            n->window->dispatch_key_down(ev);
        });
        glfwSetCharCallback(gw, [](GLFWwindow* g, unsigned int codepoint) {
            // Typed text travels as a key event without a key name.
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            KeyDownEvent ev;
            ev.text = utf8_of(codepoint);
            n->window->dispatch_key_down(ev);
        });
        glfwSetWindowFocusCallback(gw, [](GLFWwindow* g, int focused) {
            auto* n = static_cast<Native*>(glfwGetWindowUserPointer(g));
            App& app = n->window->app();
            if (focused == GLFW_TRUE) {
                app.set_active_window(n->window);
            } else if (app.active_window() == n->window) {
                app.set_active_window(nullptr);
            }
        });
        // This and the next two callbacks only ask for a redraw. draw_native reads the framebuffer
        // size and scale afresh, so the values passed in are not needed.
        glfwSetWindowRefreshCallback(gw, [](GLFWwindow* g) {
            static_cast<Native*>(glfwGetWindowUserPointer(g))->window->refresh();
        });
        glfwSetFramebufferSizeCallback(gw, [](GLFWwindow* g, int, int) {
            static_cast<Native*>(glfwGetWindowUserPointer(g))->window->refresh();
        });
        glfwSetWindowContentScaleCallback(gw, [](GLFWwindow* g, float, float) {
            static_cast<Native*>(glfwGetWindowUserPointer(g))->window->refresh();
        });
        // Taken before the move into natives_, for the image resolver to keep.
        Native* raw = native.get();
        // Photos are read and decoded on the application's background threads (which end
        // before the application does); the window draws the frame that shows each one.
        raw->images = std::make_unique<ImageCache>(
            [app = &app_](const std::string& path) -> Result<std::string> {
                // The app's assets come first. Only when they fail is an absolute path read from
                // disk, up to max_image_bytes; for other paths the asset error is what the caller
                // sees.
                Result<std::string> bytes = fail("Asset not found: " + path);
                if (const AssetSource* assets = app->asset_source()) bytes = assets->load(path);
                if (!bytes && !path.empty() && path.front() == '/') bytes = read_regular_file(path, max_image_bytes);
                return bytes;
            },
            gl_uploader, &app_, [window = w.get()] { window->refresh(); });
        w->set_image_resolver([raw](const std::string& path, Size box) -> std::optional<ImageSource> {
            // The box is in window units and the cache is asked in device pixels: a 48-unit box at
            // scale 2 requests 96. The scale is read on each call, so it follows a change of
            // screen.
            return raw->images->get(path, {box.width * raw->scale, box.height * raw->scale});
        });
        w->set_clip_masks({mask_push, mask_use, mask_pop});
        apply_icon(*native);
        natives_.push_back(std::move(native));
        w->refresh();
    }
    return {};
}

// The app creates and owns the window; the sync gives it a GLFW window. If that fails, the window
// is closed again so that the app keeps none that cannot be shown.
Result<Window*> GlfwPlatform::open_window(const WindowOptions& options, App::RootFn root) {
    Window& window = app_.open_window(options, std::move(root));
    if (auto synced = sync_windows(); !synced) {
        app_.close_window(window);
        return fail(synced.error());
    }
    return &window;
}

void GlfwPlatform::set_window_icon_svg(std::string svg) {
    // The earlier thread may still be writing decoded_icon_, so it must end before the clear
    // below.
    if (icon_decoding_.joinable()) icon_decoding_.join();
    decoded_icon_.clear();
    // The lambda owns the SVG text, so the view it passes on stays valid for as long as the thread
    // runs.
    auto render = [this, svg = std::move(svg)] { decoded_icon_ = svg_window_icon_sizes(svg); };
    try {
        // The thread gets a copy of `render`, which leaves the original intact for the fallback
        // when no thread can be started.
        icon_decoding_ = std::thread(render);
    } catch (const std::system_error&) {
        render();
    }
    // A window open already gets the icon now; a new one when it is made.
    for (auto& n : natives_) apply_icon(*n);
}

// Joining is what makes it correct to read decoded_icon_ here, as no lock guards it. An empty
// result, from a failed decode or one already taken, keeps the icon in use.
void GlfwPlatform::take_decoded_icon() {
    if (icon_decoding_.joinable()) icon_decoding_.join();
    if (decoded_icon_.empty()) return;
    icon_ = std::move(decoded_icon_);
    decoded_icon_.clear();
}

void GlfwPlatform::apply_icon(Native& n) {
    take_decoded_icon();
    if (icon_.empty()) return;
    std::vector<GLFWimage> images;
    // These entries only point into icon_. GLFW copies the pixels during the call below, and icon_
    // stays for windows made later.
    for (auto& image : icon_) images.push_back(GLFWimage{image.width, image.height, image.pixels.data()});
    glfwSetWindowIcon(n.glfw, static_cast<int>(images.size()), images.data());
}

// All sizes or none: one that fails to render gives an empty list, which take_decoded_icon treats
// as no new icon.
std::vector<GlfwPlatform::IconImage> GlfwPlatform::svg_window_icon_sizes(std::string_view svg) {
    std::vector<IconImage> out;
    for (const int size : window_icon_sides) {
        auto image = rasterize_svg_cached(svg, size, size);
        if (!image) return {};
        out.push_back(IconImage{image->width, image->height, std::move(image->pixels)});
    }
    return out;
}

// Draws one frame into the back buffer and leaves the swap to the caller, because capture reads
// the pixels before swapping.
void GlfwPlatform::draw_native(Native& n) {
    glfwMakeContextCurrent(n.glfw);
    ImGui::SetCurrentContext(n.imgui);
    int fb_w = 0, fb_h = 0;
    glfwGetFramebufferSize(n.glfw, &fb_w, &fb_h);
    // Layout works in window units: device pixels divided by the screen's content scale.
    n.scale = content_scale_of(n.glfw);
    // A framebuffer of 1920 by 1080 at scale 1.5 lays out as 1280 by 720.
    const Size units{static_cast<float>(fb_w) / n.scale, static_cast<float>(fb_h) / n.scale};
    n.window->set_size(units);
    n.window->set_content_scale(n.scale);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {units.width, units.height};
    // ImGui works in window units too; its backend uses this to bring clip rectangles back to
    // device pixels.
    io.DisplayFramebufferScale = {n.scale, n.scale};
    // Frames come on demand, so the time since the last one could be long; ImGui gets a fixed step
    // instead.
    io.DeltaTime = 1.0f / 60.0f;
    for (auto& hooks : context_hooks_) {
        if (hooks.before_draw) hooks.before_draw(*n.window, n.scale);
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    n.window->draw(ImGui::GetBackgroundDrawList());
    // Sits between drawing and rendering so that glyphs first used in this frame are in their
    // textures before the draw data refers to them.
    TextSystem::shared()->upload_glyphs();
    ImGui::Render();
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(1, 1, 1, 1);
    // glClear obeys the stencil write mask. All bits have to return to 0, since the first clip of
    // a frame looks for level 0.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ++n.frames;
    // Pointer shape of the hovered element.
    const Cursor c = n.window->cursor().value_or(Cursor::Default);
    int shape = GLFW_ARROW_CURSOR;
    if (c == Cursor::Pointer || c == Cursor::Grab) shape = GLFW_HAND_CURSOR;
    if (c == Cursor::Text) shape = GLFW_IBEAM_CURSOR;
    if (c == Cursor::ResizeRow) shape = GLFW_VRESIZE_CURSOR;
    if (c == Cursor::ResizeColumn) shape = GLFW_HRESIZE_CURSOR;
    if (c == Cursor::Crosshair) shape = GLFW_CROSSHAIR_CURSOR;
    // The first lookup adds a null entry, which is then filled once and reused. The default shape
    // creates nothing: a null cursor gives GLFW's ordinary arrow.
    auto& cursor = n.cursors[c];
    if (cursor == nullptr && c != Cursor::Default) cursor = glfwCreateStandardCursor(shape);
    glfwSetCursor(n.glfw, c == Cursor::Default ? nullptr : cursor);
}

// One turn of the loop: match windows, run the app's pending work, handle close requests, match
// again, draw what changed, then sleep. Without a matching set of windows the loop cannot go on,
// so an error in the first step quits.
void GlfwPlatform::run_once(std::chrono::milliseconds max_wait) {
    if (auto synced = sync_windows(); !synced) {
        std::fprintf(stderr, "%s\n", synced.error().c_str());
        quit_ = true;
        return;
    }
    app_.run_pending();
    for (auto& n : natives_) {
        if (glfwWindowShouldClose(n->glfw)) {
            // The flag is cleared and the app decides what closing does. The native stays in the
            // list until the sync below, so nothing is erased while this loop walks it.
            glfwSetWindowShouldClose(n->glfw, GLFW_FALSE);
            app_.close_window(*n->window);
        }
    }
    // Pending work or a close request may have changed the windows; drawing needs the list to
    // match.
    if (auto synced = sync_windows(); !synced) return;
    // A quit that ran above ends the loop without another frame.
    if (quit_ || app_.quit_requested()) return;
    bool animating = false;
    for (auto& n : natives_) {
        // Read before the callbacks so that a request already made counts whatever they do; the
        // second check catches requests they make themselves.
        const bool wanted = n->window->needs_redraw();
        n->window->run_next_frame_callbacks();
        if (wanted || n->window->needs_redraw()) {
            draw_native(*n);
            glfwSwapBuffers(n->glfw);
        }
        // Still wanting a redraw after the draw means the frame itself asked for another, as an
        // animation does.
        animating = animating || n->window->needs_redraw();
    }
    // Work that ran above (a posted quit among it) may have ended the loop: no sleep then.
    if (quit_ || app_.quit_requested()) return;
    // Sleep until input, a wake-up, the next timer, or the next display frame when asked.
    auto wait = std::chrono::duration<double>(max_wait);
    if (animating) wait = std::min(wait, std::chrono::duration<double>(1.0 / 60.0));
    if (auto deadline = app_.next_deadline()) {
        // An overdue timer gives zero, not a negative wait. With a limit of 10 s and a timer due
        // in 200 ms, the sleep is at most 200 ms.
        wait = std::min(wait, std::chrono::duration<double>(std::max(Clock::duration::zero(), *deadline - app_.now())));
    }
    glfwWaitEventsTimeout(std::max(wait.count(), 0.0));
}

void GlfwPlatform::run(const std::function<void(App&)>& on_started) {
    if (on_started) {
        // The start-up work runs as a single app update, begun and ended around the callback.
        app_.begin_update();
        on_started(app_);
        app_.end_update();
    }
    while (!quit_ && !app_.quit_requested()) {
        // Ten seconds is only the longest sleep; input, timers and wake() end it sooner.
        run_once(std::chrono::seconds(10));
        // Checked after a turn, so the loop ends once the last window has closed.
        if (app_.windows().empty()) break;
    }
}

// Draws the window now, whether or not it needs it, and returns RGBA rows from the top down, in
// device pixels. A window without a native gives no pixels and a size of 0 by 0.
std::vector<uint8_t> GlfwPlatform::capture(Window& window, int& width, int& height) {
    (void)sync_windows();
    Native* n = native_of(window);
    width = height = 0;
    if (n == nullptr) return {};
    window.run_next_frame_callbacks();
    draw_native(*n);
    glfwGetFramebufferSize(n->glfw, &width, &height);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Read before the swap, after which the back buffer's contents are undefined.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glfwSwapBuffers(n->glfw);
    // GL rows start at the bottom.
    const size_t row = static_cast<size_t>(width) * 4;
    // Swaps rows from both ends towards the middle. With 5 rows, 0 trades with 4 and 1 with 3, and
    // row 2 stays.
    for (int y = 0; y < height / 2; ++y) {
        std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                         pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         pixels.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
    }
    return pixels;
}

}  // namespace orvane::ui
