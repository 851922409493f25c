/*
 * Sends HTTP requests through libcurl, reached by a table of functions that must load first. A
 * send sets up one easy handle, lets curl's callbacks fill a Transfer on the stack, and drives the
 * handle through a multi handle of its own until it is done, stopped or cancelled. The multi
 * handles in flight sit in a process-wide set behind a mutex, so that a cancel from another thread
 * can wake their waits; the cancel is final, as nothing here clears its flag. The get, post, put
 * and multipart helpers fill in a request and pass it on, and the budget shortens a request's
 * timeout by the time earlier sends have used.
 */
#include "util/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "util/curl_functions.hpp"

namespace orvane {
namespace {

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Line ends are cut only at the back, since header lines arrive with their CR and LF still
// attached. Curl's error texts are trimmed with it too.
std::string_view trim_http_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What the callbacks share, handed to them as the user pointer. It borrows the request, so both
// must outlive the transfer; http_send keeps this object on its stack until the transfer is over.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    // Bytes of request->body already given to curl; not used when a body_reader supplies the data.
    size_t body_offset = 0;
    bool reader_failed = false;
    // Curl reports a refused write only as a general write error; this flag lets http_send name
    // the real cause.
    bool body_too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::uint64_t limit = transfer->request->max_response_bytes;
    // Checked before appending, so the stored body never passes the limit; zero means no limit.
    // With a limit of 100 and 90 bytes held, a piece of 20 is refused whole.
    if (limit > 0 && transfer->response.body.size() + size * count > limit) {
        transfer->body_too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    transfer->response.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after 100 Continue or a redirect) replaces the headers.
        transfer->response.headers.clear();
        return line.size();
    }
    // The first colon splits the line, so a value may contain more of them. The blank line that
    // ends the headers has none and is skipped.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer->response.headers.push_back(HttpHeader{std::string(trim_http_space(line.substr(0, colon))),
                                                        std::string(trim_http_space(line.substr(colon + 1)))});
    }
    // Curl takes any count other than the full length as an error, so skipped lines are reported
    // as handled too.
    return line.size();
}

// Supplies the request body when curl asks for more, from the reader if there is one and otherwise
// from the string. Returning 0 tells curl that the body has ended.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t room = size * count;
    if (transfer->request->body_reader) {
        auto got = transfer->request->body_reader(buffer, room);
        if (!got) {
            transfer->reader_failed = true;
            return CURL_READFUNC_ABORT;
        }
        // Curl rejects a count larger than its buffer, hence the cap.
        return std::min(*got, room);
    }
    const std::string& body = transfer->request->body;
    // A body of 100 bytes with room for 64 goes out as 64, then 36, then 0 if curl asks again.
    size_t n = std::min(room, body.size() - transfer->body_offset);
    std::memcpy(buffer, body.data() + transfer->body_offset, n);
    transfer->body_offset += n;
    return n;
}

// The transfers in flight, so that a cancel can wake each one from its wait; once cancelled,
// every transfer ends and none starts. Never destroyed: workers may still send while the
// process exits.
struct Transfers {
    // Guards in_flight, and is also held while a cancel wakes the handles in it.
    std::mutex mutex;
    std::unordered_set<CURLM*> in_flight;
    // Atomic because transfers read it at every progress call without taking the mutex.
    std::atomic<bool> cancelled{false};
};

Transfers& transfers() {
    // Initialisation of a function-level static is thread-safe, so the first calls may come from
    // several threads at once.
    static auto* all = new Transfers;
    return *all;
}

// Relaxed order is enough, as the flag publishes no other data. The request's own stop_requested
// runs on the sending thread and also inside curl's progress callback, so it should return
// quickly.
bool transfer_stopped(const HttpRequest& request) {
    return transfers().cancelled.load(std::memory_order_relaxed) || (request.stop_requested && request.stop_requested());
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // A non-zero value makes curl end with CURLE_ABORTED_BY_CALLBACK, the code perform() also
    // returns by itself, so http_send handles both in one place.
    return transfer_stopped(*transfer->request) ? 1 : 0;
}

