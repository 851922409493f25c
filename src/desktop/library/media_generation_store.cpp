/*
 * Turns the frame requests of drawn pages into background extractions, with at most one request in
 * flight per cache key. A request passes the view's gates, then the store's checks by key, and
 * waits in the queue until a slot is free. The completion gets the store back, notes how long the
 * key is to be left alone, frees the slot and pumps the queue again, so the queue drains without
 * new requests. Lookups of thumbnails run beside this as a chain of batches, each answer starting
 * the next.
 */
#include "desktop/library/media_generation_store.hpp"

#include "desktop/home/home.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "processor/video_tools.hpp"

#include <sys/stat.h>

namespace orvane::desktop {
namespace {

// Any failure of the status query counts as not cached, not just a missing file.
bool cached_file_exists(std::string_view cache_key) {
    struct stat st {};
    return ::stat(processor::cached_thumbnail_path_for_key(cache_key).c_str(), &st) == 0;
}

}  // namespace

void DesktopHome::request_thumbnail(const ThumbnailRequest& request, ui::Context<DesktopHome>& cx) {
    // Offline, no source file is read; cached frames stay in use.
    if (offline_mode || !media_store) return;
    // A source found missing gives no frame; it is asked for again once it is found.
    if (source_check.unavailable_sources.missing(request.source_path)) return;
    media_store.update(cx.app(), [&](MediaGenerationStore& store, ui::Context<MediaGenerationStore>& store_cx) {
        store.request_thumbnail(request, store_cx);
    });
}

// Ends when no batch is left to take. The batch is moved into the job, so the worker reads nothing
// of the view.
void DesktopHome::start_thumbnail_lookups(ui::Context<DesktopHome>& cx) {
    ThumbnailLookups& lookups = videos.thumbnail_lookups;
    lookups.set_artifact_root(artifact_root);
    auto batch = lookups.take_batch();
    if (!batch) return;
    videos.thumbnail_lookup_job = cx.background<std::vector<ThumbnailAnswer>>(
        [batch = std::move(*batch)] { return answer_thumbnail_questions(batch); },
        [](DesktopHome& home, std::vector<ThumbnailAnswer> answers, ui::Context<DesktopHome>& home_cx) {
            home.videos.thumbnail_lookups.keep(std::move(answers));
            home_cx.notify();
            home.start_thumbnail_lookups(home_cx);
        });
}

void MediaGenerationStore::request_thumbnail(const ThumbnailRequest& request, ui::Context<MediaGenerationStore>& cx) {
    if (requested_keys.contains(request.cache_key)) return;
    const auto now = cx.app().now();
    // A file seen at 10 s is taken as present until 15 s; a request at 15 s drops the entry and
    // queries the file again.
    if (auto seen = cached_until.find(request.cache_key); seen != cached_until.end()) {
        if (now < seen->second) return;
        cached_until.erase(seen);
    }
    // This comes before the file query, so during the delay a file that appeared by other means
    // goes unnoticed here.
    if (auto failed = retry_after.find(request.cache_key); failed != retry_after.end()) {
        if (now < failed->second) return;
        retry_after.erase(failed);
    }
    if (cached_file_exists(request.cache_key)) {
        cached_until.insert_or_assign(request.cache_key, now + kCachedThumbnailRecheck);
        return;
    }
    // The key goes in before the pump, which may erase it at once; added afterwards, it could stay
    // behind and block later requests.
    requested_keys.insert(request.cache_key);
    queue.push_back(request);
    pump_queue(cx);
}

void MediaGenerationStore::pump_queue(ui::Context<MediaGenerationStore>& cx) {
    while (active_count < kMaxThumbnailExtractions && !queue.empty()) {
        ThumbnailRequest next = std::move(queue.front());
        queue.pop_front();
        if (cached_file_exists(next.cache_key)) {
            requested_keys.erase(next.cache_key);
            continue;
        }
        // Counted here, since thumbnail_task does not count itself and the loop's condition relies
        // on it.
        ++active_count;
        thumbnail_task(std::move(next), cx);
    }
}

void MediaGenerationStore::drop_queued() {
    // Running extractions have left the queue, so their keys stay and still block duplicates.
    for (const auto& request : queue) requested_keys.erase(request.cache_key);
    queue.clear();
}

ThumbnailResult MediaGenerationStore::run_extract_job(const ThumbnailRequest& request) {
    return processor::extract_thumbnail_for_cache(request.source_path, request.cache_key, request.seek_label,
                                                  request.duration_seconds);
}

void MediaGenerationStore::thumbnail_task(ThumbnailRequest request, ui::Context<MediaGenerationStore>& cx) {
    const std::uint64_t id = next_task_id++;
    // Copied before the request is moved into the job; the completion needs it.
    std::string key = request.cache_key;
    tasks.insert_or_assign(
        id, cx.background<ThumbnailResult>(
                [request = std::move(request)] {
                    auto job = [&] { return run_extract_job(request); };
                    return run_guarded_job<ThumbnailResult>(job, [](std::string text) -> ThumbnailResult {
                        return fail(std::move(text));
                    });
                },
                [id, key = std::move(key)](MediaGenerationStore& store, ThumbnailResult result,
                                           ui::Context<MediaGenerationStore>& store_cx) {
                    // Key and slot are released before the pump below, which would otherwise still
                    // see the slot as taken.
                    store.requested_keys.erase(key);
                    if (store.active_count > 0) --store.active_count;
                    const auto now = store_cx.app().now();
                    if (result && *result) {
                        store.cached_until.insert_or_assign(key, now + kCachedThumbnailRecheck);
                    } else {
                        store.retry_after.insert_or_assign(key, now + kThumbnailRetryDelay);
                    }
                    // A source without a frame (its drive not plugged in) changes nothing drawn:
                    // the row keeps its placeholder, and the window is not woken for it.
                    const bool seen = !result || *result;
                    if (seen) store.completions.push_back(MediaGenerationEvent{key, std::move(result)});
                    store.tasks.erase(id);
                    store.pump_queue(store_cx);
                    if (seen) store_cx.notify();
                }));
}

}  // namespace orvane::desktop
