/*
 * Paints interactive tile maps, up to two per window, and keeps their state from frame to frame.
 * sync() drives each paint: it uploads tiles that have arrived, adopts the requested region and
 * pins unless the user is moving the map, then draws tiles, markers and controls. Painting works
 * out which tiles show, names them to the fetcher and requests the absent ones; the fetcher's wake
 * call later posts a refresh, and the next sync() collects the results. Input handlers change the
 * same slot state and test clicks against the frame painted last. Textures, pending tiles and
 * failures are shared by the maps of one view.
 */
#include "platform/tile_map/tile_map_view.hpp"

#include "platform/paint_clip.hpp"

#include "platform/tile_map/map_painting.hpp"
#include "platform/tile_map/tile_disk_cache.hpp"
#include "platform/tile_map/tile_fetcher.hpp"
#include "platform/tile_map/web_mercator.hpp"
#include "ui/app.hpp"
#include "ui/image_cache.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "util/clock.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace orvane::platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using ui::Bounds;
using ui::Point;

// A soft limit: textures used by the current paint are kept even above it. At 256 x 256 RGBA a
// tile takes 256 KiB, so 256 of them hold 64 MiB.
constexpr size_t kMaxTextures = 256;
// Spreads a burst of arrivals over several frames: 20 waiting tiles go up as 8, 8 and 4.
constexpr size_t kUploadsPerPaint = 8;
constexpr auto kFailedTileRetry = std::chrono::seconds(60);
// Six levels up, a tile covers 64 tiles per side, so just 4 x 4 of its pixels are stretched over
// the one drawn.
constexpr int kMaxParentLevels = 6;
// A pointer that moves less than this between press and release still makes a click.
constexpr float kDragThreshold = 3.0f;
constexpr auto kDoubleClickInterval = std::chrono::milliseconds(400);
constexpr float kDoubleClickDistance = 5.0f;
constexpr float kWheelNotch = 40.0f;  // one notch of the wheel, in the toolkit's scroll pixels
constexpr float kZoomButtonSize = 28.0f;
constexpr float kControlMargin = 10.0f;
constexpr float kAttributionHeight = 17.0f;  // the line paint_attribution draws

// Map view identities are unique in the process, so two map views never share a settle entry.
std::atomic<uint64_t> next_map_view_id{1};

// A pin with its position projected once, when the pins change, so that painting needs just a
// shift and a scale.
struct ShownPin {
    std::string id;
    std::string title;
    std::string subtitle;
    WorldPoint world;
};

// What one map remembers between frames. It outlives hide(), so a map shown again starts from the
// region and pins it had.
struct MapSlotState {
    uint64_t id = next_map_view_id.fetch_add(1);
    NativeMapSlot slot = NativeMapSlot::Library;
    bool shown = false;
    //! The map's whole box: its centre is the map's centre, wherever the box is clipped.
    Bounds viewport;
    //! The part of it that shows (inside the clip it is painted under).
    Bounds visible;
    double latitude = 0;
    double longitude = 0;
    int zoom = 1;
    // The key of the region last pushed by the program or read back by it; a request with the same
    // key leaves the map alone.
    std::string region_key;
    std::string pins_key;
    // True only while push_region() sets the region, which keeps that change from counting as the
    // user's.
    bool programmatic = false;
    std::vector<NativeMapPin> requested_pins;  // the request the pins key was last built from
    std::vector<ShownPin> pins;
    std::optional<size_t> selected;
    TileMapView::SlotStats stats;
    MapSlotFrame frame;
    // The tiles last named to the fetcher, compared on each paint so that an unchanged list is not
    // sent again.
    std::vector<TileKey> wanted;

    // Pointer state.
    bool pressing = false;
    bool dragging = false;
    // Set when the press already zoomed as a double click; the drag and release that follow then
    // do nothing.
    bool press_consumed = false;
    Point press_point;
    // The map's centre when the button went down. Drags are measured from here, so rounding does
    // not add up over many events.
    WorldPoint press_centre;
    std::optional<ui::Clock::time_point> last_press_time;
    Point last_press_point;
    // Scrolling too small for a whole notch, carried to the next event.
    float wheel_accumulated = 0;
};

// The window pointer serves as an identity and is just compared, so it may outlast its window
// until forget_closed_windows() runs. The slots are held by pointer, so a MapSlotState keeps its
// address when the table grows.
struct WindowMaps {
    const ui::Window* window = nullptr;
    std::array<std::unique_ptr<MapSlotState>, 2> slots;
};

struct TextureEntry {
    uintptr_t texture = 0;
    // The paint_serial of the paint that last drew this texture, or of the moment it was uploaded;
    // eviction goes by it.
    uint64_t last_used = 0;
};

// Matches the two places in WindowMaps::slots.
size_t slot_index(NativeMapSlot slot) { return slot == NativeMapSlot::Library ? 1 : 0; }

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TileMapOptions default_tile_map_options() {
    TileMapOptions options;
    options.server = tile_server_config_from_environment();
    options.cache_base = default_tile_cache_base();
    return options;
}

