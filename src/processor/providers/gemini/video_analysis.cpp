// Video analysis: the file inline as base64 up to the inline limit, otherwise
// streamed through the resumable upload, polled until active, generated on and
// deleted again.
#include "processor/providers/gemini.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "processor/providers/gemini/internal.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;

constexpr const char* kVideoMimeType = "video/mp4";
constexpr const char* kFallbackDisplayName = "input.mp4";
// The poll count and the pause together make the advertised limit: 60 polls with 5000 ms after
// each is 300 seconds. kPollTimeoutSecs only feeds the error text, so a change to either of the
// other two needs a matching change there.
constexpr int kMaxStatusPolls = 60;
constexpr std::chrono::milliseconds kPollInterval{5000};
constexpr int kPollTimeoutSecs = 300;
constexpr std::uint64_t kStoppedDeleteTimeout = 10;
// A multiple of 3, so that the base64 of consecutive pieces joins without padding in between.
constexpr size_t kBase64ReadPiece = 3 * 1024 * 1024;

// Owns one read-only descriptor and closes it on destruction. Copying is deleted, which also rules
// out moving, so no two objects can close the same descriptor. open is meant to run once per
// object, because a second call would overwrite fd_ without closing the first descriptor.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The checks run on the open descriptor rather than on the path, so they describe the very
    // file that is read later. When one of them fails, the descriptor stays in fd_ and the
    // destructor closes it.
    Status open(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return fail(std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail(std::strerror(errno));
        // A directory can be opened read-only, so it has to be turned away here; it gets the
        // system's own wording for that case.
        if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) return fail("not a regular file");
        // The size is measured once. It decides between inline and upload, and it is the length
        // announced to the upload service, even if the file changes afterwards.
        size_ = static_cast<std::uint64_t>(st.st_size);
        return {};
    }

    [[nodiscard]] std::uint64_t size() const { return size_; }

    //! Up to `size` bytes from `offset`; 0 at the end of the file.
    Result<size_t> read_at(char* buffer, size_t size, std::uint64_t offset) const {
        // pread takes its position as an argument and leaves the descriptor's own offset alone, so
        // the method can be const and each caller keeps its own offset. A call interrupted by a
        // signal is repeated; a short read is returned as it is, and the caller has to ask for the
        // rest.
        while (true) {
            ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return fail(std::strerror(errno));
        }
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Accepts a name with or without its "files/" prefix: "files/abc" and "abc" both give
// "/v1beta/files/abc". The prefix is cut off before encoding so that its slash is not escaped
// along with the rest.
std::string file_resource_path(std::string_view name) {
    if (name.starts_with("files/")) return "/v1beta/files/" + url_encode(name.substr(6));
    return "/v1beta/files/" + url_encode(name);
}

// The name ends up in a JSON string, so bytes that are not valid UTF-8 are replaced by the
// fallback as a whole, as are paths that end without a real file name.
std::string display_name_for(const std::filesystem::path& input_path) {
    auto name = input_path.filename();
    const std::string& text = name.native();
    if (text.empty() || name == "." || name == ".." || !is_valid_utf8(text)) return kFallbackDisplayName;
    return text;
}

//! The opening text part of every generation body, up to the media part.
std::string body_prefix(std::string_view prompt) {
    // The text leaves the parts array, the contents array and the outer object open. Exactly one
    // media object has to follow, and then body_suffix, which closes them. Only the prompt needs
    // JSON escaping, which dump_json provides.
    return R"({"contents":[{"parts":[{"text":)" + detail::dump_json(ordered_json(std::string(prompt))) + "},";
}

// Closes what body_prefix opened, in the order parts, content object, contents array. The
// generation config is a sibling of contents, so it is inserted before the last brace.
std::string body_suffix(bool structured) {
    std::string suffix = "]}]";
    if (structured) suffix += R"(,"generationConfig":)" + detail::dump_json(build_video_response_schema());
    suffix += "}";
    return suffix;
}

//! The inline generation body, with the base64 text written straight into it
//! piece by piece rather than through a copy of the whole file.
Result<std::string> build_inline_body(const InputFile& file, std::string_view prompt, bool structured) {
    const std::string prefix = body_prefix(prompt) + R"({"inline_data":{"mime_type":")" + kVideoMimeType +
                               R"(","data":")";
    const std::string suffix = std::string("\"}}") + body_suffix(structured);
    std::string body;
    // Base64 turns every started group of 3 bytes into 4 characters, so a file of 4 bytes needs (4
    // + 2) / 3 * 4 = 8. Reserving the full length up front avoids regrowing and copying a large
    // body while it is filled.
    body.reserve(prefix.size() + (file.size() + 2) / 3 * 4 + suffix.size());
    body += prefix;
    std::string piece(kBase64ReadPiece, '\0');
    std::uint64_t offset = 0;
    while (true) {
        size_t filled = 0;
        // A read may return less than asked for, so the piece is topped up until it is full or the
        // file ends. Encoding a partly filled piece in the middle of the file could leave a length
        // that is not a multiple of 3 and put padding inside the data.
        while (filled < piece.size()) {
            auto got = file.read_at(piece.data() + filled, piece.size() - filled, offset + filled);
            if (!got) return fail(got.error());
            if (*got == 0) break;
            filled += *got;
        }
        // Reached when the file is empty or its length is an exact multiple of the piece size,
        // where the previous round was full and could not tell that the end had come.
        if (filled == 0) break;
        base64_encode_append(std::string_view(piece.data(), filled), body);
        offset += filled;
        // A piece that is not full means the end was reached, which saves one more read.
        if (filled < piece.size()) break;
    }
    body += suffix;
    return body;
}

