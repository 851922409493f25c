/*
 * Uploads a video in numbered chunks and waits for the service to accept it.
 * upload_multipart_asset opens a session, then for each chunk makes sure it has a URL, reads the
 * bytes into one shared buffer, sends them with put_chunk and keeps the returned ETag. Only when
 * all chunks are sent does it report the ETags together and poll the session through
 * wait_for_completion. Processing of the finished asset is a separate wait, wait_for_asset_ready,
 * which needs the asset id. The stop check is consulted before requests and during waits, and the
 * first unrecoverable error ends the whole upload.
 */
#include "processor/providers/twelvelabs/multipart_upload.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/wire.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The last batch shrinks to what is left: 120 chunks with no URLs in the session reply are
// requested as 50 from 1, 50 from 51 and 20 from 101, if each reply is full.
constexpr std::uint64_t kUrlBatchSize = 50;
// Counts the first try too, so at most four waits fall between attempts.
constexpr unsigned kMaxPutAttempts = 5;
constexpr std::chrono::seconds kPollInterval{5};
constexpr std::chrono::seconds kAssetPollInterval{2};
//! What the service's reference says a "failed" asset means.
constexpr std::string_view kAssetFailedMeaning = "the platform failed to process the upload";

std::string system_error_text(int code) { return std::system_category().message(code); }

// Owns one descriptor and closes it on every return path. Copying is disabled because two copies
// would close the same number twice. A negative descriptor is accepted, so the result of open can
// be wrapped first and tested afterwards.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

// Letters, digits and the listed punctuation may appear in a header name. strchr also matches the
// string's terminator, so a zero character would pass here and the caller has to exclude it.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::optional<std::string> header_name_error(std::string_view name) {
    if (name.empty()) return std::string("empty HTTP header name");
    for (unsigned char c : name) {
        if (c == 0 || !is_token_char(c)) return std::string("invalid HTTP header name");
    }
    return std::nullopt;
}

// The PUT headers: Content-Length, then the session's upload headers, each
// replacing a header of the same name.
Result<std::vector<HttpHeader>> build_put_headers(const MultipartUploadSession& session, std::uint64_t length) {
    // Content-Length goes in first, so a session header of that name replaces it like any other.
    std::vector<HttpHeader> headers{{"Content-Length", std::to_string(length)}};
    for (const auto& [name, value] : session.upload_headers) {
        if (auto problem = header_name_error(name)) {
            return fail("Invalid TwelveLabs upload header '" + name + "': " + *problem);
        }
        if (auto problem = header_value_error(value)) {
            return fail("Invalid TwelveLabs upload header value for '" + name + "': " + *problem);
        }
        const std::string& replaced = name;  // clang 14 cannot capture a structured binding
        // Names are compared without regard to case, so a later content-type removes an earlier
        // Content-Type and is then appended at the end.
        std::erase_if(headers, [&](const HttpHeader& h) { return equals_ignore_ascii_case(h.name, replaced); });
        headers.push_back({name, value});
    }
    return headers;
}

// Returns the ETag without its surrounding quotes, or nothing if it can't serve as proof of the
// chunk: header absent, characters outside printable ASCII and tab, or blank content. For example,
// "abc" in quotes gives abc, and a bare pair of quotes gives nothing.
std::optional<std::string> usable_etag(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    for (unsigned char c : *header) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    std::string_view value = *header;
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    // trim is used just for the test; blanks inside the quotes stay in the returned value.
    if (trim(value).empty()) return std::nullopt;
    return std::string(value);
}

// Asks for URLs of count chunks from start on and merges them into urls, where a new URL replaces
// an older one for the same index. Success doesn't mean that each requested index arrived, so the
// caller must look for the one it needs.
Status fetch_upload_urls(const Client& client, std::string_view api_key, const std::string& session_url,
                         std::uint64_t start, std::uint64_t count, std::map<std::uint64_t, std::string>& urls,
                         const StopCheck& stop_check) {
    if (stop_check && stop_check()) return fail(std::string(kStopRequestedText));
    ordered_json body = {{"start", start}, {"count", count}};
    auto reply = send_provider_request(client, true, session_url + "/presigned-urls", api_key, &body,
                                       "request multipart presigned URLs", nullptr, stop_check);
    if (!reply) return fail(reply.error());
    if (!reply->is_object() || !reply->contains("upload_urls")) {
        return fail("TwelveLabs presigned URL response did not include upload_urls.");
    }
    auto list = read_upload_url_list(reply->at("upload_urls"));
    if (!list) return fail("TwelveLabs presigned URL response was invalid: " + list.error());
    for (auto& entry : *list) urls[entry.chunk_index] = std::move(entry.url);
    return {};
}