struct TileMapView::Impl {
    ui::App& app;
    ui::TextureUploader& uploader;
    TileMapOptions options;
    TileSource source;
    std::shared_ptr<Clock> clock;
    std::unique_ptr<TileFetcher> fetcher;
    std::vector<WindowMaps> windows;
    std::unordered_map<TileKey, TextureEntry, TileKeyHash> textures;
    // Tiles requested with no result taken yet. Each kind of result removes its key, Dropped
    // included, so a dropped tile can be requested again when it shows.
    std::unordered_set<TileKey, TileKeyHash> pending;
    std::unordered_map<TileKey, SteadyTime, TileKeyHash> failed;  // when the tile may be asked for again
    // Counts paints of any map in this view.
    uint64_t paint_serial = 0;
    uintptr_t sprite_texture = 0;
    ui::Task settle_redraw;
    std::vector<TileKey> scratch_missing;

    Impl(ui::App& a, ui::TextureUploader& u, TileMapOptions o)
        : app(a), uploader(u), options(std::move(o)), source(TileSource::from_config(options.server)),
          clock(options.clock ? options.clock : real_clock()) {
        TileFetcherOptions fetch;
        fetch.source = source;
        fetch.cache_base = options.cache_base;
        fetch.cache_limit_bytes = options.cache_limit_bytes;
        fetch.wall_clock = options.wall_clock;
        // One refresh at a time travels to the UI thread, however many tiles arrive meanwhile.
        auto posted = std::make_shared<std::atomic<bool>>(false);
        ui::App* target = &app;
        // Runs on a fetcher thread. It captures the app and the shared flag but not this, so a
        // refresh still queued when the view is destroyed touches nothing of the view.
        fetch.wake = [target, posted] {
            if (posted->exchange(true)) return;
            target->post([posted](ui::App& a) {
                // Cleared before the refresh: a tile that arrives from here on posts a refresh of
                // its own instead of relying on this one.
                posted->store(false);
                a.refresh_windows();
            });
        };
        fetcher = std::make_unique<TileFetcher>(std::move(fetch));
    }

    ~Impl() {
        // Joins the fetcher's threads first, so no wake call comes while the rest is taken down.
        // The uploader must still exist here.
        fetcher.reset();
        for (auto& [key, entry] : textures) uploader.release(entry.texture);
        if (sprite_texture != 0) uploader.release(sprite_texture);
    }

    // Window table ---------------------------------------------------------------------------

    void forget_closed_windows() {
        const auto& open = app.windows();
        for (auto it = windows.begin(); it != windows.end();) {
            const bool alive = std::any_of(open.begin(), open.end(), [&](const auto& w) { return w.get() == it->window; });
            if (alive) {
                ++it;
                continue;
            }
            for (auto& state : it->slots) {
                // Otherwise the fetcher would go on loading queued tiles for a map that is gone.
                if (state) fetcher->set_wanted(state->id, {});
            }
            it = windows.erase(it);
        }
    }

    // Null when the window is unknown or the slot was never synced; it creates nothing, so queries
    // and input leave the table as it is.
    MapSlotState* find(const ui::Window& window, NativeMapSlot slot) const {
        for (const auto& w : windows) {
            if (w.window == &window) return w.slots[slot_index(slot)].get();
        }
        return nullptr;
    }

    // Clears out closed windows on the way. The reference stays valid when other windows are
    // added, until this window is closed and forgotten.
    MapSlotState& find_or_create(const ui::Window& window, NativeMapSlot slot) {
        forget_closed_windows();
        WindowMaps* maps = nullptr;
        for (auto& w : windows) {
            if (w.window == &window) maps = &w;
        }
        if (maps == nullptr) {
            windows.push_back(WindowMaps{&window, {}});
            maps = &windows.back();
        }
        auto& state = maps->slots[slot_index(slot)];
        if (!state) {
            state = std::make_unique<MapSlotState>();
            state->slot = slot;
        }
        return *state;
    }

    // Region ---------------------------------------------------------------------------------

    // Every change of a map's region passes here; only the user's own count for the settle rule.
    void region_changed(MapSlotState& state) {
        if (state.programmatic) return;
        note_user_region_change(state.id, clock->now());
        // One frame after the settle time lets the main view take the region the user left.
        settle_redraw = app.timer(kUserRegionChangeSettle + std::chrono::milliseconds(10),
                                  [](ui::App& a) { a.refresh_windows(); });
    }

    void set_region(MapSlotState& state, double latitude, double longitude, int zoom) {
        state.latitude = latitude;
        state.longitude = longitude;
        state.zoom = zoom;
        region_changed(state);
    }

    void set_region_from_world(MapSlotState& state, WorldPoint centre, int zoom) {
        // The world ends at its top and bottom, so a drag or zoom cannot move the centre past
        // them; x is passed on as it is.
        const double y = std::clamp(centre.y, 0.0, 1.0);
        set_region(state, world_y_to_latitude(y), world_x_to_longitude(centre.x), zoom);
    }

