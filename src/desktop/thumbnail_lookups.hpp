// Which image each thumbnail slot of the Video Library page shows, worked out off the UI
// thread. A slot's first frame finds no answer: it shows nothing yet and its question is
// queued; one background job at a time answers the queued questions with the status queries of
// resolve_video_thumbnail_path, and the answers are kept, so a frame only reads them. New rows
// make the kept answers stale (they are shown until answered again); a frame the generator
// writes to the cache answers the slots that wait for it at once.
//
// Everything but `answer_thumbnail_questions` runs on the UI thread.
#pragma once

#include "desktop/media_paths.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::desktop {

//! One slot's question: a video's stored thumbnail text and frame request, or (with no stored
//! text) a frame of the cache alone.
struct ThumbnailQuestion {
    std::string stored;                       //!< trimmed; empty for none
    std::optional<ThumbnailRequest> request;  //!< only its cache key matters
};

struct ThumbnailAnswer {
    ThumbnailQuestion question;
    ThumbnailLookup lookup;
};

//! What a job answers: the questions of one batch, under the artifact root of the time.
struct ThumbnailQuestions {
    std::filesystem::path artifact_root;
    std::vector<ThumbnailQuestion> questions;
};

//! The status queries of each question, on the calling thread (a background job's).
[[nodiscard]] std::vector<ThumbnailAnswer> answer_thumbnail_questions(const ThumbnailQuestions& batch);

class ThumbnailLookups {
public:
    //! What resolve_video_thumbnail_path answered for this stored text and request; Resolving
    //! (and the question queued) while there is no answer yet. Reading a slot's answer asks
    //! its question, so a reader holding the lookups const asks too.
    [[nodiscard]] ThumbnailLookup video(std::optional<std::string_view> stored,
                                        const std::optional<ThumbnailRequest>& request) const;
    //! The same for a frame of the cache alone: File, Pending, or Absent without a request.
    [[nodiscard]] ThumbnailLookup cached(const std::optional<ThumbnailRequest>& request) const;

    //! The questions queued since the last batch, for a job; none while a job is out or when
    //! nothing is queued.
    [[nodiscard]] std::optional<ThumbnailQuestions> take_batch();
    //! The job's answers; the next batch may go out.
    void keep(std::vector<ThumbnailAnswer> answers);
    //! New rows: every answer is asked again the next time a frame reads it (and shown until
    //! then); answers no frame read since the previous call are dropped.
    void mark_stale();
    //! The generator wrote the frame of `cache_key` to `file`: the slots waiting for it show it.
    void frame_cached(std::string_view cache_key, const std::filesystem::path& file);
    //! Where stored thumbnails of an earlier artifact root are looked for; a change drops
    //! every answer.
    void set_artifact_root(const std::filesystem::path& root);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool job_out() const { return job_out_; }

private:
    //! Generations: each set of rows is one; an answer asked in an earlier one is stale.
    struct Entry {
        ThumbnailLookup lookup{ThumbnailLookup::Resolving{}};
        bool queued = false;
        //! Shown because its frame was written while the question was out: a job's answer that
        //! the frame is not there yet came too early and is not kept.
        bool framed = false;
        std::uint64_t asked_in = 0;
        std::uint64_t read_in = 0;
    };
    [[nodiscard]] ThumbnailLookup find(std::string_view stored, const std::optional<ThumbnailRequest>& request) const;

    std::filesystem::path artifact_root_;
    mutable std::unordered_map<std::string, Entry> entries_;
    mutable std::vector<ThumbnailQuestion> queued_;
    std::uint64_t generation_ = 0;
    bool job_out_ = false;
};

}  // namespace orvane::desktop