// Reads chunk `index` into `buffer`, never more than the bytes left before `size`.
Status read_chunk(int fd, std::uint64_t index, std::uint64_t chunk_size, std::uint64_t size, std::string& buffer) {
    // Chunk numbers start at 1, so index must not be 0, which would wrap round here. Dividing the
    // maximum by before tests the product for overflow without computing it.
    const std::uint64_t before = index - 1;
    if (before != 0 && chunk_size > std::numeric_limits<std::uint64_t>::max() / before) {
        return fail("Chunk offset overflow for chunk " + std::to_string(index) + ".");
    }
    const std::uint64_t offset = before * chunk_size;
    // The size test comes first and skips lseek for an offset that off_t can't hold. errno then
    // says nothing about this failure, which is why EINVAL is used for the message.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int code = offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ? EINVAL : errno;
        return fail("Failed seeking to chunk " + std::to_string(index) + ": " + system_error_text(code));
    }
    // With size 25 and chunk_size 10, chunk 3 starts at 20 and wants 5 bytes. Chunk 4 would start
    // at 30 and want 0, which ends in the empty-chunk error below.
    const std::uint64_t wanted = size > offset ? std::min(chunk_size, size - offset) : 0;
    buffer.resize(static_cast<size_t>(wanted));
    size_t got = 0;
    // read may return fewer bytes than asked for, so the loop continues until the buffer is full.
    // A signal that interrupts it just repeats the call, and 0 means the file ended early.
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Failed reading chunk " + std::to_string(index) + ": " + system_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Cut to what was really read, since the caller takes the chunk's length from the buffer.
    buffer.resize(got);
    if (got == 0) return fail("Chunk " + std::to_string(index) + " was empty.");
    return {};
}

// PUTs one chunk with up to five attempts and returns its ETag.
Result<std::string> put_chunk(const Client& client, const std::string& url, std::vector<HttpHeader> headers,
                              const std::string& bytes, std::uint64_t index,
                              const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    const std::string prefix = "TwelveLabs chunk " + std::to_string(index) + " upload failed: ";
    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = client.request_timeout;
    request.body_size = bytes.size();
    size_t sent = 0;
    // Hands out the body piece by piece from sent onwards and returns 0 once everything is out. It
    // captures sent and bytes by reference, so both must outlive the sends made with this request.
    request.body_reader = [&](char* out, size_t room) -> std::optional<size_t> {
        const size_t n = std::min(room, bytes.size() - sent);
        std::memcpy(out, bytes.data() + sent, n);
        sent += n;
        return n;
    };

    request.stop_requested = stop_check;
    // Created outside the loop, so all attempts draw on the same budget instead of each getting a
    // fresh one.
    RequestBudget budget(client.request_timeout);
    for (unsigned attempt = 1;; ++attempt) {
        if (stop_requested(stop_check)) return fail(std::string(kStopRequestedText));
        // A retry has to send the chunk from its first byte; without the reset the reader would go
        // on where the failed attempt stopped.
        sent = 0;
        std::string error;
        auto response = budget.send(request);
        // A send that fails while a stop is requested is reported as the stop, not as an upload
        // error, and isn't retried.
        if (!response && stop_requested(stop_check)) return fail(std::string(kStopRequestedText));
        if (!response) {
            error = prefix + response.error();
        } else if (response->status >= 200 && response->status <= 299) {
            auto etag = usable_etag(response->header("ETag"));
            // The bytes were accepted, but without an ETag the chunk can't be reported, so this
            // fails at once instead of retrying.
            if (!etag) return fail("TwelveLabs chunk " + std::to_string(index) + " upload response omitted ETag.");
            return std::move(*etag);
        } else {
            error = prefix + format_api_error(response->status, response->body);
            // Status 429 and 500 to 599 are worth another attempt, as are sends that got no
            // response. Anything else, such as 403, would likely repeat and fails immediately.
            if (response->status != 429 && (response->status < 500 || response->status > 599)) return fail(error);
        }
        if (attempt >= kMaxPutAttempts || budget.spent()) return fail(error);
        // The wait doubles: 2, 4, 8 and 16 seconds after attempts 1 to 4, so 30 seconds in all at
        // most.
        const std::uint64_t wait = std::uint64_t{1} << attempt;
        // Called before every retry wait, including those after server errors and failed sends,
        // not just after status 429.
        if (on_rate_limit) on_rate_limit(wait);
        if (!wait_unless_stopped(*client.clock, std::chrono::seconds(wait), stop_check)) {
            return fail(std::string(kStopRequestedText));
        }
    }
}