    [[nodiscard]] bool settling(const MapSlotState& state) const {
        return platform::is_user_region_change_settling(state.id, clock->now());
    }

    void push_region(MapSlotState& state, const NativeMapRequest& request) {
        std::string key = build_native_map_region_key(request.latitude, request.longitude, request.zoom);
        if (key == state.region_key) return;
        const int wanted_zoom = clamp_native_map_zoom(request.zoom);
        // Two percent of the visible span, within fixed bounds: a span of 0.05 degrees allows
        // 0.001, while a span of 1 degree would allow 0.02 and is held to 0.002. A request this
        // close, at the same zoom, does not move the map.
        const double tolerance = std::clamp(native_map_span_degrees(state.zoom) * 0.02, 0.00001, 0.002);
        const bool close = is_valid_map_coordinate(state.latitude, state.longitude) &&
                           std::abs(state.latitude - request.latitude) <= tolerance &&
                           std::abs(state.longitude - request.longitude) <= tolerance && state.zoom == wanted_zoom;
        if (!close) {
            state.programmatic = true;
            set_region(state, request.latitude, request.longitude, wanted_zoom);
            state.programmatic = false;
            ++state.stats.region_pushes;
        }
        // Stored even when the map did not move, so the same request ends at the key comparison
        // next time.
        state.region_key = std::move(key);
    }

    void push_pins(MapSlotState& state, const NativeMapRequest& request) {
        // Equal pins give an equal key; only a difference needs the key built.
        if (request.pins == state.requested_pins) return;
        std::string key = build_native_map_pins_key(request.pins);
        // Remembered even if the key turns out equal, so that the next frame stops at the cheap
        // comparison above.
        state.requested_pins = request.pins;
        if (key == state.pins_key) return;
        state.pins.clear();
        for (const auto& pin : request.pins) {
            // Pins without a usable position are left out, so an index into state.pins is not an
            // index into the request.
            if (!is_valid_map_coordinate(pin.latitude, pin.longitude)) continue;
            state.pins.push_back(ShownPin{pin.id, pin.title.value_or(""), pin.subtitle.value_or(""),
                                          project_to_world(pin.latitude, pin.longitude)});
        }
        state.selected.reset();  // new markers start unselected
        state.pins_key = std::move(key);
        ++state.stats.pin_rebuilds;
        state.stats.pins_shown = state.pins.size();
    }

    // Tiles ----------------------------------------------------------------------------------

    void take_tile_results(ui::Window& window) {
        for (auto& result : fetcher->take_results(kUploadsPerPaint)) {
            pending.erase(result.key);
            switch (result.kind) {
                case TileResult::Kind::Loaded: {
                    failed.erase(result.key);
                    auto& entry = textures[result.key];
                    // Each upload yields a texture of its own, so one already held for the key is
                    // released first.
                    if (entry.texture != 0) uploader.release(entry.texture);
                    entry.texture = uploader.upload(result.image);
                    entry.last_used = paint_serial;
                    break;
                }
                // Until then needs_fetch() refuses the tile, so a dead server is not asked again
                // on every frame.
                case TileResult::Kind::Failed: failed[result.key] = clock->now() + kFailedTileRetry; break;
                case TileResult::Kind::Dropped: break;
            }
        }
        if (fetcher->has_results()) window.refresh();  // the rest is uploaded in the next frames
    }

    // Releases the longest unused textures until the limit is met. With 260 held, the four oldest
    // go; those drawn in this paint are not candidates, so the count can stay above the limit.
    void evict_textures() {
        if (textures.size() <= kMaxTextures) return;
        std::vector<std::pair<uint64_t, TileKey>> order;
        order.reserve(textures.size());
        for (const auto& [key, entry] : textures) {
            if (entry.last_used != paint_serial) order.emplace_back(entry.last_used, key);
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [used, key] : order) {
            if (textures.size() <= kMaxTextures) break;
            uploader.release(textures[key].texture);
            textures.erase(key);
        }
    }

    // Looking a texture up marks it as used, which also protects parent tiles that stand in for
    // missing ones.
    const TextureEntry* texture_of(const TileKey& key) {
        auto it = textures.find(key);
        if (it == textures.end()) return nullptr;
        it->second.last_used = paint_serial;
        return &it->second;
    }

