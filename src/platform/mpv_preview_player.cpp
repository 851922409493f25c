/*
 * Plays video previews through libmpv and draws the pictures into an OpenGL texture that the
 * window's painter samples. A background job makes the mpv handle; until the UI thread adopts it,
 * requests wait in a queue and then run in order. mpv's callbacks only set flags in a shared
 * signal block and post one wake-up to the UI thread, which drains the events, updates the cached
 * readings and refreshes the window. A hook before drawing then renders the pending frame. Loads
 * are counted and numbered, so late events of a replaced source do not pass for the new one's.
 */
#include "platform/mpv_preview_player.hpp"

#include "platform/mpv_library.hpp"

#include "processor/diagnostics.hpp"
#include "ui/app.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

namespace fs = std::filesystem;

//! The loaded libmpv; called only once `MpvPreviewPlayer::create` found it loaded.
const MpvLibrary& mpv_api() { return *load_mpv_library(); }

constexpr const char* kMpvPreviewPlayerLog = "desktop.preview";
// Largest texture side drawn; a box larger than this is drawn scaled.
constexpr int kMaxTextureSide = 8192;

// Reply tags of asynchronous requests: the kind in the top byte, a sequence number below.
enum class Request : std::uint64_t { Plain = 0, Load = 1, VideoCheck = 2, Snapshot = 3, Stop = 4 };
// The mask keeps a sequence number from spilling into the kind byte. For example,
// tag(Request::Snapshot, 5) is 0x0300000000000005, from which kind_of gives Snapshot and seq_of
// gives 5.
constexpr std::uint64_t tag(Request kind, std::uint64_t seq) {
    return (static_cast<std::uint64_t>(kind) << 56) | (seq & ((std::uint64_t{1} << 56) - 1));
}
constexpr Request kind_of(std::uint64_t tag) { return static_cast<Request>(tag >> 56); }
constexpr std::uint64_t seq_of(std::uint64_t tag) { return tag & ((std::uint64_t{1} << 56) - 1); }

// Observed properties, by reply id.
enum Observed : std::uint64_t { kTimePos = 1, kPause, kSpeed, kDuration, kVolume, kDisplayWidth, kDisplayHeight };

// The framebuffer calls are not part of GL 1.1, so they are looked up through GLFW.
struct FramebufferCalls {
    // Doubles as the mark that loading succeeded: after load() it is set only if all five calls
    // were found.
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC del = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC texture_2d = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;

    // Needs a current GL context, because GLFW looks the names up in that context. After a failure
    // the next call tries again.
    bool load() {
        if (gen != nullptr) return true;
        gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
        del = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glfwGetProcAddress("glDeleteFramebuffers"));
        bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
        texture_2d = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glfwGetProcAddress("glFramebufferTexture2D"));
        status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(glfwGetProcAddress("glCheckFramebufferStatus"));
        if (gen && del && bind && texture_2d && status) return true;
        // Left set, it would make the next call return true although another pointer is null.
        gen = nullptr;
        return false;
    }
};

// mpv finds its GL functions through this while the render context is created; the first argument
// is the null context given in gl_init.
void* gl_proc_address(void*, const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); }

void log_preview(std::string message) { processor::append_runtime_log_line(kMpvPreviewPlayerLog, std::move(message)); }

// Owns the strings and arrays that `node` points into. It must therefore outlive the mpv call that
// reads it and stay where it was built: the pointers in a copy would still lead into the original.
struct MpvNode {
    std::vector<mpv_node> values;
    std::vector<std::string> key_texts;
    std::vector<std::string> value_texts;
    std::vector<char*> keys;
    mpv_node_list list{};
    mpv_node node{};

    // A command with named arguments, all of them strings.
    explicit MpvNode(std::vector<std::pair<std::string, std::string>> args) {
        for (auto& [k, v] : args) {
            key_texts.push_back(std::move(k));
            value_texts.push_back(std::move(v));
        }
        // Pointers are taken only after the last string is stored, because a growing vector moves
        // its strings, and a short string's characters move with it. The pair {"name", "loadfile"}
        // ends up as keys[0] = "name" and values[0] = "loadfile".
        values.resize(value_texts.size());
        keys.resize(key_texts.size());
        for (size_t i = 0; i < values.size(); ++i) {
            values[i].format = MPV_FORMAT_STRING;
            values[i].u.string = value_texts[i].data();
            keys[i] = key_texts[i].data();
        }
        list.num = static_cast<int>(values.size());
        list.values = values.data();
        list.keys = keys.data();
        node.format = MPV_FORMAT_NODE_MAP;
        node.u.list = &list;
    }
};

}  // namespace

// What mpv's threads may touch: flags, and the one queued wake-up of the UI thread.
struct MpvSignals {
    ui::App* app = nullptr;
    // Gives wake() a weak reference to put in the posted closure, so that a wake-up running after
    // the player is gone finds nothing and returns.
    std::weak_ptr<MpvSignals> self;
    // Set when mpv has events queued, and cleared by owner_wake() just before it drains them.
    std::atomic<bool> events{false};
    // Set when the render context asks for an update. The wake-up only looks at it; render_frame()
    // clears it, since that is where mpv is asked what changed.
    std::atomic<bool> frame{false};
    std::atomic<bool> posted{false};
    MpvPreviewPlayer* owner = nullptr;  // UI thread only
    ui::Window* owner_window = nullptr;