// Same layout as the inline body, but the media part names the uploaded file by its URI instead of
// carrying the data.
std::string file_generation_body(std::string_view file_uri, std::string_view prompt, bool structured) {
    ordered_json media = ordered_json::object();
    media["file_data"]["mime_type"] = kVideoMimeType;
    media["file_data"]["file_uri"] = std::string(file_uri);
    return body_prefix(prompt) + detail::dump_json(media) + body_suffix(structured);
}

// Accepts tab and printable ASCII, 0x20 to 0x7e. The cast to unsigned char matters where char is
// signed, since bytes from 0x80 up would otherwise be negative.
bool is_visible_header_text(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
    }
    return true;
}

// The two values have different uses: name addresses the file for status polls and deletion, uri
// is what the generation request refers to.
struct UploadedFile {
    std::string name;
    std::string uri;
};

// Works in two requests. The first announces size, type and display name and gets back an upload
// URL in a header; the second sends all the bytes to that URL and finalizes in one go. The reply
// to the second holds the name and URI that the later steps need.
Result<UploadedFile> upload_file(const detail::CallStart& call, const InputFile& file,
                                 const std::filesystem::path& input_path, const StopCheck& stop_check) {
    const auto& client = call.client;
    if (stop_requested(stop_check)) return fail(kProviderStopMessage);

    ordered_json start_body = ordered_json::object();
    start_body["file"]["display_name"] = display_name_for(input_path);
    HttpRequest start = client.request("POST", detail::api_url(client, "/upload/v1beta/files", call.api_key));
    start.headers = {
        {"x-goog-upload-protocol", "resumable"},
        {"x-goog-upload-command", "start"},
        {"x-goog-upload-header-content-length", std::to_string(file.size())},
        {"x-goog-upload-header-content-type", kVideoMimeType},
        {"Content-Type", "application/json"},
    };
    start.body = detail::dump_json(start_body);
    auto started = detail::send_stoppable(client, std::move(start), stop_check);
    // A stop arrives as an ordinary error with a fixed text. It is tested before the general case
    // so that it is passed on unchanged, without the prefix that would make it unrecognizable to
    // callers comparing the text.
    if (!started && started.error() == kProviderStopMessage) return fail(kProviderStopMessage);
    if (!started) return fail("Gemini files start upload failed: " + started.error());
    if (!detail::is_success(started->status)) {
        return fail("Gemini files start upload failed (" + http_status_text(started->status) +
                    "): " + detail::body_text(*started));
    }
    // A stop that came in while the start request was finishing is caught here, before any of the
    // video is sent.
    if (stop_check && stop_check()) return fail(kProviderStopMessage);
    auto upload_url = started->header("x-goog-upload-url");
    if (!upload_url || upload_url->empty() || !is_visible_header_text(*upload_url))
        return fail("Upload start succeeded but x-goog-upload-url header missing.");

    HttpRequest data = client.request("POST", *upload_url);
    data.headers = {
        {"x-goog-upload-offset", "0"},
        {"x-goog-upload-command", "upload, finalize"},
        {"Content-Type", kVideoMimeType},
    };
    // Streamed from disk: the upload never holds the file in memory.
    std::uint64_t offset = 0;
    // The length is the same measured size that the start request announced.
    data.body_size = file.size();
    // The reader captures file and offset by reference; both outlive the send, which happens
    // inside this function. It returns 0 once the announced size has been delivered and nullopt to
    // abort.
    data.body_reader = [&file, &offset, total = file.size()](char* buffer, size_t size) -> std::optional<size_t> {
        if (offset >= total) return size_t{0};
        // Capped at what is left of the announced size, so a file that has grown since it was
        // opened does not send extra bytes.
        size = static_cast<size_t>(std::min<std::uint64_t>(size, total - offset));
        auto got = file.read_at(buffer, size, offset);
        // A file that shrank since it was measured aborts rather than sending a short body.
        if (!got || *got == 0) return std::nullopt;
        offset += *got;
        return *got;
    };
    auto uploaded = detail::send_stoppable(client, std::move(data), stop_check);
    if (!uploaded && uploaded.error() == kProviderStopMessage) return fail(kProviderStopMessage);
    if (!uploaded) return fail("Gemini file upload failed: " + uploaded.error());
    std::string body = detail::body_text(*uploaded);
    if (!detail::is_success(uploaded->status))
        return fail("Gemini file upload failed (" + http_status_text(uploaded->status) + "): " + body);
    ordered_json reply;
    try {
        reply = ordered_json::parse(body);
    } catch (const ordered_json::exception&) {
        return fail("Invalid JSON from file upload: " + describe_non_json_reply(body));
    }
    if (!reply.is_object() || !reply.contains("file")) return fail("Upload response missing file object: " + body);
    const auto& resource = reply["file"];
    // For anything but an object the lookup is skipped, and the is_object test on the next line
    // then rejects the reply before name is looked at.
    auto name = resource.is_object() ? resource.find("name") : resource.end();
    if (!resource.is_object() || name == resource.end() || !name->is_string())
        return fail("Upload response missing file.name: " + body);
    auto uri = resource.find("uri");
    if (uri == resource.end() || !uri->is_string()) return fail("Upload response missing file.uri: " + body);
    return UploadedFile{name->get<std::string>(), uri->get<std::string>()};
}

}  // namespace