    // Draws the best picture at hand: the tile itself, else the matching part of its nearest
    // loaded parent, else an offline or loading placeholder. The counts in the frame record which
    // it was.
    void paint_tile(ui::Painter& painter, MapSlotState& state, const TileKey& key, const Bounds& rect) {
        ImDrawList* dl = painter.draw_list();
        const ImVec2 p0{rect.x, rect.y}, p1{rect.right(), rect.bottom()};
        if (const TextureEntry* own = texture_of(key)) {
            dl->AddImage(reinterpret_cast<ImTextureID>(own->texture), p0, p1);
            ++state.frame.tiles_drawn;
            return;
        }
        for (int level = 1; level <= kMaxParentLevels && level < key.z; ++level) {
            // Each level up halves the column and row. For column 13, row 6, two levels up is
            // column 3, row 1; the tile is a quarter of the parent wide and starts at u = (13 & 3)
            // / 4 = 0.25, v = (6 & 3) / 4 = 0.5.
            const TileKey parent{static_cast<uint8_t>(key.z - level), key.x >> level, key.y >> level};
            const TextureEntry* entry = texture_of(parent);
            if (entry == nullptr) continue;
            const float part = 1.0f / static_cast<float>(1u << level);
            const float u = static_cast<float>(key.x & ((1u << level) - 1)) * part;
            const float v = static_cast<float>(key.y & ((1u << level) - 1)) * part;
            dl->AddImage(reinterpret_cast<ImTextureID>(entry->texture), p0, p1, {u, v}, {u + part, v + part});
            ++state.frame.tiles_scaled;
            return;
        }
        if (failed.count(key) > 0) {
            paint_offline_tile(painter, rect);
            ++state.frame.tiles_offline;
        } else {
            paint_loading_tile(painter, rect);
            ++state.frame.tiles_loading;
        }
    }

    // Tiles that are neither loaded, on their way, nor failed a short while ago.
    [[nodiscard]] bool needs_fetch(const TileKey& key, SteadyTime now) {
        if (textures.count(key) > 0 || pending.count(key) > 0) return false;
        auto it = failed.find(key);
        if (it == failed.end()) return true;
        if (now < it->second) return false;
        // The failure is forgotten once its time is up, so until the new result is in the tile
        // paints as loading, not offline.
        failed.erase(it);
        return true;
    }

