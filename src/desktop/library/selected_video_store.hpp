// The keyed stores of the main view and the first of them, the store of the selected video's
// data. A keyed store loads one key at a time in the background: its load method (UI thread)
// records the key with a request generation and starts a job on the background executor; the
// job's task writes the result back on the UI thread only while the store still waits for that
// generation, caches a success, leaves the result in `latest_result` for the store's observer
// and notifies. Dropping the task handle (a newer load, a clear, the store going away)
// discards the result; a job that already runs still runs to its end.
#pragma once

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "processor/video_tools.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;

//! Where a store's jobs open the library database: its location and optional auth token.
using StoreConnection = core::DatabaseLocation;

//! Raises a request generation counter by one and returns the new value; the counter stays at
//! its largest value once it got there.
std::uint64_t next_request_generation(std::uint64_t& counter);

//! The request of a store keyed by one text (a video, trick or cut id).
struct TextKeyRequest {
    std::string key;
    std::uint64_t generation = 0;

    friend bool operator==(const TextKeyRequest&, const TextKeyRequest&) = default;
};

//! A finished load as the observer takes it: what was asked for and what came back.
template <class Request, class Outcome>
struct StoreResult {
    Request request;
    Outcome result;
};

//! The state every keyed store holds. `Request` carries a `generation`; `Outcome` is what one
//! job returns; a success is kept in `cache` as a `Value` under a `CacheKey`.
template <class Request, class CacheKey, class Value, class Outcome>
struct KeyedStore {
    using RequestType = Request;
    using OutcomeType = Outcome;
    using Loaded = StoreResult<Request, Outcome>;

    StoreConnection connection;
    std::optional<Request> pending_request;  //!< the load that runs
    std::optional<ui::Task> task;  //!< awaits the job of the running load
    //! The last applied result, until the observer takes it.
    std::optional<Loaded> latest_result;
    std::map<CacheKey, Value> cache;

    //! True when a result of `generation` is still wanted.
    [[nodiscard]] bool expects(std::uint64_t generation) const {
        return pending_request && pending_request->generation == generation;
    }
    //! Forgets the running load and cancels its task.
    void drop_pending() {
        pending_request.reset();
        task.reset();
    }
    //! Forgets the running load and the latest result, and notifies; the cache stays.
    template <class Self>
    void forget_load(ui::Context<Self>& cx) {
        drop_pending();
        latest_result.reset();
        cx.notify();
    }
};

//! Runs `job` (which returns an `Outcome`), turning an escaping exception into `failure(text)`,
//! so that a failing job still ends its load instead of leaving it pending for ever.
template <class Outcome, class Job, class Failure>
Outcome run_guarded_job(Job& job, Failure failure) {
    try {
        return job();
    } catch (const std::exception& e) {
        return failure(std::string("Background load failed: ") + e.what());
    } catch (...) {
        return failure("Background load failed.");
    }
}

//! Starts the load of `request` in `store`: records it as the pending request, runs `job` on
//! the background executor and keeps the task that awaits it (dropping the previous task).
//! On the UI thread the task calls `store.accept(request, outcome)` while the store still
//! expects the request's generation (after dropping the pending request), and notifies the
//! observers either way.
template <class Store, class Job>
void start_keyed_load(Store& store, ui::Context<Store>& cx, typename Store::RequestType request, Job job) {
    using Outcome = typename Store::OutcomeType;
    const std::uint64_t generation = request.generation;
    store.pending_request = std::move(request);
    store.task = cx.template background<Outcome>(
        [job = std::move(job)]() mutable { return run_guarded_job<Outcome>(job, &Store::job_failure); },
        [generation](Store& s, Outcome outcome, ui::Context<Store>& scx) {
            if (s.expects(generation)) {
                auto accepted = std::move(*s.pending_request);
                s.drop_pending();
                s.accept(std::move(accepted), std::move(outcome));
            }
            scx.notify();
        });
}

//! The cache key of a text-keyed request: the text.
[[nodiscard]] inline const std::string& cache_key_of(const TextKeyRequest& request) { return request.key; }

//! The load step of every keyed store: nothing while a load of the same cache key runs (it
//! will deliver, and no extra notification is sent); a cached value becomes the latest result
//! at once, with the new request, leaving a running load of another key as it is; otherwise
//! `store.load_task(request, cx)` starts a new load.
template <class Store>
void request_keyed_load(Store& store, ui::Context<Store>& cx, typename Store::RequestType request) {
    const auto key = cache_key_of(request);
    if (store.pending_request && cache_key_of(*store.pending_request) == key) return;
    if (auto hit = store.cache.find(key); hit != store.cache.end()) {
        store.latest_result = typename Store::Loaded{std::move(request), typename Store::OutcomeType(hit->second)};
        cx.notify();
        return;
    }
    store.load_task(std::move(request), cx);
}

//! The request of the selected video store.
struct SelectedVideoKey {
    std::string video_id;
    std::optional<std::string> run_id;  //!< none loads the latest run
    std::uint64_t generation = 0;
    //! min(location_continuity_window_minutes, 1440) x 60
    std::uint64_t continuity_window_seconds = 0;

    friend bool operator==(const SelectedVideoKey&, const SelectedVideoKey&) = default;
};

//! (video id, run id, continuity window): the generation is not part of it.
using SelectedVideoCacheKey = std::tuple<std::string, std::optional<std::string>, std::uint64_t>;

//! What a successful load of the selected video gives.
struct SelectedVideoData {
    //! None without an input path, or when the probe failed.
    std::optional<processor::SourceVideoProfile> source_profile;
    //! None when the database has no such video run.
    std::optional<core::service::VideoDetails> details;
    //! The run's AI and manual events; empty without details.
    std::vector<core::service::VideoTimelineEvent> timeline_events;
};

using SelectedVideoResult = Result<SelectedVideoData>;

//! The details, timeline and source profile of the selected video run.
struct SelectedVideoDataStore
    : KeyedStore<SelectedVideoKey, SelectedVideoCacheKey, SelectedVideoData, SelectedVideoResult> {
    //! Starts loading the data of `home`'s selection (UI thread, inside an update of `home`):
    //! without a selected video it resets the selection's view state and clears the store;
    //! the same request still running is left to deliver; a cached request is answered at once.
    static void load(DesktopHome& home, ui::App& app);
    //! Forgets the running load and the latest result and notifies; the cache stays.
    void clear(ui::Context<SelectedVideoDataStore>& cx);
    //! Empties the cache, then clears: cached details are out of date after an edit.
    void invalidate(ui::Context<SelectedVideoDataStore>& cx);
    //! The background job: the run's details, then its timeline and the source's profile.
    [[nodiscard]] static SelectedVideoResult run_load_job(const SelectedVideoKey& key, const StoreConnection& connection);
    //! Starts the job of `key` and the task that applies its result.
    void load_task(SelectedVideoKey key, ui::Context<SelectedVideoDataStore>& cx);

    //! Applies an awaited result: caches a success under the requested key and under the key
    //! with the loaded run id, and makes it the latest result.
    void accept(SelectedVideoKey key, SelectedVideoResult result);
    [[nodiscard]] static SelectedVideoResult job_failure(std::string text) { return fail(std::move(text)); }
};

[[nodiscard]] inline SelectedVideoCacheKey cache_key_of(const SelectedVideoKey& key) {
    return {key.video_id, key.run_id, key.continuity_window_seconds};
}

//! Resets what `home` shows of the previously selected run: the loading flag, details, source
//! profile, error, timeline with its focus and the preview source.
void reset_selected_video_view(DesktopHome& home);

}  // namespace orvane::desktop