// Polls the session until the service has all chunks. The stop and the deadline are checked before
// each request, so a deadline already past fails without polling. A request under way is not cut
// short by the deadline here.
Status wait_for_completion(const Client& client, std::string_view api_key, const std::string& session_url,
                           const MultipartUploadSession& session, std::chrono::steady_clock::time_point deadline,
                           const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    const std::string quoted_id = "'" + session.upload_id + "'";
    for (;;) {
        if (stop_check && stop_check()) return fail(std::string(kStopRequestedText));
        if (client.clock->now() >= deadline) {
            return fail("Timed out waiting for TwelveLabs multipart upload " + quoted_id + " to complete.");
        }
        auto reply = send_provider_request(client, false, session_url, api_key, nullptr,
                                           "poll multipart upload completion", on_rate_limit, stop_check);
        if (!reply) return fail(reply.error());
        auto status = read_upload_status(*reply);
        if (!status) return fail("TwelveLabs upload status response was invalid: " + status.error());
        if (status->status == "completed") return {};
        if (status->status == "active") {
            // An active session whose completed count has reached the total is taken as finished
            // without waiting for the status to change. This test comes before the one for failed
            // chunks, so a full count wins over a failure count.
            if (status->chunks_completed >= session.total_chunks) return {};
            if (status->chunks_failed > 0) {
                return fail("TwelveLabs multipart upload " + quoted_id + " has " +
                            std::to_string(status->chunks_failed) + " failed chunks.");
            }
            if (!wait_unless_stopped(*client.clock, kPollInterval, stop_check)) {
                return fail(std::string(kStopRequestedText));
            }
            continue;
        }
        if (status->status == "failed" || status->status == "expired") {
            return fail("TwelveLabs multipart upload " + quoted_id + " ended with status '" + status->status + "'.");
        }
        return fail("TwelveLabs multipart upload " + quoted_id + " returned unknown status '" + status->status + "'.");
    }
}

}  // namespace

// Works like the session poll but on the asset itself, and knows two waiting states. A status
// outside the handled ones is an error, so a new service state would stop the wait instead of
// being polled until the deadline.
Status wait_for_asset_ready(const Client& client, std::string_view api_key, const std::string& asset_id,
                            std::chrono::steady_clock::time_point deadline,
                            const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    const std::string quoted_id = "'" + asset_id + "'";
    const std::string asset_url = client.api_base_url + std::string(kAssetsPath) + "/" + asset_id;
    for (;;) {
        if (stop_check && stop_check()) return fail(std::string(kStopRequestedText));
        if (client.clock->now() >= deadline) {
            return fail("Timed out waiting for TwelveLabs asset " + quoted_id + " to be ready.");
        }
        auto reply = send_provider_request(client, false, asset_url, api_key, nullptr, "poll asset status",
                                           on_rate_limit, stop_check);
        if (!reply) return fail(reply.error());
        auto asset = read_asset_status(*reply);
        if (!asset) return fail("TwelveLabs asset status response was invalid: " + asset.error());
        if (asset->status == "ready") return {};
        if (asset->status == "processing" || asset->status == "waiting") {
            if (!wait_unless_stopped(*client.clock, kAssetPollInterval, stop_check)) {
                return fail(std::string(kStopRequestedText));
            }
            continue;
        }
        if (asset->status == "failed") {
            // The service's message is looked for in the whole reply, because the parsed status
            // record doesn't carry one. The full stop is added only if missing, so the error
            // doesn't end in two.
            std::string detail = extract_error_message(json_value_text(*reply)).value_or(std::string(kAssetFailedMeaning));
            if (!detail.ends_with('.')) detail += '.';
            return fail("TwelveLabs asset " + quoted_id + " failed: " + detail);
        }
        return fail("TwelveLabs asset " + quoted_id + " returned unknown status '" + asset->status + "'.");
    }
}

std::string upload_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // A path ending in a slash has an empty last component. Invalid UTF-8 is replaced because the
    // name goes into a JSON body, and nlohmann's default dump throws on such text.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "video.mp4";
    return name;
}