    void paint_tiles(ui::Painter& painter, MapSlotState& state, WorldPoint centre) {
        const Bounds& v = state.viewport;
        const double world = world_size_points(state.zoom);
        const auto count = static_cast<int64_t>(1) << state.zoom;
        // The map's upper left corner, in points from the upper left corner of the world at this
        // zoom.
        const double left = centre.x * world - v.width / 2.0, top = centre.y * world - v.height / 2.0;
        // Rounded once for the whole grid rather than per tile, so neighbouring tiles stay exactly
        // one tile size apart, without gaps or overlaps.
        const double origin_x = std::round(v.x - left), origin_y = std::round(v.y - top);
        // Only the tiles of the part that shows.
        const Bounds& shown = state.visible;
        const double shown_left = left + (shown.x - v.x), shown_top = top + (shown.y - v.y);
        const auto col0 = static_cast<int64_t>(std::floor(shown_left / kTileSize));
        // The last column that shows. A right edge at exactly 5.0 tiles gives 5 - 1 = 4; the small
        // subtraction keeps a rounding error just above 5.0 from adding a column nobody sees. Rows
        // work the same way, but are also held to the world's own rows.
        const auto col1 = static_cast<int64_t>(std::ceil((shown_left + shown.width) / kTileSize - 1e-9)) - 1;
        const auto row0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(shown_top / kTileSize)));
        const auto row1 = std::min<int64_t>(
            count - 1, static_cast<int64_t>(std::ceil((shown_top + shown.height) / kTileSize - 1e-9)) - 1);

        std::vector<TileKey> visible;
        scratch_missing.clear();
        const SteadyTime now = clock->now();
        const auto size = static_cast<float>(kTileSize);
        for (int64_t row = row0; row <= row1; ++row) {
            for (int64_t col = col0; col <= col1; ++col) {
                // Columns repeat around the world, and the second modulo handles negative ones:
                // with 4 columns, -1 becomes (-1 + 4) % 4 = 3 and 5 becomes 1.
                const auto wrapped = static_cast<uint32_t>(((col % count) + count) % count);
                const TileKey key{static_cast<uint8_t>(state.zoom), wrapped, static_cast<uint32_t>(row)};
                const Bounds rect{static_cast<float>(origin_x + static_cast<double>(col) * kTileSize),
                                  static_cast<float>(origin_y + static_cast<double>(row) * kTileSize), size, size};
                paint_tile(painter, state, key, rect);
                // When the map is wider than the world, one tile is painted in several places but
                // must be wanted and requested once.
                if (std::find(visible.begin(), visible.end(), key) != visible.end()) continue;
                visible.push_back(key);
                if (needs_fetch(key, now)) scratch_missing.push_back(key);
            }
        }
        // Comes before the request below: a worker drops a key that no map wants, so the wanted
        // list has to be in place first.
        if (visible != state.wanted) {
            fetcher->set_wanted(state.id, visible);
            state.wanted = std::move(visible);
        }
        if (scratch_missing.empty()) return;
        // The middle of the map first.
        const double mid_col = (left + v.width / 2.0) / kTileSize, mid_row = (top + v.height / 2.0) / kTileSize;
        auto distance_from_middle = [&](const TileKey& k) {
            // The shorter way around the world. With 8 columns and the middle at 0.5, the tile in
            // column 7 has its centre at 7.5: 7 columns one way, 8 - 7 = 1 the other.
            double dc = std::abs(static_cast<double>(k.x) + 0.5 - std::fmod(mid_col + static_cast<double>(count), static_cast<double>(count)));
            dc = std::min(dc, static_cast<double>(count) - dc);
            const double dr = static_cast<double>(k.y) + 0.5 - mid_row;
            return dc * dc + dr * dr;
        };
        std::stable_sort(scratch_missing.begin(), scratch_missing.end(),
                         [&](const TileKey& a, const TileKey& b) { return distance_from_middle(a) < distance_from_middle(b); });
        // Marked before the next paint can ask again. The fetcher puts this list ahead of older
        // requests in the same order, so the middle tiles load first.
        pending.insert(scratch_missing.begin(), scratch_missing.end());
        fetcher->request(scratch_missing);
    }

    // Painting -------------------------------------------------------------------------------

    uintptr_t sprites() {
        // Drawn and uploaded when the first marker is painted, then kept for the life of the view.
        if (sprite_texture == 0) sprite_texture = uploader.upload(rasterize_marker_sprites());
        return sprite_texture;
    }

    // Collects the markers in reach into the frame, where click() later finds them, then draws
    // them in that order.
    void paint_markers(ui::Painter& painter, MapSlotState& state, WorldPoint centre) {
        const Bounds& v = state.viewport;
        const double world = world_size_points(state.zoom);
        const Point mid = v.center();
        // Tests the point a pin marks, not its picture. The marker stands above its point, so a
        // point well below the map can still show its head, while one above the top edge shows
        // next to nothing.
        const Bounds reach{v.x - kMarkerWidth * 2, v.y - 4, v.width + kMarkerWidth * 4, v.height + kMarkerHeight * 2};
        auto& markers = state.frame.markers;
        std::optional<MapMarkerDraw> selected;
        for (size_t i = 0; i < state.pins.size(); ++i) {
            const ShownPin& pin = state.pins[i];
            double dx = pin.world.x - centre.x;
            // A pin at 0.98 seen from a centre at 0.02 is 0.96 away; taking off the rounded 1
            // gives -0.04, just to the left.
            dx -= std::round(dx);  // the copy of the world nearest the centre
            const auto x = static_cast<float>(mid.x + dx * world);
            const auto y = static_cast<float>(mid.y + (pin.world.y - centre.y) * world);
            if (!reach.contains({x, y})) continue;
            const bool is_selected = state.selected == i;
            const float scale = is_selected ? kSelectedMarkerScale : 1.0f;
            // The marker's bottom middle sits on the pin's point at either scale. A pin with a
            // subtitle becomes a blue marker with the subtitle as its glyph.
            MapMarkerDraw draw{i,
                               {x - kMarkerWidth * scale / 2, y - kMarkerHeight * scale, kMarkerWidth * scale,
                                kMarkerHeight * scale},
                               !pin.subtitle.empty(),
                               pin.subtitle,
                               is_selected};
            if (is_selected) {
                selected = std::move(draw);
            } else {
                markers.push_back(std::move(draw));
            }
        }
        // Put last so that it is drawn on top, and so that click(), which searches from the end,
        // finds it first.
        if (selected) markers.push_back(std::move(*selected));
        if (markers.empty()) return;

        const uint32_t red = ui::pack_abgr(widgets::palette_color("red", 500));
        const uint32_t blue = ui::pack_abgr(widgets::palette_color("blue", 500));
        const uint32_t white = ui::pack_abgr(ui::white());
        ImDrawList* dl = painter.draw_list();
        auto sprite_pass = [&](size_t begin, size_t end) {
            if (begin == end) return;
            dl->PushTextureID(reinterpret_cast<ImTextureID>(sprites()));
            // Room for two quads per marker, balloon and dot, at 6 indices and 4 vertices each.
            // Three markers, one of them blue, reserve 36 and 24, write five quads, and hand back
            // 6 and 4 below.
            dl->PrimReserve(static_cast<int>((end - begin) * 12), static_cast<int>((end - begin) * 8));
            for (size_t i = begin; i < end; ++i) {
                const MapMarkerDraw& m = markers[i];
                const ImVec2 a{m.bounds.x, m.bounds.y}, b{m.bounds.right(), m.bounds.bottom()};
                dl->PrimRectUV(a, b, {kBalloonUv.u0, kBalloonUv.v0}, {kBalloonUv.u1, kBalloonUv.v1}, m.blue ? blue : red);
                if (!m.blue) dl->PrimRectUV(a, b, {kDotUv.u0, kDotUv.v0}, {kDotUv.u1, kDotUv.v1}, white);
            }
            // Blue markers drew one quad where room for two was reserved.
            size_t unused = 0;
            for (size_t i = begin; i < end; ++i) unused += markers[i].blue ? 1 : 0;
            dl->PrimUnreserve(static_cast<int>(unused * 6), static_cast<int>(unused * 4));
            dl->PopTextureID();
        };
        // Runs after the sprite pass has closed its reservation, since ImGui expects exactly the
        // reserved quads to be written in between.
        auto glyph_pass = [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const MapMarkerDraw& m = markers[i];
                if (!m.blue) continue;
                const float scale = m.bounds.width / kMarkerWidth;
                paint_marker_glyph(painter, {m.bounds.center().x, m.bounds.y + kMarkerHeadCentre * scale}, m.glyph, scale);
            }
        };
        // The selected marker, last, stays above every other marker's glyph.
        const size_t plain = selected ? markers.size() - 1 : markers.size();
        sprite_pass(0, plain);
        glyph_pass(0, plain);
        if (selected) {
            sprite_pass(plain, markers.size());
            glyph_pass(plain, markers.size());
            const MapMarkerDraw& m = markers.back();
            const ShownPin& pin = state.pins[m.pin];
            if (!pin.title.empty()) {
                // Its box is kept in the frame so that click() can tell a click on the callout
                // from one on the bare map.
                state.frame.callout = paint_callout(painter, {m.bounds.center().x, m.bounds.y}, pin.title, pin.subtitle);
            }
        }
    }

    void paint(ui::Painter& painter, MapSlotState& state) {
        // Raised before anything is drawn, so that evict_textures() can tell this paint's textures
        // from older ones.
        ++paint_serial;
        MapSlotFrame& frame = state.frame;
        frame.viewport = state.viewport;
        frame.visible = state.visible;
        // The frame is reused from paint to paint, so whatever the last one left is cleared before
        // the early return below; a map with no visible area then has no markers to click.
        frame.markers.clear();
        frame.callout.reset();
        frame.tiles_drawn = frame.tiles_scaled = frame.tiles_offline = frame.tiles_loading = 0;
        const Bounds& v = state.viewport;
        // In the lower right corner, above the attribution line, clear of what a page lays
        // over the map's top.
        frame.zoom_in_button = {v.right() - kControlMargin - kZoomButtonSize,
                                v.bottom() - kAttributionHeight - kControlMargin - 2 * kZoomButtonSize, kZoomButtonSize,
                                kZoomButtonSize};
        frame.zoom_out_button = {frame.zoom_in_button.x, frame.zoom_in_button.bottom(), kZoomButtonSize, kZoomButtonSize};
        if (v.width <= 0 || v.height <= 0 || state.visible.width <= 0 || state.visible.height <= 0) return;

        const WorldPoint centre = project_to_world(state.latitude, state.longitude);
        painter.push_clip(state.visible);
        painter.fill_rect(v, widgets::palette_color("neutral", 200));  // beyond the world's top and bottom
        paint_tiles(painter, state, centre);
        paint_markers(painter, state, centre);
        paint_zoom_buttons(painter, frame.zoom_in_button, frame.zoom_out_button, state.zoom < kNativeMapMaxZoom,
                           state.zoom > kNativeMapMinZoom);
        paint_attribution(painter, v, source.attribution());
        if (frame.tiles_offline > 0) paint_offline_notice(painter, v, "Map tiles could not be loaded.");
        painter.pop_clip();
        // Last, when each texture this paint used carries the current serial.
        evict_textures();
    }

    // Input ----------------------------------------------------------------------------------

    void zoom_at(MapSlotState& state, Point at, int steps) {
        const int zoom = std::clamp(state.zoom + steps, kNativeMapMinZoom, kNativeMapMaxZoom);
        // At either zoom limit nothing changes, so no user region change is recorded.
        if (zoom == state.zoom) return;
        const WorldPoint centre = project_to_world(state.latitude, state.longitude);
        const Point mid = state.viewport.center();
        const double dx = at.x - mid.x, dy = at.y - mid.y;
        const double before = world_size_points(state.zoom), after = world_size_points(zoom);
        // The world point under the pointer stays under it.
        const WorldPoint under{centre.x + dx / before, centre.y + dy / before};
        // With a world of 1024 points before and 2048 after, a pointer 256 right of the middle is
        // 0.25 of the world away; it must end up 0.125 away, so the centre moves right by 0.125.
        set_region_from_world(state, {under.x - dx / after, under.y - dy / after}, zoom);
    }

    // Input for a map that is hidden or was never synced finds no state and is ignored.
    MapSlotState* shown_state(ui::Window& window, NativeMapSlot slot) {
        MapSlotState* state = find(window, slot);
        return state && state->shown ? state : nullptr;
    }

    [[nodiscard]] bool on_zoom_button(const MapSlotState& state, Point p) const {
        return state.frame.zoom_in_button.contains(p) || state.frame.zoom_out_button.contains(p);
    }

    // Starts a press, which becomes a drag or a click later. A double click is recognised by the
    // toolkit's count or by this map's own time and distance check, and zooms in at once; presses
    // on the zoom buttons do not count towards one.
    void mouse_down(ui::EventContext& cx, NativeMapSlot slot, Point p, int click_count) {
        MapSlotState* state = shown_state(cx.window(), slot);
        if (state == nullptr || !state->visible.contains(p)) return;
        cx.stop_propagation();
        const auto now = app.now();
        const bool button = on_zoom_button(*state, p);
        const bool double_click = !button && (click_count >= 2 || (state->last_press_time &&
                                                                   now - *state->last_press_time <= kDoubleClickInterval &&
                                                                   distance(p, state->last_press_point) <= kDoubleClickDistance));
        // Cleared after a double click, so that the time check does not pair a third quick press
        // with the second.
        state->last_press_time = double_click || button ? std::nullopt : std::optional(now);
        state->last_press_point = p;
        state->pressing = true;
        state->dragging = false;
        state->press_consumed = double_click;
        state->press_point = p;
        state->press_centre = project_to_world(state->latitude, state->longitude);
        if (double_click) {
            zoom_at(*state, p, 1);
            cx.refresh();
        }
    }

    void drag(ui::EventContext& cx, NativeMapSlot slot, const ui::DragEvent& event) {
        MapSlotState* state = shown_state(cx.window(), slot);
        if (state == nullptr || !state->pressing || state->press_consumed) return;
        // A press that began on a zoom button does not pan the map, wherever the pointer goes.
        if (on_zoom_button(*state, state->press_point)) return;
        // The threshold applies only until the drag begins; after that the map also follows back
        // to within three points of the press.
        if (!state->dragging && distance(event.position, state->press_point) < kDragThreshold) return;
        state->dragging = true;
        const double world = world_size_points(state->zoom);
        const ui::Point delta{event.position.x - state->press_point.x, event.position.y - state->press_point.y};
        // The centre moves against the pointer, so the map moves with it: 64 points to the right
        // in a world of 1024 takes 0.0625 off x.
        set_region_from_world(*state, {state->press_centre.x - delta.x / world, state->press_centre.y - delta.y / world},
                              state->zoom);
        cx.refresh();
    }

    void mouse_up(ui::EventContext& cx, NativeMapSlot slot, Point p, bool inside) {
        MapSlotState* state = shown_state(cx.window(), slot);
        if (state == nullptr || !state->pressing) return;
        // The press ends wherever the button is released; only a release inside, without a drag or
        // a double click, goes on to be a click.
        state->pressing = false;
        if (!inside || state->dragging || state->press_consumed) return;
        cx.stop_propagation();
        click(*state, p);
        cx.refresh();
    }

    // Tries what lies on top first: the zoom buttons, the markers from the last drawn to the
    // first, then the callout. A click on the bare map clears the selection.
    void click(MapSlotState& state, Point p) {
        const MapSlotFrame& frame = state.frame;
        if (frame.zoom_in_button.contains(p)) return zoom_at(state, state.viewport.center(), 1);
        if (frame.zoom_out_button.contains(p)) return zoom_at(state, state.viewport.center(), -1);
        for (auto it = frame.markers.rbegin(); it != frame.markers.rend(); ++it) {
            if (!it->bounds.contains(p)) continue;
            // The marker's index fits state.pins because sync() paints right after it changes the
            // pins.
            push_native_map_pin_selection(state.pins[it->pin].id);
            state.selected = it->pin;
            state.stats.selected_pin = state.pins[it->pin].id;
            return;
        }
        if (frame.callout && frame.callout->contains(p)) return;
        state.selected.reset();
        state.stats.selected_pin.reset();
    }

    void wheel(ui::EventContext& cx, NativeMapSlot slot, const ui::ScrollWheelEvent& event) {
        MapSlotState* state = shown_state(cx.window(), slot);
        if (state == nullptr || !state->visible.contains(event.position)) return;
        cx.stop_propagation();
        state->wheel_accumulated += event.delta.y;
        // The cast cuts towards zero, so both directions behave alike: three events of 15 add up
        // to 45, one notch with 5 left over, and -50 gives -1 with -10 left.
        const auto notches = static_cast<int>(state->wheel_accumulated / kWheelNotch);
        if (notches == 0) return;
        state->wheel_accumulated -= static_cast<float>(notches) * kWheelNotch;
        // Scrolling towards the content's end (wheel down) zooms out.
        zoom_at(*state, event.position, -notches);
        cx.refresh();
    }
};