//! One transfer driven by our own wait, which a cancel interrupts at once.
class MultiTransfer {
public:
    // Registers the handle so that a cancel can reach it. If no multi handle could be made,
    // nothing is registered and perform() returns the error.
    explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(loaded_curl().curl_multi_init()) {
        if (multi_ == nullptr) return;
        loaded_curl().curl_multi_add_handle(multi_, easy_);
        Transfers& all = transfers();
        std::lock_guard lock(all.mutex);
        all.in_flight.insert(multi_);
    }
    ~MultiTransfer() {
        if (multi_ == nullptr) return;
        {
            Transfers& all = transfers();
            std::lock_guard lock(all.mutex);
            // Must happen before the cleanup below: a cancel wakes handles under the same mutex,
            // so once this one is out of the set no other thread can touch it while it is freed.
            all.in_flight.erase(multi_);
        }
        // The easy handle is only detached here; http_send still owns it and frees it later.
        loaded_curl().curl_multi_remove_handle(multi_, easy_);
        loaded_curl().curl_multi_cleanup(multi_);
    }
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    //! The transfer's result, CURLE_ABORTED_BY_CALLBACK when it was stopped or cancelled.
    CURLcode perform(const HttpRequest& request) {
        if (multi_ == nullptr) return CURLE_OUT_OF_MEMORY;
        // A stop check is asked at least four times a second; a cancel wakes the wait itself.
        const int wait_ms = request.stop_requested ? 250 : 1000;
        int running = 0;
        // Starts the transfer. If it finishes at once, running is 0 and the loop is skipped.
        CURLMcode code = loaded_curl().curl_multi_perform(multi_, &running);
        while (code == CURLM_OK && running > 0) {
            // Asked after the handle was registered, so a cancel that came too early to find it in
            // the set is still seen here. A later one wakes the poll, even if it arrives just
            // before the poll begins.
            if (transfer_stopped(request)) return CURLE_ABORTED_BY_CALLBACK;
            // Returns on socket activity, on a wakeup or after wait_ms, whichever comes first.
            code = loaded_curl().curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
            if (code != CURLM_OK) break;
            code = loaded_curl().curl_multi_perform(multi_, &running);
        }
        if (code != CURLM_OK) return CURLE_RECV_ERROR;
        int left = 0;
        // The multi code only says whether the driving worked; the outcome of the transfer itself
        // comes from its DONE message.
        while (CURLMsg* message = loaded_curl().curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
        }
        // Reached when no DONE message was found, so that a missing result is never taken for
        // success.
        return transfer_stopped(request) ? CURLE_ABORTED_BY_CALLBACK : CURLE_RECV_ERROR;
    }

private:
    CURL* easy_;
    CURLM* multi_;
};

