/*
 * Takes the cuts draft through an export to one video file and then records that export on the
 * stored cut. `export_saved_cut` has `prepare_cut_export` turn the draft into a request, starts a
 * worker that owns the sending end of a channel, and leaves the receiving end in the draft.
 * `drain_export_results` has to be called repeatedly to pick up the answer; it passes the answer
 * to `apply_export_result`, which writes to the database in the background and updates the draft
 * when that write is done. `export_results` and `export_running` are set together at the start and
 * cleared together at the end. The folder chooser fills in the folder text that the next export
 * checks.
 */
#include "desktop/cuts/cut_export.hpp"

#include "desktop/home/background_jobs.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/input_state.hpp"
#include "desktop/scan/path_choosers.hpp"
#include "desktop/home/workers.hpp"
#include "util/text.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;
using platform::PathPromptReply;

namespace {

constexpr const char* kResolutionError = "Export resolution must be a positive number.";
constexpr const char* kFpsError = "Export FPS must be a positive number.";

// `std::from_chars` does not accept a leading "+", so it is removed here. Just one is taken off:
// "++5" becomes "+5", which both parsers then reject.
std::string_view without_plus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// The code point at `i` of valid UTF-8 and its length; a stray byte counts as one unknown.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // True when byte `i + k` lies inside the text and has the continuation form 10xxxxxx. The
    // bounds test comes first, so a sequence cut off at the end of the text is never read past it.
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (b < 0x80) return {b, 1};
    // For example, the bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space, with length
    // 2.
    if ((b & 0xE0) == 0xC0 && cont(1)) return {((b & 0x1F) << 6) | (s[i + 1] & 0x3F), 2};
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
        return {((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), 3};
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F), 4};
    // A length of 1 keeps the calling loops moving forward. U+FFFD is neither white space nor a
    // kept file name character, so a stray byte stops the trimming and is later dropped from the
    // stem.
    return {0xFFFD, 1};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends (the stem's first step).
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [c, n] = decode_utf8(s, begin);
        if (!is_unicode_space(c)) break;
        begin += n;
    }
    // UTF-8 is decoded forwards, so the end is found by a second forward pass that remembers the
    // position after the last character that is not a space. For " a b ", `begin` is 1 and `end`
    // moves to 2 and then 4, which gives "a b". Text of white space alone leaves `end` equal to
    // `begin`, so the result is empty.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        auto [c, n] = decode_utf8(s, i);
        i += n;
        if (!is_unicode_space(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

// What the write-back of an export needs of the draft, taken when the export's answer arrives.
struct DraftAtExport {
    std::optional<std::string> saved_cut_id;
    std::string name;
    std::vector<saved_cuts::SavedCutClip> clips;
};

// The cut as it is now, with the export recorded on it. The draft is the cut when it carries
// its id; else the stored cut; a cut is made from the export only when none is stored. Runs on
// the background executor: the database may be remote.
Result<std::string> record_export(const processor::persistence::DatabaseLocation& database, const DraftAtExport& draft,
                                  const CutExportResult& result) {
    // The export fields come from the finished export in all three cases below; the cases differ
    // in where the id, name and clips come from.
    saved_cuts::SavedCutInput input;
    input.last_export_name = result.record.file_name;
    input.last_export_height = result.record.height;
    input.last_export_fps = result.record.fps;
    input.export_artifact_uri = result.output_path;
    const std::string& id = result.record.cut_id;
    // A draft without an id never equals `id`, and a draft whose clips have been removed since the
    // export is passed over too, so that the stored cut keeps its clips.
    if (!id.empty() && draft.saved_cut_id == id && !draft.clips.empty()) {
        input.cut_id = id;
        // The name may have been cleared while the export ran; the name it had at the start of the
        // export is used then.
        input.name = std::string(trim(draft.name)).empty() ? result.record.name : std::string(trim(draft.name));
        for (const auto& clip : draft.clips) input.clips.push_back(saved_cut_clip_input(clip));
        return saved_cuts::upsert_saved_cut(database.url, database.auth_token, std::move(input));
    }
    if (!id.empty()) {
        auto stored = saved_cuts::load_saved_cut(database.url, database.auth_token, id);
        // A failed load must end here. Going on would make a second cut whenever the database
        // could not be read, since failure and "not stored" are different answers: the outer
        // result and the inner optional.
        if (!stored) return fail(stored.error());
        if (*stored) {
            input.cut_id = id;
            input.name = (*stored)->name;
            for (const auto& clip : (*stored)->clips) input.clips.push_back(saved_cut_clip_input(clip));
            return saved_cuts::upsert_saved_cut(database.url, database.auth_token, std::move(input));
        }
    }
    // `cut_id` stays unset, also when the export carried an id that is no longer stored. The clips
    // are the ones that were exported, not those now in the draft.
    input.name = result.record.name;
    for (const auto& clip : result.clips) input.clips.push_back(saved_cut_clip_input(clip));
    return saved_cuts::upsert_saved_cut(database.url, database.auth_token, std::move(input));
}

// A failed export just sets the two messages. A finished one copies what it needs out of the
// draft, so that the background function never touches `home`, and leaves the draft's own update
// to the completion function.
void apply_export_result(DesktopHome& home, CutExportResult result, ui::Context<DesktopHome>& cx) {
    CutDraft& draft = home.cuts.cut_draft;
    if (!result.outcome) {
        draft.cuts_error = result.outcome.error();
        draft.cuts_status = "Export failed.";
        return;
    }
    DraftAtExport at_export{draft.saved_cut_id, draft.name, draft.clips};
    auto& tasks = home.cuts.cut_database_tasks;
    // Handles of finished tasks are dropped here so that the list does not grow with each export;
    // tasks still pending keep theirs.
    std::erase_if(tasks, [](const ui::Task& task) { return !task.is_pending(); });
    // Copied before `result` is moved into the background function, because the completion
    // function needs both values as well.
    const std::string exported_id = result.record.cut_id;
    const std::string output_path = result.output_path;
    tasks.push_back(cx.background<Result<std::string>>(
        [database = home.database, at_export = std::move(at_export), result = std::move(result)] {
            return record_export(database, at_export, result);
        },
        [exported_id, output_path](DesktopHome& h, Result<std::string> written, ui::Context<DesktopHome>& hcx) {
            CutDraft& d = h.cuts.cut_draft;
            if (!written) {
                d.cuts_error = "Export succeeded but failed updating saved cut metadata: " + written.error();
                hcx.notify();
                return;
            }
            // A draft that had no stored cut when it was exported is the cut made now.
            if (d.saved_cut_id.value_or(std::string()) == exported_id) {
                // The ids are compared with "" standing for none. If an unsaved draft was exported
                // and is still without an id, both sides are "" and it takes the new id. If cut
                // "b" has been opened meanwhile, "b" differs from "" and that draft keeps its own
                // ids.
                d.saved_cut_id = *written;
                d.active_cut_id = *written;
                d.draft_is_new = false;
            }
            d.cuts_error.reset();
            d.cuts_status = "Exported cut to '" + output_path + "'.";
            // The stored cut has changed even if the draft has moved on to another one, so the
            // loaded details and the list are refreshed either way.
            clear_saved_cut_details(h, hcx);
            h.reload_saved_cuts(hcx);
            hcx.notify();
        }));
}

}  // namespace

// "+720" gives 720. "720p" fails because parsing stops at "p" before the end of the text,
// "4294967296" fails as out of range, and "0" fails the last test.
Result<std::uint32_t> parse_export_resolution(std::string_view text) {
    const std::string_view digits = without_plus(trim(text));
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return fail(kResolutionError);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0) return fail(kResolutionError);
    return value;
}