TileMapView::TileMapView(ui::App& app, ui::TextureUploader& uploader, TileMapOptions options)
    : impl_(std::make_unique<Impl>(app, uploader, std::move(options))) {}

TileMapView::~TileMapView() = default;

void TileMapView::sync(const NativeMapRequest& request, ui::Painter& painter) {
    if (request.window == nullptr || painter.draw_list() == nullptr) return;
    Impl& m = *impl_;
    // Looked up, not created: a request without a valid position must not bring a new map into
    // being.
    if (!is_valid_map_coordinate(request.latitude, request.longitude)) {
        // The map stays exactly as it was: not moved, not shown.
        if (MapSlotState* state = m.find(*request.window, request.slot); state && state->shown) m.paint(painter, *state);
        return;
    }
    MapSlotState& state = m.find_or_create(*request.window, request.slot);
    state.viewport = request.bounds;
    // Tiles are chosen by this clipped part, while the viewport still decides where the centre
    // lies.
    state.visible = request.bounds.intersect(current_paint_clip(painter));
    state.shown = true;
    m.take_tile_results(*request.window);
    // While the user moves the map, the program pushes neither region nor pins.
    if (!m.settling(state)) {
        m.push_region(state, request);
        m.push_pins(state, request);
    }
    m.paint(painter, state);
}