// These deleters let the early returns in http_send release curl's objects. unique_ptr does not
// call them for null pointers.
struct CurlDeleter {
    void operator()(CURL* handle) const { loaded_curl().curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { loaded_curl().curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { loaded_curl().curl_mime_free(mime); }
};

}  // namespace

void cancel_http_requests() {
    Transfers& all = transfers();
    std::lock_guard lock(all.mutex);
    // Set before the wakeups, so a transfer that wakes finds the flag and ends instead of waiting
    // again.
    all.cancelled.store(true);
    for (CURLM* multi : all.in_flight) loaded_curl().curl_multi_wakeup(multi);
}

bool http_requests_cancelled() { return transfers().cancelled.load(); }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // The first match wins when a name occurs more than once. After redirects, only the headers of
    // the last response are here.
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

// Success means that a reply arrived, whatever its status: a 404 or 500 comes back as a response,
// and callers must check it. Failures are those of curl, the transfer or a stop.
Result<HttpResponse> http_send(const HttpRequest& request) {
    // Has to come first, since the calls and deleters below go through the loaded table.
    if (auto loaded = curl_functions(); !loaded) return fail(loaded.error());
    const CurlFunctions& curl = loaded_curl();
    std::unique_ptr<CURL, CurlDeleter> handle(curl.curl_easy_init());
    if (!handle) return fail("cannot start an HTTP transfer");
    CURL* h = handle.get();

    Transfer transfer;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl.curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe with several threads.
    curl.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl.curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl.curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl.curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl.curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host; the line above requires its chain to
    // verify.
    curl.curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // Zero leaves the option unset, and curl then puts no limit on the whole transfer.
    if (request.timeout.count() > 0) {
        curl.curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    curl.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl.curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Checked during each step of the transfer too, not only between waits.
    curl.curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    curl_slist* raw_headers = nullptr;
    for (const auto& header : request.headers) {
        std::string line = header.name + ": " + header.value;
        // Curl copies the line, so the local string may go; the returned head must be kept for the
        // next append.
        raw_headers = curl.curl_slist_append(raw_headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before bodies.
    raw_headers = curl.curl_slist_append(raw_headers, "Expect:");
    // Curl stores only the pointer to this list, so its owner has to live until the transfer has
    // ended.
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl.curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    const bool has_body = request.body_reader || !request.body.empty();
    // Form fields take precedence: when there are some, body and body_reader are ignored.
    if (!request.multipart.empty()) {
        mime.reset(curl.curl_mime_init(h));
        for (const auto& field : request.multipart) {
            curl_mimepart* part = curl.curl_mime_addpart(mime.get());
            curl.curl_mime_name(part, field.name.c_str());
            if (field.file_path) {
                if (curl.curl_mime_filedata(part, field.file_path->c_str()) != CURLE_OK)
                    return fail("cannot read " + field.file_path->string());
            } else {
                // Copies the value with its explicit size, so zero bytes in it survive.
                curl.curl_mime_data(part, field.value.data(), field.value.size());
            }
            // Must follow curl_mime_filedata, which sets the file name to the last part of the
            // path; this replaces it.
            if (!field.file_name.empty()) curl.curl_mime_filename(part, field.file_name.c_str());
            if (!field.content_type.empty()) curl.curl_mime_type(part, field.content_type.c_str());
        }
        curl.curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        // A form implies POST; for another method only the word in the request line changes, and
        // null keeps curl's default.
        curl.curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method == "POST" ? nullptr : request.method.c_str());
    } else if (request.method == "GET" && !has_body) {
        curl.curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Curl sends HEAD and does not wait for a body. A body set on the request is not sent.
        curl.curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Takes POST, PUT, DELETE and the rest, and also GET with a body. An empty body is
        // declared with size 0, and a reader must supply as many bytes as body_size states.
        const auto size = request.body_reader ? request.body_size : request.body.size();
        if (request.method == "POST") {
            // Without POSTFIELDS, curl fetches the POST data from the read callback set below.
            curl.curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        } else {
            // Upload mode also reads from the callback but would send PUT, so CUSTOMREQUEST puts
            // in the method asked for.
            curl.curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl.curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
            curl.curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl.curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl.curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    }

    // Avoids opening a connection for a request that is already stopped or cancelled.
    if (transfer_stopped(request)) return fail("request stopped");
    // The temporary ends with this statement, so the handle is deregistered and detached before
    // the result is examined.
    CURLcode code = MultiTransfer(h).perform(request);
    if (code != CURLE_OK) {
        if (code == CURLE_ABORTED_BY_CALLBACK) return fail("request stopped");
        if (transfer.reader_failed) return fail("reading the request body failed");
        if (transfer.body_too_large) return fail("the reply body is too large");
        // The buffer holds the more precise message, but curl may leave it empty; the general text
        // for the code then stands in.
        std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl.curl_easy_strerror(code));
        return fail(std::string(trim_http_space(detail)));
    }
    // Curl writes a long through this pointer, so the status field must keep that type.
    curl.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

namespace {

// Fields not set here keep the defaults of HttpRequest.
HttpRequest make_request(std::string method, const std::string& url, std::vector<HttpHeader> headers,
                         std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = timeout;
    return request;
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, std::vector<HttpHeader> headers,
                              std::chrono::milliseconds timeout) {
    return http_send(make_request("GET", url, std::move(headers), timeout));
}

// An empty json_body is still sent as a POST, with length 0.
Result<HttpResponse> http_post_json(const std::string& url, std::string json_body, std::vector<HttpHeader> headers,
                                    std::chrono::milliseconds timeout) {
    auto request = make_request("POST", url, std::move(headers), timeout);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_body);
    return http_send(request);
}

// Adds no Content-Type; a caller who needs one passes it in headers.
Result<HttpResponse> http_put_bytes(const std::string& url, std::string bytes, std::vector<HttpHeader> headers,
                                    std::chrono::milliseconds timeout) {
    auto request = make_request("PUT", url, std::move(headers), timeout);
    request.body = std::move(bytes);
    return http_send(request);
}

// Curl writes the multipart Content-Type itself, with the boundary it chose, so headers should not
// carry one. With no fields this becomes a POST with an empty body.
Result<HttpResponse> http_post_multipart(const std::string& url, std::vector<MultipartField> fields,
                                         std::vector<HttpHeader> headers, std::chrono::milliseconds timeout) {
    auto request = make_request("POST", url, std::move(headers), timeout);
    request.multipart = std::move(fields);
    return http_send(request);
}

// Gives "404 Not Found" for 404 and just the number, such as "599", for a code not in the table.
std::string http_status_text(long status) {
    static constexpr struct {
        long code;
        const char* phrase;
    } kPhrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    std::string text = std::to_string(status);
    for (const auto& entry : kPhrases) {
        if (entry.code == status) return text + " " + entry.phrase;
    }
    return text;
}

// Meant for a single component, not a whole URL, since separators are escaped too: "a b/c" becomes
// "a%20b%2Fc". Text in UTF-8 is escaped byte by byte.
std::string url_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that c >> 4 stays within 0 to 15 and isalnum gets a valid argument.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

// Takes the request by value because its timeout is changed. With a total of 10 s, 7 s used and a
// timeout of 5 s, the request gets 3 s. A spent budget does not refuse the send but leaves it 1
// ms, so callers can ask spent() first.
Result<HttpResponse> RequestBudget::send(HttpRequest request, const Sender& sender) {
    if (total_.count() > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(total_ - used_);
        const auto floor = std::chrono::milliseconds(1);  // zero would mean no limit to curl
        const auto limit = std::max(left, floor);
        request.timeout = request.timeout.count() > 0 ? std::min(request.timeout, limit) : limit;
    }
    const auto started = std::chrono::steady_clock::now();
    auto response = sender ? sender(request) : http_send(request);
    // Failed sends count as well, and so does time spent in a custom sender.
    used_ += std::chrono::steady_clock::now() - started;
    return response;
}

// A total of zero means no budget, which is never spent.
bool RequestBudget::spent() const { return total_.count() > 0 && used_ >= total_; }

}  // namespace orvane
