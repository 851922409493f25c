// Blocking HTTP client on libcurl: GET, POST, PUT, multipart forms, streamed bodies.
// TLS certificates are always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct MultipartField {
    std::string name;
    std::string value;                               //!< the field's bytes, unless file_path is set
    std::optional<std::filesystem::path> file_path;  //!< streamed from disk when set
    std::string file_name;                           //!< filename= of the part, if any
    std::string content_type;                        //!< Content-Type of the part, if any
};

//! Fills `buffer` with up to `size` bytes of the body; 0 ends it, nothing aborts the request.
using HttpBodyReader = std::function<std::optional<size_t>(char* buffer, size_t size)>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    //! A streamed body of `body_size` bytes, used instead of `body` when set.
    HttpBodyReader body_reader;
    std::uint64_t body_size = 0;
    //! A multipart/form-data body, used instead of `body` when not empty.
    std::vector<MultipartField> multipart;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    //! Whole-request limit; zero means none.
    std::chrono::milliseconds timeout{0};
    //! Polled during the transfer; true aborts it.
    std::function<bool()> stop_requested;
    bool follow_redirects = false;
    //! A reply body longer than this ends the request with an error; zero means no limit.
    std::uint64_t max_response_bytes = 0;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;
    std::string body;

    //! The value of the first header named `name` (any case).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

//! Sends the request. Fails only when no response arrived (the error text is
//! the transport's, without the URL); any HTTP status is a response. A stop
//! check that says stop, or a cancel, ends it with "request stopped".
Result<HttpResponse> http_send(const HttpRequest& request);

Result<HttpResponse> http_get(const std::string& url, std::vector<HttpHeader> headers = {},
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));
Result<HttpResponse> http_post_json(const std::string& url, std::string json_body, std::vector<HttpHeader> headers = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
Result<HttpResponse> http_put_bytes(const std::string& url, std::string bytes, std::vector<HttpHeader> headers = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
Result<HttpResponse> http_post_multipart(const std::string& url, std::vector<MultipartField> fields,
                                         std::vector<HttpHeader> headers = {},
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

//! For the end of the process: every request in flight ends at once with "request stopped",
//! and so does every later one. There is no way back.
void cancel_http_requests();
//! True once cancel_http_requests was called.
[[nodiscard]] bool http_requests_cancelled();

//! The time the tries of one request may spend on the wire, all together: each
//! try gets what is left of it (never more than the request's own time-out),
//! so a server that accepts and never answers costs one time-out, not one per
//! try. Waits between tries are not counted. A zero total is no limit.
class RequestBudget {
public:
    using Sender = std::function<Result<HttpResponse>(const HttpRequest&)>;

    explicit RequestBudget(std::chrono::milliseconds total) : total_(total) {}

    //! Sends `request` (through `sender`, http_send when empty) with its
    //! time-out cut to what is left, and counts the time the try took.
    Result<HttpResponse> send(HttpRequest request, const Sender& sender = {});
    //! True once the tries have used it all: no further try may start.
    [[nodiscard]] bool spent() const;

private:
    std::chrono::milliseconds total_;
    std::chrono::steady_clock::duration used_{};
};

//! "429 Too Many Requests": the status number and its standard reason phrase
//! (the number alone for a status without one).
std::string http_status_text(long status);

//! Percent-encodes a URL query component.
std::string url_encode(std::string_view text);

}  // namespace orvane