std::optional<NativeMapRegion> TileMapView::read_region(ui::Window& window, NativeMapSlot slot) {
    MapSlotState* state = impl_->find(window, slot);
    if (state == nullptr || !is_valid_map_coordinate(state->latitude, state->longitude)) return std::nullopt;
    // Records what the caller now knows, so when the same region comes back in a later request
    // push_region() sees an equal key and does not move the map.
    state->region_key = build_native_map_region_key(state->latitude, state->longitude, state->zoom);
    return NativeMapRegion{state->latitude, state->longitude, static_cast<uint8_t>(state->zoom)};
}

bool TileMapView::is_user_region_change_settling(ui::Window& window, NativeMapSlot slot) {
    const MapSlotState* state = impl_->find(window, slot);
    return state != nullptr && impl_->settling(*state);
}

bool TileMapView::is_programmatic_region_change_pending(ui::Window& window, NativeMapSlot slot) {
    const MapSlotState* state = impl_->find(window, slot);
    return state != nullptr && state->programmatic;
}

void TileMapView::hide(ui::Window& window, NativeMapSlot slot) {
    MapSlotState* state = impl_->find(window, slot);
    if (state == nullptr || !state->shown) return;
    state->shown = false;
    state->pressing = false;
    // Emptied here as well as at the fetcher: when the map is shown again its tile list differs
    // from this one and is sent anew.
    state->wanted.clear();
    impl_->fetcher->set_wanted(state->id, {});
}