Result<double> parse_export_fps(std::string_view text) {
    const std::string_view number = without_plus(trim(text));
    // One "+" is already gone, so another sign at the front means input such as "++30" or "+-30".
    if (number.empty() || number.front() == '-' || number.front() == '+') return fail(kFpsError);
    double value = 0;
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    // `from_chars` also accepts "inf" and "nan", hence the finite test. "29.97" and "2.5e1" pass,
    // while "30fps" stops at "f" and is refused.
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) || value <= 0) {
        return fail(kFpsError);
    }
    return value;
}

std::vector<saved_cuts::SavedCutClip> collect_exportable_clips(const std::vector<saved_cuts::SavedCutClip>& clips) {
    std::vector<saved_cuts::SavedCutClip> out;
    for (const auto& clip : clips) {
        // This test has to come before the range test: a comparison with NaN is false, so a NaN
        // offset would pass `>=` unnoticed.
        if (!std::isfinite(clip.start_offset_seconds) || !std::isfinite(clip.end_offset_seconds)) continue;
        if (clip.start_offset_seconds >= clip.end_offset_seconds) continue;
        // With an error code the file check answers false instead of throwing, so a path that
        // cannot be examined leaves the clip out.
        std::error_code ec;
        if (clip.source_path.empty() || !std::filesystem::is_regular_file(clip.source_path, ec)) continue;
        out.push_back(clip);
    }
    return out;
}

