#include "desktop/thumbnail_lookups.hpp"

#include "util/text.hpp"

#include <utility>

namespace orvane::desktop {

namespace {

//! The key of a question: its stored text, a NUL, and "+" with its cache key when it has a
//! request.
std::string question_key(std::string_view stored, const std::optional<ThumbnailRequest>& request) {
    std::string key(stored);
    key += '\0';
    if (request) {
        key += '+';
        key += request->cache_key;
    }
    return key;
}

}  // namespace

std::vector<ThumbnailAnswer> answer_thumbnail_questions(const ThumbnailQuestions& batch) {
    std::vector<ThumbnailAnswer> answers;
    answers.reserve(batch.questions.size());
    for (const ThumbnailQuestion& q : batch.questions) {
        ThumbnailLookup lookup = resolve_video_thumbnail_path(
            q.stored.empty() ? std::nullopt : std::optional<std::string_view>(q.stored), q.request, batch.artifact_root);
        answers.push_back({q, std::move(lookup)});
    }
    return answers;
}

ThumbnailLookup ThumbnailLookups::video(std::optional<std::string_view> stored,
                                        const std::optional<ThumbnailRequest>& request) const {
    return find(stored ? trim(*stored) : std::string_view(), request);
}

ThumbnailLookup ThumbnailLookups::cached(const std::optional<ThumbnailRequest>& request) const {
    if (!request) return {ThumbnailLookup::Absent{}};
    return find({}, request);
}

ThumbnailLookup ThumbnailLookups::find(std::string_view stored, const std::optional<ThumbnailRequest>& request) const {
    // Nothing to look for: the answer needs no query.
    if (stored.empty() && !request) return {ThumbnailLookup::Absent{}};
    auto [it, added] = entries_.try_emplace(question_key(stored, request));
    Entry& entry = it->second;
    entry.read_in = generation_;
    if (!entry.queued && (added || entry.asked_in < generation_)) {
        entry.queued = true;
        entry.asked_in = generation_;
        queued_.push_back({std::string(stored), request});
    }
    return entry.lookup;
}

std::optional<ThumbnailQuestions> ThumbnailLookups::take_batch() {
    if (job_out_ || queued_.empty()) return std::nullopt;
    job_out_ = true;
    return ThumbnailQuestions{artifact_root_, std::exchange(queued_, {})};
}

void ThumbnailLookups::keep(std::vector<ThumbnailAnswer> answers) {
    job_out_ = false;
    for (ThumbnailAnswer& answer : answers) {
        // An answer dropped meanwhile (a new artifact root) is asked again when read.
        auto it = entries_.find(question_key(answer.question.stored, answer.question.request));
        if (it == entries_.end() || !it->second.queued) continue;
        Entry& entry = it->second;
        entry.queued = false;
        if (entry.framed && answer.lookup.is<ThumbnailLookup::Pending>()) continue;
        entry.framed = false;
        entry.lookup = std::move(answer.lookup);
    }
}

void ThumbnailLookups::mark_stale() {
    std::erase_if(entries_, [&](const auto& item) { return item.second.read_in < generation_ && !item.second.queued; });
    ++generation_;
}

void ThumbnailLookups::frame_cached(std::string_view cache_key, const std::filesystem::path& file) {
    std::string suffix(1, '\0');
    suffix += '+';
    suffix += cache_key;
    for (auto& [key, entry] : entries_) {
        // A stored thumbnail that exists goes before the cached frame.
        if (!entry.lookup.is<ThumbnailLookup::Pending>() && !entry.lookup.is<ThumbnailLookup::Resolving>()) continue;
        if (!std::string_view(key).ends_with(suffix)) continue;
        // A question still out may yet find the stored file, which then replaces the frame.
        entry.lookup = {ThumbnailLookup::File{file}};
        entry.framed = entry.queued;
    }
}

void ThumbnailLookups::set_artifact_root(const std::filesystem::path& root) {
    if (root == artifact_root_) return;
    artifact_root_ = root;
    entries_.clear();
    queued_.clear();
}

}  // namespace orvane::desktop