bool TileMapView::is_shown(const ui::Window& window, NativeMapSlot slot) const {
    const MapSlotState* state = impl_->find(window, slot);
    return state != nullptr && state->shown;
}

void TileMapView::attach_input(ui::Element& element, NativeMapSlot slot) {
    if (element.element_id().empty()) {
        element.id(slot == NativeMapSlot::Library ? "native-map-library" : "native-map-location-editor");
    }
    // The handlers keep this plain pointer, so they must not run after the view is destroyed. The
    // window comes from each event.
    Impl* m = impl_.get();
    element.on_mouse_down(ui::MouseButton::Left, [m, slot](const ui::MouseDownEvent& e, ui::EventContext& cx) {
        m->mouse_down(cx, slot, e.position, e.click_count);
    });
    element.on_drag([m, slot](const ui::DragEvent& e, ui::EventContext& cx) { m->drag(cx, slot, e); });
    element.on_mouse_up(ui::MouseButton::Left, [m, slot](const ui::MouseUpEvent& e, ui::EventContext& cx) {
        m->mouse_up(cx, slot, e.position, true);
    });
    // A release outside the element still has to end the press, or later drag events would go on
    // moving the map.
    element.on_mouse_up_out(ui::MouseButton::Left, [m, slot](const ui::MouseUpEvent& e, ui::EventContext& cx) {
        m->mouse_up(cx, slot, e.position, false);
    });
    element.on_scroll_wheel([m, slot](const ui::ScrollWheelEvent& e, ui::EventContext& cx) { m->wheel(cx, slot, e); });
}

const TileSource& TileMapView::source() const { return impl_->source; }

// Only looks: it neither marks a texture as used nor clears an old failure, so a tile whose retry
// time has passed still reads as Failed until a paint asks for it.
TileMapView::TileStatus TileMapView::tile_status(const TileKey& key) const {
    if (impl_->textures.count(key) > 0) return TileStatus::Loaded;
    if (impl_->pending.count(key) > 0) return TileStatus::Pending;
    if (impl_->failed.count(key) > 0) return TileStatus::Failed;
    return TileStatus::Absent;
}

size_t TileMapView::texture_count() const { return impl_->textures.size(); }

std::optional<TileMapView::SlotStats> TileMapView::slot_stats(const ui::Window& window, NativeMapSlot slot) const {
    const MapSlotState* state = impl_->find(window, slot);
    if (state == nullptr) return std::nullopt;
    return state->stats;
}

// Points into the live state: the next paint overwrites the frame, and it is gone once the closed
// window is forgotten.
const MapSlotFrame* TileMapView::last_frame(const ui::Window& window, NativeMapSlot slot) const {
    const MapSlotState* state = impl_->find(window, slot);
    return state ? &state->frame : nullptr;
}

}  // namespace orvane::platform