// "  My cut: #2 " is trimmed, its inner spaces become "_", and ":" and "#" are dropped, which
// gives "My_cut_2". Each inner space gives its own "_"; runs are not merged.
std::string sanitize_cut_export_stem(std::string_view stem) {
    const std::string_view trimmed = trim_unicode(stem);
    std::string kept;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto [c, n] = decode_utf8(trimmed, i);
        i += n;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            kept.push_back(static_cast<char>(c));
        } else if (is_unicode_space(c)) {
            kept.push_back('_');
        }
    }
    // Underscores can be left at the ends after other characters were dropped, so they are trimmed
    // once more: "__a__" has its first and last kept character at 2 and gives "a". A stem such as
    // "###" keeps nothing and becomes "cut".
    const auto first = kept.find_first_not_of('_');
    if (first == std::string::npos) return "cut";
    return kept.substr(first, kept.find_last_not_of('_') - first + 1);
}

// "My cut" at 1700000000 gives "My_cut-1700000000.mp4", so exports of one stem in different
// seconds get different files. A negative time is written as 0.
std::filesystem::path build_cut_export_path(const std::filesystem::path& folder, std::string_view stem,
                                            std::int64_t unix_seconds) {
    return folder / (sanitize_cut_export_stem(stem) + "-" + std::to_string(std::max<std::int64_t>(unix_seconds, 0)) +
                     ".mp4");
}

std::int64_t cut_export_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

// The order of the checks decides which message the user sees. `export_folder` is updated as soon
// as the folder text is not blank, and keeps that value even if a later check fails.
Result<CutExportRequest> prepare_cut_export(CutDraft& draft, std::int64_t unix_seconds) {
    const std::string_view folder_text = trim(draft.export_folder_text);
    if (folder_text.empty()) return fail("Export folder is required.");
    draft.export_folder = std::string(folder_text);
    const std::filesystem::path folder(draft.export_folder);
    std::error_code ec;
    // The status is read once, without throwing, and both tests use it. A path that does not exist
    // fails the first test, and a plain file fails the second.
    const auto status = std::filesystem::status(folder, ec);
    if (!std::filesystem::exists(status)) return fail("Export directory does not exist.");
    if (!std::filesystem::is_directory(status)) return fail("Export location is not a directory.");
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to prepare export directory: " + ec.message());
    // This comes after the folder checks, so a bad folder is reported even while an export runs.
    // The empty text tells `export_saved_cut` to leave the current message alone.
    if (draft.export_running) return fail(std::string());
    const std::string name(trim(draft.name));
    if (name.empty()) return fail("Cut name is required before export.");
    const std::string_view file_name = trim(draft.export_file_name);
    const std::string stem(file_name.empty() ? std::string_view(name) : file_name);
    // A clip whose recording is gone fails the export rather than vanishing from it.
    for (std::size_t index = 0; index < draft.clips.size(); ++index) {
        const auto& clip = draft.clips[index];
        std::error_code missing;
        // Clips with an empty path are not reported here; `collect_exportable_clips` leaves them
        // out. Positions are counted from 1 in the message.
        if (!clip.source_path.empty() && !std::filesystem::exists(clip.source_path, missing)) {
            return fail("Clip " + std::to_string(index + 1) + " source file is missing: '" + clip.source_path + "'");
        }
    }
    // What is dropped silently at this point is a clip with an empty path, an empty or non-finite
    // range, or a path that is not a regular file.
    auto clips = collect_exportable_clips(draft.clips);
    if (clips.empty()) return fail("Export requires at least one available clip.");
    auto height = parse_export_resolution(draft.export_resolution);
    if (!height) return fail(height.error());
    auto fps = parse_export_fps(draft.export_fps);
    if (!fps) return fail(fps.error());
    CutExportRequest request;
    request.cut_id = draft.saved_cut_id;
    request.name = name;
    request.clips = std::move(clips);
    request.output_path = build_cut_export_path(folder, stem, unix_seconds).string();
    // The stem is kept as entered for the record, while the output path gets its sanitised form.
    request.file_name = stem;
    request.height = *height;
    request.fps = *fps;
    return request;
}