// Small files travel inside the generation request. Larger ones are uploaded, waited for and
// generated on, and then deleted whatever the outcome, so the result is held back until the
// deletion has been tried.
Result<std::string> analyze_video(const GeminiVideoRequest& request) {
    auto call = detail::begin_call(request.stop_check, request.timeout_secs);
    if (!call) return fail(call.error());
    // Error texts can quote request details or server replies, so the API key is removed from them
    // before they leave this function.
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), call->api_key)); };

    InputFile file;
    if (auto opened = file.open(request.input_path); !opened)
        return failure("Failed reading input file '" + request.input_path.string() + "': " + opened.error());

    // A file exactly at the limit still goes inline.
    if (file.size() <= kInlineVideoLimitBytes) {
        auto body = build_inline_body(file, request.prompt, request.structured);
        if (!body)
            return failure("Failed reading input file '" + request.input_path.string() + "': " + body.error());
        return generate_content_with_retry(call->client, call->api_key, request.model, std::move(*body),
                                           request.on_rate_limit, request.stop_check);
    }

    auto uploaded = upload_file(*call, file, request.input_path, request.stop_check);
    if (!uploaded) return failure(uploaded.error());
    auto result = wait_for_file_active(call->client, call->api_key, uploaded->name, uploaded->uri, request.model,
                                       request.prompt, request.structured, request.on_rate_limit,
                                       request.stop_check);
    // After a stop the clean-up still runs, but never keeps the stop waiting long.
    const bool stopped = stop_requested(request.stop_check);
    auto deleted = delete_uploaded_file(stopped ? call->client.with_timeout(kStoppedDeleteTimeout) : call->client,
                                        call->api_key, uploaded->name);
    // The result is returned as it is here, whether it is an answer or an error.
    if (deleted) return result;
    // With both steps failed, the generation error comes first and the deletion error is appended,
    // so neither is lost.
    if (!result) {
        return failure(result.error() + " (also failed deleting uploaded Gemini file '" + uploaded->name +
                       "': " + deleted.error() + ")");
    }
    // The analysis itself succeeded, so a failed deletion does not discard the answer; it is only
    // reported on stderr.
    std::string line = redact_secret(
        "Gemini uploaded file cleanup failed for '" + uploaded->name + "': " + deleted.error() + "\n", call->api_key);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return result;
}