Result<std::string> upload_multipart_asset(const Client& client, std::string_view api_key,
                                           const std::filesystem::path& path, std::uint64_t size,
                                           std::chrono::steady_clock::time_point deadline,
                                           const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check) {
    if (stop_check && stop_check()) return fail(std::string(kStopRequestedText));
    const std::string uploads_url = client.api_base_url + std::string(kUploadsPath);
    ordered_json create_body = {{"filename", upload_file_name(path)}, {"type", "video"}, {"total_size", size}};
    auto created = send_provider_request(client, true, uploads_url, api_key, &create_body,
                                         "create multipart upload session", nullptr, stop_check);
    if (!created) return fail(created.error());
    auto session = read_multipart_upload_session(*created);
    // Keeps the first fault found. The session's fields are read only in the later branches, after
    // the first has ruled out a failed parse.
    std::string problem;
    if (!session) {
        problem = session.error();
    } else if (trim(session->upload_id).empty()) {
        problem = "missing upload_id";
    } else if (trim(session->asset_id).empty()) {
        problem = "missing asset_id";
    } else if (session->chunk_size == 0) {
        problem = "chunk_size must be greater than zero";
    } else if (session->total_chunks == 0) {
        // Zero must be refused before the chunk loop: its index starts at 1 and its exit compares
        // for equality, so a total of 0 would never match.
        problem = "total_chunks must be greater than zero";
    }
    if (!problem.empty()) return fail("TwelveLabs multipart upload session response was invalid: " + problem);

    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts during the
    // upload.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) {
        return fail("Failed opening prepared video '" + path.string() + "': " + system_error_text(errno));
    }

    const std::string session_url = uploads_url + "/" + session->upload_id;
    std::map<std::uint64_t, std::string> urls;
    // The session reply may already bring some URLs, or none; the loop below requests the missing
    // ones when it reaches them.
    for (auto& entry : session->upload_urls) urls[entry.chunk_index] = std::move(entry.url);

    std::vector<CompletedChunk> completed;
    std::string chunk;  // reused: one chunk in memory at a time
    for (std::uint64_t index = 1;; ++index) {
        if (stop_check && stop_check()) return fail(std::string(kStopRequestedText));
        if (!urls.contains(index)) {
            // Counts the chunks left including this one: at index 101 of 120 that is 20. The index
            // never exceeds the total here, so the subtraction can't wrap.
            const std::uint64_t count = std::min(session->total_chunks - index + 1, kUrlBatchSize);
            if (auto fetched = fetch_upload_urls(client, api_key, session_url, index, count, urls, stop_check);
                !fetched) {
                return fail(fetched.error());
            }
            // The reply may hold other indices than the one needed, and urls.at below would throw
            // for a missing key.
            if (!urls.contains(index)) {
                return fail("TwelveLabs did not provide a presigned URL for chunk " + std::to_string(index) + ".");
            }
        }
        if (auto read = read_chunk(file.fd(), index, session->chunk_size, size, chunk); !read) {
            return fail(read.error());
        }
        // Built anew for each chunk because the length can differ, typically for the last one, and
        // put_chunk takes the headers over.
        auto headers = build_put_headers(*session, chunk.size());
        if (!headers) return fail(headers.error());
        auto etag = put_chunk(client, urls.at(index), std::move(*headers), chunk, index, on_rate_limit, stop_check);
        if (!etag) return fail(etag.error());
        completed.push_back(CompletedChunk{index, std::move(*etag), chunk.size()});
        // Leaving before the increment keeps the index within 1 to total_chunks, even if the total
        // is the largest 64-bit value.
        if (index == session->total_chunks) break;
    }
    chunk = std::string();  // release the buffer before polling

    // The entries are in ascending chunk order, as they were sent. Their chunk_size is the number
    // of bytes sent, so the last one may be below the session's chunk size.
    ordered_json entries = ordered_json::array();
    for (const auto& done : completed) {
        entries.push_back(ordered_json{{"chunk_index", done.chunk_index},
                                       {"proof", done.proof},
                                       {"proof_type", "etag"},
                                       {"chunk_size", done.chunk_size}});
    }
    ordered_json report = {{"completed_chunks", std::move(entries)}};
    if (auto sent = send_provider_request(client, true, session_url, api_key, &report,
                                          "report multipart uploaded chunks", nullptr, stop_check);
        !sent) {
        return fail(sent.error());
    }

    // The deadline is first consulted here; while chunks are being sent, the request budgets and
    // the stop check set the limits.
    if (auto done = wait_for_completion(client, api_key, session_url, *session, deadline, on_rate_limit, stop_check);
        !done) {
        return fail(done.error());
    }
    return session->asset_id;
}

}  // namespace orvane::processor::providers::twelvelabs