void export_saved_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    CutDraft& draft = home.cuts.cut_draft;
    auto request = prepare_cut_export(draft, cut_export_unix_seconds());
    if (!request) {
        if (!request.error().empty()) draft.cuts_error = request.error();
        cx.notify();
        return;
    }
    // The worker owns the sender, so its end without an answer shows up as a disconnected
    // receiver, which `drain_export_results` relies on. In the record, an empty `cut_id` means
    // that the draft had no stored cut.
    auto [sender, receiver] = make_channel<CutExportResult>();
    CutExportInput input{std::move(sender), std::move(request->clips), std::move(request->output_path),
                         CutExportRecord{request->cut_id.value_or(std::string()), std::move(request->name),
                                         std::move(request->file_name), request->height, request->fps}};
    auto started = spawn_worker([input = std::move(input)]() mutable { cut_export_thread(std::move(input)); });
    if (!started) {
        draft.cuts_error = "Failed to start the export: " + started.error();
        cx.notify();
        return;
    }
    // The running state is set only after the worker has started, so a failed start leaves the
    // draft ready for another try. An answer that arrives before this line waits in the channel.
    draft.export_results.emplace(std::move(receiver));
    draft.export_running = true;
    draft.cuts_error.reset();
    draft.cuts_status = "Export running...";
    cx.notify();
}

void drain_export_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    CutDraft& draft = home.cuts.cut_draft;
    if (!draft.export_results) return;
    std::vector<CutExportResult> ready;
    while (auto result = draft.export_results->try_recv()) ready.push_back(std::move(*result));
    if (ready.empty()) {
        // No answer while the sender is still alive means that the export is running, so nothing
        // changes.
        if (!draft.export_results->disconnected()) return;
        // The worker ended without an answer.
        draft.export_results.reset();
        draft.export_running = false;
        draft.cuts_error = "Export failed.";
        draft.cuts_status = "Export failed.";
        cx.notify();
        return;
    }
    // The answers have already been moved out, so the channel can go. The state is cleared for a
    // failed export as well, otherwise `prepare_cut_export` would refuse every later one.
    draft.export_results.reset();
    draft.export_running = false;
    for (auto& result : ready) apply_export_result(home, std::move(result), cx);
    cx.notify();
}

platform::PathPromptOptions export_folder_prompt_options() {
    platform::PathPromptOptions options;
    options.files = false;
    options.directories = true;
    options.multiple = false;
    options.prompt = "Choose";
    return options;
}

void start_choose_export_folder(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // A second press while a chooser is pending does nothing, so the pending task is not replaced.
    if (home.cuts.export_folder_task && home.cuts.export_folder_task->is_pending()) return;
    home.cuts.export_folder_task = choose_export_folder_task(home, export_folder_prompt_options(), cx);
}

// A failed prompt sets the error. A reply with no path in it leaves the folder and the messages as
// they were.
void choose_export_folder(DesktopHome& home, PathPromptReply reply, ui::Context<DesktopHome>& cx) {
    if (const auto* failed = std::get_if<platform::PathPromptFailed>(&reply)) {
        home.cuts.cut_draft.cuts_error = "Failed to choose export folder: " + failed->error;
    } else if (const auto* paths = std::get_if<std::vector<std::filesystem::path>>(&reply); paths && !paths->empty()) {
        // Bytes that are not valid UTF-8 are replaced first, so the directory check below tests
        // the same text that the draft and the input will hold, not the path as it came from the
        // chooser.
        const std::string text = utf8_lossy(paths->front().string());
        const std::string trimmed(trim(text));
        if (!trimmed.empty()) {
            std::error_code ec;
            if (std::filesystem::is_directory(trimmed, ec)) {
                // The entered text, the trimmed folder and the visible input change together;
                // `prepare_cut_export` reads the text again and derives the folder from it.
                home.cuts.cut_draft.export_folder_text = text;
                home.cuts.cut_draft.export_folder = trimmed;
                set_input_state_value(home.inputs.export_folder, text, cx.app());
                home.cuts.cut_draft.cuts_error.reset();
            } else {
                home.cuts.cut_draft.cuts_error = "Selected export location is not a directory: " + text;
            }
        }
    }
    cx.notify();
}

}  // namespace orvane::desktop