// Polls the file's state and, once it is ACTIVE, runs the generation itself, so the returned text
// is the model's answer and not a state. FAILED, a failed request, a non-success status or a reply
// that is not JSON ends the wait at once, without another poll.
Result<std::string> wait_for_file_active(const GeminiHttpClient& client, std::string_view api_key,
                                         std::string_view file_name, std::string_view file_uri,
                                         std::string_view model, std::string_view prompt, bool structured,
                                         const RateLimitRetryCallback& on_rate_limit,
                                         const StopCheck& stop_check) {
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), api_key)); };
    const std::string url = detail::api_url(client, file_resource_path(file_name), api_key);
    const std::string timed_out = "Timed out waiting for Gemini file to become ACTIVE after " +
                                  std::to_string(kPollTimeoutSecs) + " seconds.";
    // The polls together may spend no more time on the wire than one request may.
    RequestBudget budget(client.timeout());
    for (int poll = 1; poll <= kMaxStatusPolls; ++poll) {
        if (stop_requested(stop_check)) return fail(kProviderStopMessage);
        // Gives the same message as running out of polls, since for the caller both mean the file
        // did not become active in time.
        if (budget.spent()) return fail(timed_out);
        auto response = detail::send_stoppable(client, client.request("GET", url), stop_check, &budget);
        if (!response && response.error() == kProviderStopMessage) return fail(kProviderStopMessage);
        if (!response) return failure("Gemini files status request failed: " + response.error());
        std::string body = detail::body_text(*response);
        if (!detail::is_success(response->status))
            return failure("Gemini file status failed (" + http_status_text(response->status) + "): " + body);
        ordered_json status;
        try {
            status = ordered_json::parse(body);
        } catch (const ordered_json::exception&) {
            return failure("Invalid JSON from file status: " + describe_non_json_reply(body) + ". Body: " + body);
        }
        // A reply without a textual state, or with a state other than the two handled here, counts
        // as not ready yet and leads to another poll.
        if (status.is_object()) {
            auto state = status.find("state");
            if (state != status.end() && state->is_string()) {
                const auto& text = state->get_ref<const std::string&>();
                if (text == "ACTIVE") {
                    return generate_content_with_retry(client, api_key, model,
                                                       file_generation_body(file_uri, prompt, structured),
                                                       on_rate_limit, stop_check);
                }
                if (text == "FAILED") return failure("Gemini file processing failed: " + body);
            }
        }
        // The pause also ends on a stop request, and its error is passed on unchanged.
        if (auto waited = detail::sleep_with_stop(client.clock(), kPollInterval, stop_check, false); !waited)
            return fail(waited.error());
    }
    return fail(timed_out);
}

// Takes no stop check: the file should be removed even after a stop, and the caller bounds the
// time through the client it passes in.
Status delete_uploaded_file(const GeminiHttpClient& client, std::string_view api_key, std::string_view file_name) {
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), api_key)); };
    auto response =
        client.send(client.request("DELETE", detail::api_url(client, file_resource_path(file_name), api_key)));
    if (!response) return failure("Gemini files delete request failed: " + response.error());
    if (detail::is_success(response->status)) return {};
    return failure("Gemini file delete failed (" + http_status_text(response->status) +
                   "): " + detail::body_text(*response));
}

}  // namespace orvane::processor::providers::gemini
