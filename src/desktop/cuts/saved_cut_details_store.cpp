/*
 * Loads one saved cut in a background job and keeps successful answers in the cache by cut id,
 * while `latest_result` takes each accepted outcome, errors included.
 */
#include "desktop/cuts/saved_cut_details_store.hpp"

namespace orvane::desktop {

void SavedCutDetailsStore::load(TextKeyRequest request, ui::Context<SavedCutDetailsStore>& cx) {
    request_keyed_load(*this, cx, std::move(request));
}

void SavedCutDetailsStore::clear(ui::Context<SavedCutDetailsStore>& cx) {
    cache.clear();
    forget_load(cx);
}

SavedCutDetailsResult SavedCutDetailsStore::run_load_job(const std::string& cut_id, const StoreConnection& connection) {
    return processor::persistence::videos::saved_cuts::load_saved_cut(connection.url, connection.auth_token, cut_id);
}

void SavedCutDetailsStore::load_task(TextKeyRequest request, ui::Context<SavedCutDetailsStore>& cx) {
    // The job owns copies of the id and the connection, so it reads nothing from the store while
    // running.
    start_keyed_load(*this, cx, request,
                     [cut_id = request.key, connection = connection] { return run_load_job(cut_id, connection); });
}

void SavedCutDetailsStore::accept(TextKeyRequest request, SavedCutDetailsResult result) {
    // "Not found" is an answer too: the next opening of that id reads no database.
    if (result) cache.insert_or_assign(request.key, *result);
    // Moved last, because the cache line above still reads both values.
    latest_result = Loaded{std::move(request), std::move(result)};
}

}  // namespace orvane::desktop