    // Turns a burst of signals into one posted closure: the first caller finds `posted` false and
    // posts, and later ones return until that closure has run. Callers set their own flag first,
    // so the wake-up already on its way will see it.
    void wake() {
        if (posted.exchange(true)) return;
        app->post([weak = self](ui::App&) {
            auto s = weak.lock();
            if (!s) return;
            // Cleared before the flags are read, so a signal that arrives while owner_wake() is
            // working posts a new wake-up instead of being lost.
            s->posted = false;
            if (s->owner != nullptr) s->owner_wake();
        });
    }
    void owner_wake();
};

namespace {

//! An mpv handle made and initialised off the UI thread; destroyed with this unless taken.
struct StartedMpv {
    // adopt() takes the handle by setting this to null, which leaves the destructor nothing to do.
    mpv_handle* mpv = nullptr;
    std::string error;  //!< why there is none
    StartedMpv() = default;
    // Two copies would each destroy the same handle.
    StartedMpv(const StartedMpv&) = delete;
    StartedMpv& operator=(const StartedMpv&) = delete;
    ~StartedMpv() {
        if (mpv != nullptr) mpv_api().terminate_destroy(mpv);
    }
};

//! Opens libmpv and makes and initialises a player, on the calling thread (a background job's):
//! the library's couple of hundred dependencies and mpv's start-up take a noticeable moment.
std::shared_ptr<StartedMpv> start_mpv(const MpvPreviewOptions& options) {
    auto started = std::make_shared<StartedMpv>();
    // Must come before the first mpv_api() call, which dereferences the library without checking
    // that it loaded.
    if (const auto& library = load_mpv_library(); !library) {
        started->error = library.error();
        return started;
    }
    mpv_handle* mpv = mpv_api().create();
    if (mpv == nullptr) {
        started->error = "Cannot start the video preview (mpv_create failed).";
        return started;
    }
    // From here on `started` owns the handle, so the early returns below need no cleanup of their
    // own.
    started->mpv = mpv;
    // No user configuration, scripts, key bindings, terminal or network helpers; files are
    // opened as plain media, never as lists of further sources.
    struct Option {
        const char* name;
        const char* value;
        // If mpv refuses a required option the start is abandoned; for the others the result is
        // not looked at and mpv goes on with its own setting.
        bool required;
    };
    // Set before initialize(), because options such as config and load-scripts take effect during
    // initialisation. "idle" keeps the player running with no file, as between an unload and the
    // next load, and "keep-open" keeps a file open at its end.
    const Option settings[] = {
        {"config", "no", true},
        {"load-scripts", "no", true},
        {"ytdl", "no", true},
        {"access-references", "no", true},
        {"vo", "libmpv", true},
        {"hwdec", "no", true},
        {"osc", "no", false},
        {"input-default-bindings", "no", false},
        {"input-vo-keyboard", "no", false},
        {"terminal", "no", false},
        {"keep-open", "yes", false},
        {"idle", "yes", false},
        {"audio-display", "no", false},
        {"gpu-hwdec-interop", "no", false},
        // Frames reach the update callback at their display time, so rendering never waits.
        {"video-timing-offset", "0", false},
        // Snapshots from the decoded frame, without a round trip through the render thread.
        {"screenshot-sw", "yes", false},
        {"ao", options.null_audio ? "null" : "", false},
    };
    for (const Option& o : settings) {
        // Without null_audio the "ao" value is empty and skipped, which leaves the choice of audio
        // output to mpv.
        if (*o.value == '\0') continue;
        const int set = mpv_api().set_option_string(mpv, o.name, o.value);
        if (set < 0 && o.required) {
            started->error = std::string("Cannot start the video preview: mpv refused ") + o.name + "=" + o.value + " (" +
                             mpv_api().error_string(set) + ").";
            return started;  // destroyed with `started`
        }
    }
    if (const int initialised = mpv_api().initialize(mpv); initialised < 0) {
        started->error = std::string("Cannot start the video preview: ") + mpv_api().error_string(initialised);
        return started;
    }
    // mpv reports each observed property once with its current value and again when it changes.
    // The event carries the id given here, and on_property() accepts the value only in the format
    // asked for here.
    mpv_api().observe_property(mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_api().observe_property(mpv, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_api().observe_property(mpv, kSpeed, "speed", MPV_FORMAT_DOUBLE);
    mpv_api().observe_property(mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_api().observe_property(mpv, kVolume, "volume", MPV_FORMAT_DOUBLE);
    mpv_api().observe_property(mpv, kDisplayWidth, "dwidth", MPV_FORMAT_INT64);
    mpv_api().observe_property(mpv, kDisplayHeight, "dheight", MPV_FORMAT_INT64);
    return started;
}

}  // namespace

// Belongs to the UI thread; mpv's callbacks are given `signals` and nothing else of it. The
// getters answer from the readings cached here, so none of them waits for mpv.
struct MpvPreviewPlayer::Impl {
    ui::Window* window = nullptr;
    //! Null until the background start hands the player over; what is asked meanwhile waits
    //! in `deferred`, in order.
    mpv_handle* mpv = nullptr;
    // Holds the background start until adopt() receives its result.
    std::optional<ui::Task> starting;
    std::vector<std::function<void()>> deferred;
    // Set once if the start failed. From then on send() drops what it is given and load() fails at
    // once with this text.
    std::optional<std::string> start_error;
    mpv_render_context* render = nullptr;
    // The context that was current when `render` was made; the destructor makes it current again
    // to free the GL objects.
    GLFWwindow* gl_context = nullptr;
    // Shared so that posted closures can hold it weakly. mpv gets the bare pointer, so this must
    // live until the mpv handle is destroyed.
    std::shared_ptr<MpvSignals> signals;
    FramebufferCalls fb;

    // The texture.
    GLuint framebuffer = 0;
    GLuint texture = 0;
    // Zero when there is no usable texture, which also makes frame() return nothing.
    int texture_width = 0;
    int texture_height = 0;
    ui::Size output_size;
    // The texture holds a picture of the current source.
    bool has_frame = false;
    // mpv has a frame to be taken, or the present one must be drawn again, for example after a
    // resize.
    bool needs_render = false;
    // Until the new source's playback starts, what the video output holds may still be the
    // previous source's picture: nothing is drawn from it.
    bool awaiting_picture = false;
    // A frame came while there was no box to draw into; it is drawn once there is one.
    bool frame_waiting = false;
    std::uint64_t frames_rendered = 0;

    // Readings.
    bool loaded = false;
    // Set at once by play() and pause(), then corrected by mpv's own report of the property.
    bool paused = true;
    double speed = 1.0;
    std::optional<double> time_pos;
    std::optional<double> length;
    double volume_percent = 100.0;
    std::int64_t display_width = 0;
    std::int64_t display_height = 0;
    // Goes from Unknown to ReadyToPlay or Failed; each load() and unload() puts it back to
    // Unknown.
    PreviewLoadStatus status = PreviewLoadStatus::Unknown;
    std::optional<std::string> error;
    PreviewControlsStyle controls = PreviewControlsStyle::None;

    // Loads sent, and those started or dropped: mpv drops a load a later stop overtook without
    // a word, so a stop's reply settles every load sent before it. And the playlist entry of
    // the newest one.
    std::uint64_t loads_sent = 0;
    // Never exceeds loads_sent, so the unsigned difference in loads_pending() cannot wrap around.
    std::uint64_t loads_settled = 0;
    std::int64_t current_entry = -1;
    // Raised by load() and unload(). Requests carry the value they were made under, and a reply
    // with an older one is not applied to the current source.
    std::uint64_t load_generation = 0;
    std::uint64_t next_seq = 1;

    // mpv writes to `temporary`; the file is renamed to `path` only once it is complete.
    struct Snapshot {
        fs::path temporary;
        fs::path path;
    };
    // Keyed by the full reply tag, so a command reply finds its entry directly.
    std::map<std::uint64_t, Snapshot> snapshots;
    std::deque<FinishedPreviewSnapshot> finished;

    ~Impl() {
        // Done first: a wake-up or a start result that still holds the signals then finds no owner
        // and leaves the player alone.
        if (signals) signals->owner = nullptr;
        if (render != nullptr || framebuffer != 0 || texture != 0) {
            // The render context and the texture belong to the GL context they were made in.
            if (gl_context != nullptr && glfwGetCurrentContext() != gl_context) glfwMakeContextCurrent(gl_context);
            if (render != nullptr) {
                // No update may be signalled for a context that is being freed.
                mpv_api().render_context_set_update_callback(render, nullptr, nullptr);
                mpv_api().render_context_free(render);
            }
            if (framebuffer != 0 && fb.del != nullptr) fb.del(1, &framebuffer);
            if (texture != 0) glDeleteTextures(1, &texture);
        }
        // libmpv requires the render context to be freed before its handle. The signals are still
        // alive here, since members are destroyed after this body, so a late wake-up callback has
        // a valid pointer.
        if (mpv != nullptr) mpv_api().terminate_destroy(mpv);
        // Only snapshots without a reply are left in the map. mpv has ended by now, so it cannot
        // write these files again after they are removed.
        for (const auto& [id, shot] : snapshots) ::unlink(shot.temporary.c_str());
    }

    //! Runs `fn` (which talks to mpv) now once the player has started, else when it has.
    void send(std::function<void()> fn) {
        // A closure may run much later than it was made, so it should carry its arguments by value
        // and read from Impl only what is meant to be current when it runs. After a failed start
        // it is dropped.
        if (mpv != nullptr) {
            fn();
        } else if (!start_error) {
            deferred.push_back(std::move(fn));
        }
    }

    //! The started player (or why it did not start), on the UI thread.
    void adopt(StartedMpv& started) {
        starting.reset();
        // A handle that comes with an error is left in `started`, which destroys it.
        if (started.mpv == nullptr || !started.error.empty()) {
            start_error = started.error.empty() ? std::string("Cannot start the video preview.") : started.error;
            log_preview(*start_error);
            deferred.clear();
            // A source loaded while the player was starting gets its failure here; later ones get
            // it in load().
            if (loaded && status != PreviewLoadStatus::Failed) fail_load(*start_error);
            window->refresh();
            return;
        }
        // Set before the deferred requests run, because they use it.
        mpv = std::exchange(started.mpv, nullptr);
        mpv_api().set_wakeup_callback(
            mpv,
            [](void* ctx) {
                auto* s = static_cast<MpvSignals*>(ctx);
                s->events = true;
                s->wake();
            },
            signals.get());
        // The queue is swapped out before it is walked. With `mpv` set, a send() made by one of
        // these closures runs at once and adds nothing to it.
        for (auto& fn : std::exchange(deferred, {})) fn();
        // Events mpv queued before the callback was set, and the render context at the next frame.
        signals->events = true;
        signals->wake();
        window->refresh();
    }

    // Only the pointer to `name` is kept in a deferred request, so pass a string literal. mpv
    // copies the flag, which may therefore be a local.
    void set_flag(const char* name, bool value) {
        send([this, name, value] {
            int flag = value ? 1 : 0;
            mpv_api().set_property_async(mpv, tag(Request::Plain, 0), name, MPV_FORMAT_FLAG, &flag);
        });
    }

    // While this is above zero, file events may still belong to an older source. Two quick loads
    // give 2 sent and 0 settled; the first start event leaves 1 pending, so that file's loaded
    // event is passed over, and the second brings it to 0.
    [[nodiscard]] std::uint64_t loads_pending() const { return loads_sent - loads_settled; }
    void settle_one_load() {
        if (loads_settled < loads_sent) ++loads_settled;
    }
    //! Stops playback; its reply settles the loads sent before it.
    void stop() {
        // loads_sent is read when the closure runs, not when stop() is called, so a stop that
        // waited in the queue also counts the loads sent just before it.
        send([this] {
            const char* argv[] = {"stop", nullptr};
            mpv_api().command_async(mpv, tag(Request::Stop, loads_sent), argv);
        });
    }

    void command(std::uint64_t reply, std::vector<std::string> args) {
        // The closure owns the strings, and the array of pointers is built only when it runs, so
        // the pointers are valid however long the command waited. The closing null marks the end
        // of the list for mpv.
        send([this, reply, args = std::move(args)] {
            std::vector<const char*> argv;
            for (const auto& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            mpv_api().command_async(mpv, reply, argv.data());
        });
    }

    void fail_load(std::string text) {
        // The source still counts as loaded, so load_status() and load_error() can report the
        // failure. Marking it paused makes rate() return 0.
        status = PreviewLoadStatus::Failed;
        error = std::move(text);
        paused = true;
        log_preview("Preview failed to load: " + *error);
    }

    bool on_property(const mpv_event_property& p, std::uint64_t id) {
        // mpv can report a property without a value. Position and duration then become unknown,
        // while pause, speed and volume keep their last reading.
        const bool has_double = p.format == MPV_FORMAT_DOUBLE && p.data != nullptr;
        const double value = has_double ? *static_cast<const double*>(p.data) : 0.0;
        switch (id) {
            case kTimePos:
                time_pos = has_double ? std::optional<double>(value) : std::nullopt;
                return false;  // followed by frames while playing
            case kPause:
                if (p.format == MPV_FORMAT_FLAG && p.data != nullptr) paused = *static_cast<const int*>(p.data) != 0;
                return true;
            case kSpeed:
                if (has_double) speed = value;
                return true;
            case kDuration:
                // An infinite or negative duration is treated as unknown.
                length = has_double && std::isfinite(value) && value >= 0 ? std::optional<double>(value) : std::nullopt;
                return true;
            case kVolume:
                if (has_double) volume_percent = value;
                return true;
            case kDisplayWidth:
            case kDisplayHeight: {
                // A missing value counts as 0, for which video_size() reports no size.
                const std::int64_t side =
                    p.format == MPV_FORMAT_INT64 && p.data != nullptr ? *static_cast<const std::int64_t*>(p.data) : 0;
                (id == kDisplayWidth ? display_width : display_height) = side;
                return true;
            }
            default: return false;
        }
    }

    bool on_command_reply(const mpv_event& e) {
        const std::uint64_t reply = e.reply_userdata;
        switch (kind_of(reply)) {
            case Request::Load:
                if (e.error < 0) {
                    // A refused load never starts a file, so it is counted off here; an accepted
                    // one is counted off by its start event.
                    settle_one_load();
                    // The error concerns the shown source only if no load or unload has happened
                    // since.
                    if (seq_of(reply) == load_generation && loaded) fail_load(mpv_api().error_string(e.error));
                    return true;
                }
                return false;
            case Request::Stop:
                // The stop carries the number of loads sent before it. With 4 sent, 1 settled and
                // a stop tagged 3, the count becomes 3 and the load sent after the stop stays
                // pending. The maximum keeps the count from going back if start events already
                // took it further.
                loads_settled = std::max(loads_settled, std::min(seq_of(reply), loads_sent));
                return false;
            case Request::Snapshot: {
                auto it = snapshots.find(reply);
                if (it == snapshots.end()) return false;
                // Copied out because erasing the entry destroys it.
                Snapshot shot = it->second;
                snapshots.erase(it);
                Status written;
                std::error_code ec;
                // The snapshot succeeds only if mpv reports no error, the temporary file has
                // content and the rename works. file_size reports its own failure through `ec`,
                // not through a size of 0, hence both tests. The rename replaces an existing file
                // in one step, so a half-written picture never appears under the final name.
                if (e.error < 0) {
                    written = fail(std::string("mpv could not take the snapshot: ") + mpv_api().error_string(e.error));
                } else if (fs::file_size(shot.temporary, ec) == 0 || ec) {
                    written = fail("mpv wrote no snapshot image.");
                } else if (::rename(shot.temporary.c_str(), shot.path.c_str()) != 0) {
                    written = fail("Cannot move the snapshot into place: " + shot.path.string());
                }
                if (!written) ::unlink(shot.temporary.c_str());
                // Failures are queued too, so each reply that matches a snapshot yields one result
                // from take_finished_snapshot().
                finished.push_back({shot.path, written});
                return true;
            }
            default: return false;
        }
    }

    // Returns whether something the window shows may have changed. The data of an event is valid
    // only until the next wait_event call, so whatever is kept must be copied here.
    bool on_event(const mpv_event& e) {
        switch (e.event_id) {
            case MPV_EVENT_START_FILE: {
                // mpv has begun one of the loads sent; once none is pending, this file is the
                // newest one.
                settle_one_load();
                if (e.data != nullptr) current_entry = static_cast<const mpv_event_start_file*>(e.data)->playlist_entry_id;
                return false;
            }
            case MPV_EVENT_FILE_LOADED:
                if (loads_pending() == 0 && loaded && status == PreviewLoadStatus::Unknown) {
                    // Track selection is done by now; a source without a video track cannot be previewed.
                    mpv_api().get_property_async(mpv, tag(Request::VideoCheck, load_generation), "vid", MPV_FORMAT_INT64);
                }
                return false;
            case MPV_EVENT_GET_PROPERTY_REPLY:
                if (kind_of(e.reply_userdata) != Request::VideoCheck || seq_of(e.reply_userdata) != load_generation ||
                    !loaded || loads_pending() > 0 || status != PreviewLoadStatus::Unknown) {
                    return false;
                }
                // Without a selected video track "vid" reads as "no", which mpv cannot deliver as
                // an integer, so the error alone answers the question.
                if (e.error >= 0) {
                    status = PreviewLoadStatus::ReadyToPlay;
                } else {
                    fail_load("The file has no video track.");
                }
                return true;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(e.data);
                // The end of a replaced file arrives while a load is pending or names another
                // playlist entry, and must not fail the new source. Endings other than errors
                // leave the status as it is.
                if (end == nullptr || loads_pending() > 0 || !loaded || end->playlist_entry_id != current_entry) return false;
                if (end->reason == MPV_END_FILE_REASON_ERROR) {
                    fail_load(mpv_api().error_string(end->error));
                    return true;
                }
                return false;
            }
            case MPV_EVENT_PLAYBACK_RESTART:
                // The new source's first picture is decoded, paused or not: draw it now.
                if (!loaded || loads_pending() > 0 || !awaiting_picture) return false;
                // Seeks raise this event as well; the flag lets only the first one after a load
                // through.
                awaiting_picture = false;
                needs_render = true;
                return true;
            case MPV_EVENT_PROPERTY_CHANGE:
                return on_property(*static_cast<const mpv_event_property*>(e.data), e.reply_userdata);
            case MPV_EVENT_COMMAND_REPLY: return on_command_reply(e);
            default: return false;
        }
    }

    // Can be called repeatedly. It returns false while the player has not started or no GL context
    // is current, so load(), attach_video_output() and render_frame() each simply try it again.
    bool ensure_render_context() {
        if (render != nullptr) return true;
        if (mpv == nullptr) return false;
        GLFWwindow* current = glfwGetCurrentContext();
        if (current == nullptr) return false;
        mpv_opengl_init_params gl_init{gl_proc_address, nullptr};
        int advanced = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        const bool dither = glIsEnabled(GL_DITHER) == GL_TRUE;
        const int made = mpv_api().render_context_create(&render, mpv, params);
        // mpv turns dithering off as it sets up; a software GL driver then builds every shader
        // the window draws with again, at the first preview, for a third of a second.
        if (dither) glEnable(GL_DITHER);
        if (made < 0) {
            render = nullptr;
            log_preview(std::string("Cannot create the preview's video output: ") + mpv_api().error_string(made));
            return false;
        }
        gl_context = current;
        mpv_api().render_context_set_update_callback(
            render,
            [](void* ctx) {
                // This may run on one of mpv's threads, and libmpv forbids calling its API from
                // here, so it only sets the flag and wakes the UI thread.
                auto* s = static_cast<MpvSignals*>(ctx);
                s->frame = true;
                s->wake();
            },
            signals.get());
        return true;
    }

    bool ensure_texture(int width, int height) {
        if (!fb.load()) return false;
        if (texture != 0 && width == texture_width && height == texture_height) return true;
        // The window's bindings are saved here and put back below, so its drawing does not notice
        // the change.
        GLint previous_texture = 0, previous_framebuffer = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_framebuffer);
        if (texture == 0) glGenTextures(1, &texture);
        if (framebuffer == 0) fb.gen(1, &framebuffer);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // This gives the texture new storage without defined content, which is why render_frame()
        // draws again after a resize.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        fb.bind(GL_FRAMEBUFFER, framebuffer);
        fb.texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = fb.status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        fb.bind(GL_FRAMEBUFFER, static_cast<GLuint>(previous_framebuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
        // Zero sizes after a failure make the next frame try again, and keep frame() from offering
        // the texture.
        texture_width = complete ? width : 0;
        texture_height = complete ? height : 0;
        return complete;
    }

    // Returns true only if a new picture was drawn into the texture. Called before the window
    // draws, with its GL context current.
    bool render_frame(float scale) {
        // The render context is the only part of the player made on the UI thread, with the
        // window's GL context current, once the player has started.
        if (render == nullptr && (!loaded || !ensure_render_context())) return false;
        // The flag is cleared before mpv is asked, so an update signalled in between is seen at
        // the next draw.
        if (signals->frame.exchange(false)) {
            if ((mpv_api().render_context_update(render) & MPV_RENDER_UPDATE_FRAME) != 0) needs_render = true;
        }
        // Turns a side in layout units into pixels: 640.4 at scale 1.5 is 960.6, so 961; 6000 at
        // scale 2 is capped at 8192; anything that rounds below 1 gives 0, meaning there is no
        // box. A scale of zero or less counts as 1.
        const auto side = [&](float units) {
            const float pixels = std::round(units * (scale > 0 ? scale : 1.0f));
            return pixels >= 1 ? static_cast<int>(std::min(pixels, static_cast<float>(kMaxTextureSide))) : 0;
        };
        const int width = side(output_size.width), height = side(output_size.height);
        if (width == 0 || height == 0 || !loaded || awaiting_picture) {
            // Nowhere to draw, or not this source's picture yet: the frame is still taken, so
            // mpv's video output keeps going, and drawn again once it can be (mpv redraws its
            // current frame when asked without a new one).
            if (needs_render) {
                int skip = 1;
                mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
                mpv_api().render_context_render(render, params);
                needs_render = false;
                if (loaded && !awaiting_picture) frame_waiting = true;
            }
            return false;
        }
        if (frame_waiting) {
            frame_waiting = false;
            needs_render = true;
        }
        if (width != texture_width || height != texture_height) {
            if (!ensure_texture(width, height)) return false;
            // Changing the size discards the picture, so the current frame is drawn again even if
            // mpv has no new one. Without an earlier frame there is nothing to repeat.
            if (has_frame) needs_render = true;
        }
        if (!needs_render) return false;
        // Cleared only after the texture is ready, so a frame that could not get one stays wanted
        // for the next draw.
        needs_render = false;

        GLint previous_framebuffer = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_framebuffer);
        mpv_opengl_fbo target{static_cast<int>(framebuffer), width, height, GL_RGBA8};
        int flip = 0;   // the texture's first row is the picture's top, as the painter samples it
        int block = 0;  // mpv hands frames over at their display time; never wait here
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &target},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        const bool dither = glIsEnabled(GL_DITHER) == GL_TRUE;
        const int drawn = mpv_api().render_context_render(render, params);
        // mpv leaves its own bindings and pixel-store settings behind; the window's drawing
        // and image uploads expect the defaults.
        fb.bind(GL_FRAMEBUFFER, static_cast<GLuint>(previous_framebuffer));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (dither) glEnable(GL_DITHER);
        if (drawn < 0) return false;
        has_frame = true;
        ++frames_rendered;
        return true;
    }
};

// Runs on the UI thread with `owner` set, as the posted closure has checked.
void MpvSignals::owner_wake() {
    MpvPreviewPlayer& player = *owner;
    bool changed = false;
    // The flag is cleared before draining: an event queued meanwhile sets it again and gets its
    // own wake-up.
    if (events.exchange(false)) changed = player.drain_events();
    ui::Window& window = *owner_window;
    // The frame itself is taken in the draw that this refresh brings about.
    if (frame.load()) window.refresh();
    // The window's host may have no player or another one by now; its updates are applied only if
    // it still holds this one.
    if (PreviewHost* host = native_preview_host(window); host != nullptr && host->player.get() == &player) {
        // The call stands first so that it runs even when `changed` is already true.
        changed = apply_native_preview_updates(*host) || changed;
    }
    if (changed) window.refresh();
}

MpvPreviewPlayer::MpvPreviewPlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MpvPreviewPlayer::~MpvPreviewPlayer() = default;

// Returns the player before mpv has started. A start that fails later shows up through
// load_status() and load_error() of the loaded source.
Result<std::unique_ptr<MpvPreviewPlayer>> MpvPreviewPlayer::create(ui::Window& window, const MpvPreviewOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->window = &window;
    impl->signals = std::make_shared<MpvSignals>();
    impl->signals->app = &window.app();
    // Must be set before a signal can arrive, since wake() locks this reference to reach the
    // player.
    impl->signals->self = impl->signals;
    std::unique_ptr<MpvPreviewPlayer> player(new MpvPreviewPlayer(std::move(impl)));
    player->impl_->signals->owner = player.get();
    player->impl_->signals->owner_window = &window;
    // The library is opened, and the player made and initialised, by a background job when
    // the first preview is needed: not at start-up, and never on the UI thread.
    player->impl_->starting = window.app().background<std::shared_ptr<StartedMpv>>(
        [options] { return start_mpv(options); },
        [signals = std::weak_ptr<MpvSignals>(player->impl_->signals)](std::shared_ptr<StartedMpv> started, ui::App&) {
            auto s = signals.lock();
            if (s && s->owner != nullptr) s->owner->impl_->adopt(*started);
        });
    return player;
}

bool MpvPreviewPlayer::has_source() const { return impl_->loaded; }

// Resets the readings at once, then asks mpv for the file, which opens paused. The outcome arrives
// later as events: file loaded, video track check, then the first picture.
void MpvPreviewPlayer::load(const std::string& path, std::uint64_t start_seconds, float volume) {
    Impl& m = *impl_;
    // The result does not matter here, because render_frame() tries again.
    m.ensure_render_context();
    ++m.load_generation;
    m.loaded = true;
    m.status = PreviewLoadStatus::Unknown;
    m.error.reset();
    m.time_pos.reset();
    m.length.reset();
    m.has_frame = false;
    m.needs_render = false;
    m.awaiting_picture = true;
    m.frame_waiting = false;
    m.paused = true;

    if (m.start_error) {
        m.fail_load(*m.start_error);
        return;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    const auto kind = ec ? fs::file_type::none : fs::status(absolute, ec).type();
    if (kind != fs::file_type::regular) {
        // The earlier source would otherwise go on playing behind the failed one.
        m.stop();
        m.fail_load(kind == fs::file_type::not_found || kind == fs::file_type::none
                        ? "The video file does not exist."
                        : "The source is not a regular file.");
        return;
    }
    // Sent before the file is opened, so the new source does not start playing by itself.
    m.set_flag("pause", true);
    set_volume(volume);
    m.send([&m, url = absolute.string(), start_seconds, generation = m.load_generation] {
        // A load asked before mpv started and let go since is never sent: mpv would drop it
        // unstarted, and the start it was counted for would never come.
        if (generation != m.load_generation) return;
        const MpvNode loadfile(
            {{"name", "loadfile"}, {"url", url}, {"flags", "replace"}, {"options", "start=" + std::to_string(start_seconds)}});
        if (mpv_api().command_node_async(m.mpv, tag(Request::Load, generation), const_cast<mpv_node*>(&loadfile.node)) < 0) {
            if (generation == m.load_generation) m.fail_load("mpv refused to open the file.");
            return;
        }
        // Counted only after mpv accepted the request, since a refused one brings neither a start
        // event nor a reply to settle it.
        ++m.loads_sent;
    });
}

void MpvPreviewPlayer::unload() {
    Impl& m = *impl_;
    if (!m.loaded) return;
    m.stop();
    // Raised so that a load still waiting in the queue is skipped and late replies no longer
    // match.
    ++m.load_generation;
    m.loaded = false;
    m.status = PreviewLoadStatus::Unknown;
    m.error.reset();
    m.time_pos.reset();
    m.length.reset();
    m.has_frame = false;
    m.awaiting_picture = false;
    m.frame_waiting = false;
    m.paused = true;
}

void MpvPreviewPlayer::play() {
    Impl& m = *impl_;
    // A source that is still opening may be played already: the request reaches mpv after the
    // load.
    if (!m.loaded || m.status == PreviewLoadStatus::Failed) return;
    m.paused = false;
    m.set_flag("pause", false);
}

void MpvPreviewPlayer::pause() {
    Impl& m = *impl_;
    if (!m.loaded) return;
    m.paused = true;
    m.set_flag("pause", true);
}

void MpvPreviewPlayer::seek(double seconds) {
    Impl& m = *impl_;
    if (!m.loaded || m.status == PreviewLoadStatus::Failed || !std::isfinite(seconds)) return;
    // Positions before the start become 0. The time is sent with three decimals, so 12.3456 goes
    // out as "12.346".
    seconds = std::max(0.0, seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    m.command(tag(Request::Plain, 0), {"seek", text, "absolute+exact"});
    // Set without waiting for mpv, so current_time() gives the target straight after the call.
    m.time_pos = seconds;
}

// The speed at which the position moves now: 0 while paused, failed or without a source, otherwise
// mpv's speed.
double MpvPreviewPlayer::rate() const {
    const Impl& m = *impl_;
    if (!m.loaded || m.paused || m.status == PreviewLoadStatus::Failed) return 0;
    return m.speed;
}

PreviewPlaybackTime MpvPreviewPlayer::current_time() const {
    const Impl& m = *impl_;
    if (!m.loaded || !m.time_pos || !std::isfinite(*m.time_pos)) return {};
    return {*m.time_pos, true};
}

std::optional<double> MpvPreviewPlayer::duration() const { return impl_->loaded ? impl_->length : std::nullopt; }

float MpvPreviewPlayer::volume() const { return static_cast<float>(impl_->volume_percent / 100.0); }

void MpvPreviewPlayer::set_volume(float volume) {
    Impl& m = *impl_;
    // Values outside 0 to 1 are clamped and a non-finite one counts as full volume, so 0.25 sends
    // 25 percent and 1.7 sends 100.
    const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
    double percent = static_cast<double>(v) * 100.0;
    m.volume_percent = percent;
    // The closure is mutable because mpv takes the value through a non-const pointer.
    m.send([&m, percent]() mutable {
        mpv_api().set_property_async(m.mpv, tag(Request::Plain, 0), "volume", MPV_FORMAT_DOUBLE, &percent);
    });
}

PreviewLoadStatus MpvPreviewPlayer::load_status() const { return impl_->loaded ? impl_->status : PreviewLoadStatus::Unknown; }

std::optional<std::string> MpvPreviewPlayer::load_error() const { return impl_->error; }

bool MpvPreviewPlayer::has_video_output() const { return impl_->render != nullptr; }

bool MpvPreviewPlayer::attach_video_output() { return impl_->ensure_render_context(); }

// Does nothing: the render context stays until the player is destroyed, so has_video_output()
// remains true.
void MpvPreviewPlayer::detach_video_output() {}

void MpvPreviewPlayer::set_output_size(ui::Size size) {
    Impl& m = *impl_;
    if (size.width == m.output_size.width && size.height == m.output_size.height) return;
    m.output_size = size;
    // The texture follows at the next frame.
    if (m.has_frame || m.frame_waiting) m.window->refresh();
}

// The texture stays the player's property and is replaced in content by later frames, so callers
// should only sample it.
std::optional<PreviewFrame> MpvPreviewPlayer::frame() const {
    const Impl& m = *impl_;
    if (!m.loaded || !m.has_frame || m.texture == 0 || m.texture_width == 0) return std::nullopt;
    return PreviewFrame{m.texture, {static_cast<float>(m.texture_width), static_cast<float>(m.texture_height)}};
}

std::optional<ui::Size> MpvPreviewPlayer::video_size() const {
    const Impl& m = *impl_;
    if (!m.loaded || m.display_width <= 0 || m.display_height <= 0) return std::nullopt;
    return ui::Size{static_cast<float>(m.display_width), static_cast<float>(m.display_height)};
}

bool MpvPreviewPlayer::start_snapshot(const std::filesystem::path& path) {
    Impl& m = *impl_;
    // Unlike the playback requests, a snapshot is not queued while the player is starting; it is
    // turned down at once.
    if (m.mpv == nullptr || !m.loaded || m.status == PreviewLoadStatus::Failed || path.empty()) return false;
    // A name of our own beside the snapshot, created exclusively; mpv writes over it.
    std::string temporary = (path.parent_path() / ("." + path.stem().string() + "-XXXXXX.png")).string();
    // The 4 is the length of ".png", which follows the six placeholders. A snapshot to
    // "/shots/a.png" uses a name like "/shots/.a-XXXXXX.png" with the X's replaced; being in the
    // same directory, it can be renamed into place without crossing file systems.
    const int fd = ::mkstemps(temporary.data(), 4);
    if (fd < 0) return false;
    ::close(fd);
    const std::uint64_t reply = tag(Request::Snapshot, m.next_seq++);
    // Stored before the command is sent, so the reply finds its entry.
    m.snapshots[reply] = {temporary, path};
    m.command(reply, {"screenshot-to-file", temporary, "video"});
    return true;
}

std::optional<FinishedPreviewSnapshot> MpvPreviewPlayer::take_finished_snapshot() {
    Impl& m = *impl_;
    if (m.finished.empty()) return std::nullopt;
    auto next = std::move(m.finished.front());
    m.finished.pop_front();
    return next;
}

PreviewControlsStyle MpvPreviewPlayer::controls_style() const { return impl_->controls; }

void MpvPreviewPlayer::set_controls_style(PreviewControlsStyle style) { impl_->controls = style; }

bool MpvPreviewPlayer::drain_events() {
    Impl& m = *impl_;
    bool changed = false;
    if (m.mpv == nullptr) return false;
    while (true) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty, so the UI
        // thread never waits here.
        mpv_event* e = mpv_api().wait_event(m.mpv, 0);
        if (e == nullptr || e->event_id == MPV_EVENT_NONE) break;
        // on_event() stands first so that each event is handled even after an earlier one reported
        // a change.
        changed = m.on_event(*e) || changed;
    }
    return changed;
}

bool MpvPreviewPlayer::render_pending_frame(float scale) { return impl_->render_frame(scale); }

std::uint64_t MpvPreviewPlayer::frames_rendered() const { return impl_->frames_rendered; }

void install_mpv_preview(ui::GlfwPlatform& platform, MpvPreviewOptions options) {
    // The options are copied into the factory, which outlives this call.
    set_preview_player_factory([options](ui::Window& window) -> std::unique_ptr<PreviewPlayer> {
        auto player = MpvPreviewPlayer::create(window, options);
        if (!player) {
            log_preview(player.error());
            return nullptr;
        }
        return std::move(*player);
    });
    ui::GlfwPlatform::ContextHooks hooks;
    // Rendering happens here because the texture must be up to date before the window's painter
    // samples it.
    hooks.before_draw = [](ui::Window& window, float scale) {
        PreviewHost* host = native_preview_host(window);
        if (host == nullptr) return;
        // The host may hold another kind of player, which this hook leaves alone.
        if (auto* player = dynamic_cast<MpvPreviewPlayer*>(host->player.get())) player->render_pending_frame(scale);
    };
    // The player's destructor makes its GL context current to free the texture, so the host is
    // detached while the window still exists.
    hooks.before_destroy = [](ui::Window& window) { detach_native_preview_host(window); };
    platform.add_context_hooks(std::move(hooks));
}

// Clears the factory only. The hooks stay with the platform, and the drawing hook does nothing for
// a host without an mpv player.
void uninstall_mpv_preview() { set_preview_player_factory(nullptr); }

}  // namespace orvane::platform
