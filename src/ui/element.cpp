// Element builders, queries and small value helpers of the toolkit.
#include "ui/element.hpp"

#include <atomic>
#include <cctype>
#include <cmath>

namespace orvane::ui {

// Joins the two with '#': element_id("row", 3) gives "row#3". The id(name, index) setter stores
// the same text, so find() can be given this result.
ElementId element_id(std::string_view name, uint64_t index) {
    std::string id(name);
    id += '#';
    id += std::to_string(index);
    return id;
}

// The state is allocated here and shared by copies of the handle. track_scroll() stores the same
// pointer in an element's listeners, which is how the position outlives a frame's tree.
ScrollHandle::ScrollHandle() : state_(std::make_shared<ScrollState>()) {}
Point ScrollHandle::offset() const { return state_->offset; }
void ScrollHandle::set_offset(Point offset) { state_->offset = offset; }
void ScrollHandle::scroll_to_item(size_t index) { scroll_to_item(index, ScrollStrategy::Nearest); }
// Only records the request in the shared state; the offset is untouched until a layout applies it.
// A second call before then replaces both item and strategy, so the last one wins.
void ScrollHandle::scroll_to_item(size_t index, ScrollStrategy strategy) {
    state_->pending_item = index;
    state_->pending_strategy = strategy;
}
void ScrollHandle::scroll_to_item_centered(size_t index) { scroll_to_item(index, ScrollStrategy::Center); }
Size ScrollHandle::viewport_size() const { return state_->viewport; }
Size ScrollHandle::content_size() const { return state_->content; }

namespace {
std::atomic<uint64_t> laid_out_edits{0};
}  // namespace

// Relaxed order is enough for a plain count; it does not order or publish changes to the elements
// themselves.
uint64_t edit_epoch() { return laid_out_edits.load(std::memory_order_relaxed); }

void note_edit_of_laid_out_element() { laid_out_edits.fetch_add(1, std::memory_order_relaxed); }

Element::~Element() = default;

// The shared empty value lets callers hold a reference even when the element has no media.
const ImageSource& Element::image_source() const {
    static const ImageSource none;
    return media_ ? media_->image : none;
}

// An image has media but an empty function here, so test the result before calling it.
const PaintFn& Element::paint_fn() const {
    static const PaintFn none;
    return media_ ? media_->paint : none;
}

// Allocates on first use, so an element without listeners carries only a null pointer, which is
// what listeners_if_any() then returns.
Listeners& Element::listeners() {
    if (!listeners_) listeners_ = std::make_unique<Listeners>();
    return *listeners_;
}

void Element::add_text_child(std::string value) {
    children_.emplace_back(ElementKind::Text).text_ = std::move(value);
}

void Element::add_children(std::vector<Element>&& list) {
    // The flags must be read before the list is moved from, since the branch below hands over its
    // whole buffer.
    for (const Element& e : list) note_child(e);
    if (children_.empty()) {
        children_ = std::move(list);  // no element moves
        return;
    }
    for (auto& e : list) children_.push_back(std::move(e));
}

void Element::add_mouse_down(MouseButton b, bool outside, MouseDownFn fn) {
    // The typed callback is wrapped into the signature that MouseButtonListener stores. The button
    // is captured because that signature does not pass it, and the event is rebuilt from it on
    // each call.
    listeners().mouse_down.push_back({b, outside, [fn = std::move(fn), b](Point p, Modifiers m, int count, EventContext& cx) {
                                          fn(MouseDownEvent{b, p, m, count}, cx);
                                      }});
}

void Element::add_mouse_up(MouseButton b, bool outside, MouseUpFn fn) {
    listeners().mouse_up.push_back({b, outside, [fn = std::move(fn), b](Point p, Modifiers m, int, EventContext& cx) {
                                        fn(MouseUpEvent{b, p, m}, cx);
                                    }});
}

const Element* Element::find(std::string_view id) const {
    if (id_ == id) return this;
    for (const auto& c : children_) {
        if (const Element* found = c.find(id)) return found;
    }
    return nullptr;
}

// Own text comes first, then each child's in tree order. Empty results are skipped so no doubled
// spaces appear: children "a", "" and "b" give "a b".
std::string Element::collect_text() const {
    std::string out = text_;
    for (const auto& c : children_) {
        std::string t = c.collect_text();
        if (t.empty()) continue;
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

Element div() { return Element(ElementKind::Div); }

Element text(std::string value) {
    Element e(ElementKind::Text);
    e.text_ = std::move(value);
    return e;
}

Element img(std::string asset_path) {
    Element e(ElementKind::Image);
    e.media_ = std::make_unique<ElementMedia>();
    e.media_->image.path = std::move(asset_path);
    return e;
}

Element img_texture(uintptr_t texture, Size texture_size) {
    Element e(ElementKind::Image);
    e.media_ = std::make_unique<ElementMedia>();
    e.media_->image.texture = texture;
    e.media_->image.texture_size = texture_size;
    return e;
}

Element canvas(PaintFn paint) {
    Element e(ElementKind::Canvas);
    e.media_ = std::make_unique<ElementMedia>();
    e.media_->paint = std::move(paint);
    return e;
}

// The fields are set directly, without touch(), because layout cannot have read an element that is
// still being built.
Element uniform_list(std::string_view id, size_t count, float item_height, RenderRangeFn render_range) {
    Element e(ElementKind::UniformList);
    e.id_ = id;
    e.list_ = std::make_unique<UniformListData>();
    e.list_->count = count;
    e.list_->item_height = item_height;
    e.list_->render_range = std::move(render_range);
    e.style_.overflow_y = Overflow::Scroll;
    e.style_.overflow_x = Overflow::Hidden;
    return e;
}

Element horizontal_uniform_list(std::string_view id, size_t count, float item_width, RenderRangeFn render_range) {
    // The width travels in item_height, which means the extent along the scroll axis once
    // `horizontal` is set. The overflow pair must then be swapped, as uniform_list() set it for
    // vertical scrolling.
    Element e = uniform_list(id, count, item_width, std::move(render_range));
    e.list_->horizontal = true;
    e.style_.overflow_x = Overflow::Scroll;
    e.style_.overflow_y = Overflow::Hidden;
    return e;
}

// The match is exact and case-sensitive; an unknown name falls back to Sans.
FontFamily font_family_named(std::string_view name) {
    if (name == "New York" || name == "DejaVu Serif" || name == "serif") return FontFamily::Serif;
    if (name == "Monaco" || name == "DejaVu Sans Mono" || name == "monospace") return FontFamily::Mono;
    return FontFamily::Sans;
}

// Colours

Rgba to_rgba(const Hsla& c) {
    // One channel of the HSL conversion, with hue as a fraction of a turn. The wrap corrects by a
    // single turn, enough for the thirds added or subtracted below when c.h is within 0 to 1.
    auto hue = [](float p, float q, float t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0f / 6) return p + (q - p) * 6 * t;
        if (t < 0.5f) return q;
        if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    if (c.s <= 0) return {c.l, c.l, c.l, c.a};
    // Pure red (h 0, s 1, l 0.5) gives q = 1 and p = 0. Red is read at 1/3 and yields q, green at
    // 0 yields p, and blue at -1/3 wraps to 2/3 and yields p.
    const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const float p = 2 * c.l - q;
    return {hue(p, q, c.h + 1.0f / 3), hue(p, q, c.h), hue(p, q, c.h - 1.0f / 3), c.a};
}

namespace {
Hsla from_rgb(float r, float g, float b, float a) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float l = (mx + mn) / 2;
    // Greys leave here, which also keeps black and white from dividing by zero below.
    if (mx - mn < 1e-6f) return {0, 0, l, a};
    const float d = mx - mn;
    const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    float h;
    // The largest channel picks the sector, in sixths of a turn. Adding 6 when g < b keeps the hue
    // from going negative: magenta gives -1 + 6 = 5, so h = 5/6, and green gives 2/6.
    if (mx == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    return {h / 6, s, l, a};
}
}  // namespace

Hsla rgb(uint32_t hex) {
    return from_rgb(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                    static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

// Reads 0xRRGGBBAA: the shift drops alpha and leaves the layout rgb() expects. 0xFF000080 is red
// with alpha 128/255, about 0.5.
Hsla rgba(uint32_t hex) {
    Hsla c = rgb(hex >> 8);
    c.a = static_cast<float>(hex & 0xFF) / 255.0f;
    return c;
}

// Alpha lands in the top byte and red in the lowest. Opaque red at opacity 0.5 packs to
// 0x800000FF, as 127.5 rounds up to 128.
uint32_t pack_abgr(const Hsla& c, float opacity) {
    const Rgba v = to_rgba(c);
    auto byte = [](float f) {
        // Without the clamp, a value above 1 would spill into the neighbouring byte once shifted.
        const float clamped = std::clamp(f, 0.0f, 1.0f);
        return static_cast<uint32_t>(std::lround(clamped * 255.0f));
    };
    return (byte(v.a * opacity) << 24) | (byte(v.b) << 16) | (byte(v.g) << 8) | byte(v.r);
}

// Keystrokes

std::optional<Keystroke> Keystroke::parse(std::string_view text) {
    Keystroke k;
    // Each pass strips one modifier: "Ctrl-Shift-K" sets control and shift and leaves "K", stored
    // as "k". For "ctrl--" the second pass sees only "-" and stops, so the key is "-". An unknown
    // modifier rejects the whole text.
    while (true) {
        const size_t dash = text.find('-');
        // A trailing "-" is the minus key itself ("ctrl--").
        if (dash == std::string_view::npos || dash + 1 == text.size() || dash == 0) break;
        std::string mod(text.substr(0, dash));
        // tolower is undefined for negative values other than EOF, hence the cast through unsigned
        // char.
        for (auto& ch : mod) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (mod == "cmd" || mod == "ctrl" || mod == "control") {
            k.modifiers.control = true;
        } else if (mod == "alt" || mod == "option") {
            k.modifiers.alt = true;
        } else if (mod == "shift") {
            k.modifiers.shift = true;
        } else if (mod == "super" || mod == "win") {
            k.modifiers.super = true;
        } else {
            return std::nullopt;
        }
        text.remove_prefix(dash + 1);
    }
    if (text.empty()) return std::nullopt;
    k.key = std::string(text);
    for (auto& ch : k.key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return k;
}

// Modifiers come out in a fixed order under one name each, so "shift-cmd-k" parses and prints as
// "ctrl-shift-k".
std::string Keystroke::to_string() const {
    std::string out;
    if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.super) out += "super-";
    return out + key;
}

}  // namespace orvane::ui
