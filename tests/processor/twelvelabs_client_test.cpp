/*
 * Checks how the API key is found, how one provider request is sent, retried and stopped, and how
 * replies and errors are turned into text or records. The request tests use real loopback sockets,
 * but back-off waits go through a FakeClock, so a wait of 16 s costs no real time. ScriptedServer
 * supplies the answers and records the requests, and send() gathers the result, the waits and the
 * announced seconds of one call, so a test can set attempts against waits. The key tests change
 * process-wide state and therefore create a KeyEnvironment before anything else.
 */
#include "processor/providers/twelvelabs/client.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/wire.hpp"
#include "support/fake_twelvelabs_server.hpp"
#include "support/temp_dir.hpp"
#include "util/env.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;
using orvane::testing::FakeClock;

// Restores the working folder, the variable and the override after a test.
class KeyEnvironment {
public:
    // Clears the variable, the override and the overlay at the start too, so a key already set on
    // the machine that runs the tests can't decide the outcome.
    KeyEnvironment() : cwd_(std::filesystem::current_path()) {
        ::unsetenv("TWELVELABS_API_KEY");
        set_runtime_api_key_override(std::nullopt);
        clear_env_overlay();
    }
    // A test's temp folder object is declared after this one and so is destroyed first. Going back
    // still works then, because cwd_ holds an absolute path taken before the test moved.
    ~KeyEnvironment() {
        std::filesystem::current_path(cwd_);
        ::unsetenv("TWELVELABS_API_KEY");
        set_runtime_api_key_override(std::nullopt);
        clear_env_overlay();
    }

private:
    std::filesystem::path cwd_;
};

TEST(TwelveLabsKey, OverrideIsTrimmedAndABlankOneFallsBackToTheEnvironment) {
    KeyEnvironment env;
    auto dir = orvane::testing::make_test_dir();
    std::filesystem::current_path(dir.path());  // no .env anywhere above a fresh temp folder

    EXPECT_EQ(resolve_twelvelabs_api_key().error(), std::string(kMissingApiKeyText));
    EXPECT_EQ(environment_api_key_variable(), std::nullopt);

    ::setenv("TWELVELABS_API_KEY", "  env-key \n", 1);
    // An override of blanks counts as none, so the lookup goes on to the variable, whose value "
    // env-key \n" comes back without its outer blanks and line break.
    set_runtime_api_key_override("   ");
    EXPECT_EQ(resolve_twelvelabs_api_key().value(), "env-key");
    EXPECT_EQ(environment_api_key_variable(), "TWELVELABS_API_KEY");

    set_runtime_api_key_override("  override-key\t");
    EXPECT_EQ(resolve_twelvelabs_api_key().value(), "override-key");

    // With the override gone, a variable holding one space must give the same error as an unset
    // one, and must not be named as the source of a key.
    set_runtime_api_key_override(std::nullopt);
    ::setenv("TWELVELABS_API_KEY", " ", 1);
    EXPECT_EQ(resolve_twelvelabs_api_key().error(), std::string(kMissingApiKeyText));
    EXPECT_EQ(environment_api_key_variable(), std::nullopt);
}

TEST(TwelveLabsKey, ReadsTheNearestDotEnvButTheEnvironmentWins) {
    KeyEnvironment env;
    auto dir = orvane::testing::make_test_dir();
    std::filesystem::create_directories(dir.path() / "a" / "b");
    // The file lies two folders above the working folder, so the lookup has to climb. The line
    // also has an export prefix, quotes around a value with a space, and a trailing note, none of
    // which may end up in the key.
    std::ofstream(dir.path() / ".env") << "# keys\nOTHER=1\nexport TWELVELABS_API_KEY=\"from file\" # note\n";
    std::filesystem::current_path(dir.path() / "a" / "b");

    EXPECT_EQ(resolve_twelvelabs_api_key().value(), "from file");
    ::setenv("TWELVELABS_API_KEY", "from env", 1);
    EXPECT_EQ(resolve_twelvelabs_api_key().value(), "from env");
}

// One route that answers from a script of (status, Retry-After, body) and
// records the requests it saw.
class ScriptedServer {
public:
    // The defaults describe a plain success: status 200, an empty JSON object and, because
    // retry_after is empty, no Retry-After header.
    struct Reply {
        int status = 200;
        std::string retry_after;
        std::string body = "{}";
    };

    // The script must hold at least one reply, since the handler reads its front without a check.
    // The handler captures this, so the object has to stay where it was built.
    explicit ScriptedServer(std::deque<Reply> script) : script_(std::move(script)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's own threads, so the lock covers both the recorded
            // requests and the script.
            std::lock_guard lock(mutex_);
            requests.push_back(req);
            Reply reply = script_.front();
            // The last reply is kept and repeated: a script of one 429 answers all five attempts
            // of a request.
            if (script_.size() > 1) script_.pop_front();
            res.status = reply.status;
            if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
            res.set_content(reply.body, "application/json");
        };
        http_.server().Get("/r", handler);
        http_.server().Post("/r", handler);
        http_.start();
    }
    std::string url() const { return http_.base_url() + "/r"; }

    std::vector<httplib::Request> requests;

private:
    std::mutex mutex_;
    std::deque<Reply> script_;
    // Declared last so that it is destroyed first, while the mutex, script and request list used
    // by its handler still exist.
    orvane::testing::FakeHttpServer http_;
};

// What one call left behind: its result, the waits the clock was asked for in whole seconds, and
// the seconds passed to the announce callback.
struct Sent {
    Result<json> result;
    std::vector<long> sleeps;
    std::vector<std::uint64_t> announced;
};

// Sends one request with key "key-1" to the full url, which is why the client's own base address
// is a dummy. Pass shared_clock to hook into the sleeps; otherwise the call gets a fresh clock,
// and the waits in the result belong to it alone.
Sent send(const std::string& url, bool post = false, StopCheck stop = nullptr, FakeClock* shared_clock = nullptr) {
    FakeClock own_clock;
    FakeClock& clock = shared_clock ? *shared_clock : own_clock;
    Client client = make_client(30, ClientSettings{"http://unused", &clock});
    std::vector<std::uint64_t> announced;
    // "b" comes before "a" on purpose: a JSON type that sorts its keys would swap them, and the
    // body check would notice.
    nlohmann::ordered_json body = {{"b", 1}, {"a", 2}};
    auto result = send_provider_request(client, post, url, "key-1", post ? &body : nullptr, "do thing",
                                        [&](std::uint64_t s) { announced.push_back(s); }, std::move(stop));
    return Sent{std::move(result), clock.sleep_seconds(), announced};
}

TEST(TwelveLabsRequest, SendsKeyAndJsonAndReturnsTheParsedReply) {
    ScriptedServer server({{200, "", R"({"ok":true})"}});
    auto sent = send(server.url(), true);
    ASSERT_TRUE(sent.result) << sent.result.error();
    EXPECT_EQ((*sent.result)["ok"], true);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].method, "POST");
    EXPECT_EQ(server.requests[0].get_header_value("x-api-key"), "key-1");
    EXPECT_EQ(server.requests[0].get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(server.requests[0].body, R"({"b":1,"a":2})");  // keys in the order given

    ScriptedServer get_server({{200, "", "[1]"}});
    auto got = send(get_server.url(), false);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(get_server.requests[0].method, "GET");
    EXPECT_EQ(get_server.requests[0].get_header_value("Content-Type"), "application/json");
}

TEST(TwelveLabsRequest, RetryAfterDecidesTheFirstWait) {
    // A whole number with an optional plus sign and outer blanks is used, but no more than 30:
    // "120" waits 30 s. Zero, a date, a fraction, a doubled sign, an overflowing number or no
    // header at all gives the usual first wait of 2 s.
    struct Case {
        const char* header;
        long want;
    } cases[] = {
        {"120", 30}, {"+7", 7}, {" 3 ", 3}, {"0", 2}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2},
        {"1.5", 2},  {"++7", 2}, {"", 2},   {"99999999999999999999999", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // One 503 followed by a 200 leaves room for exactly one wait, which must show up both in
        // the clock and in the announcement.
        ScriptedServer server({{503, c.header, "busy"}, {200, "", "{}"}});
        auto sent = send(server.url());
        ASSERT_TRUE(sent.result) << sent.result.error();
        EXPECT_EQ(sent.sleeps, std::vector<long>{c.want});
        EXPECT_EQ(sent.announced, std::vector<std::uint64_t>{static_cast<std::uint64_t>(c.want)});
    }
}

TEST(TwelveLabsRequest, FiveRateLimitedRepliesWaitFourTimesThenFail) {
    ScriptedServer server({{429, "", R"({"message":"slow down"})"}});
    auto sent = send(server.url());
    EXPECT_EQ(sent.result.error(), "TwelveLabs do thing failed: TwelveLabs API error 429 Too Many Requests: slow down");
    EXPECT_EQ(server.requests.size(), 5u);
    // Waits double from 2 s and lie between attempts, so five attempts give four waits and nothing
    // is slept after the last failure.
    EXPECT_EQ(sent.sleeps, (std::vector<long>{2, 4, 8, 16}));
    EXPECT_EQ(sent.announced, (std::vector<std::uint64_t>{2, 4, 8, 16}));
}

TEST(TwelveLabsRequest, ClientErrorsAndBadReplyBodiesEndAtOnce) {
    ScriptedServer not_found({{404, "", "  no such thing \n"}});
    auto sent = send(not_found.url());
    EXPECT_EQ(sent.result.error(), "TwelveLabs do thing failed: TwelveLabs API error 404 Not Found: no such thing");
    EXPECT_EQ(not_found.requests.size(), 1u);
    EXPECT_TRUE(sent.sleeps.empty());

    // A success status with an empty body is a parse failure. It ends the call after one request,
    // because the retries are for failed attempts and not for unreadable replies.
    ScriptedServer empty_ok({{200, "", ""}});
    sent = send(empty_ok.url());
    EXPECT_TRUE(sent.result.error().starts_with("TwelveLabs do thing response was not valid JSON: ")) << sent.result.error();
    EXPECT_EQ(empty_ok.requests.size(), 1u);
}

TEST(TwelveLabsRequest, TransportFailuresRetryAndNameTheStep) {
    std::string url;
    {
        // Starting a server and letting it go yields a port that was free a moment ago, so
        // connecting to it fails at the transport level without any HTTP status.
        orvane::testing::FakeHttpServer closed;
        closed.start();
        url = closed.base_url() + "/r";
    }  // nothing listens there any more
    auto sent = send(url);
    ASSERT_FALSE(sent.result);
    EXPECT_TRUE(sent.result.error().starts_with("TwelveLabs do thing request failed: ")) << sent.result.error();
    EXPECT_EQ(sent.sleeps, (std::vector<long>{2, 4, 8, 16}));
}

TEST(TwelveLabsRequest, StopDuringABackOffEndsTheWait) {
    ScriptedServer server({{500, "", ""}});
    FakeClock clock;
    bool stop = false;
    // Raises the stop flag from inside the first sleep, so the request can end early only if the
    // wait is split into slices with a stop check between them.
    clock.on_sleep = [&](std::chrono::milliseconds) { stop = true; };
    auto sent = send(server.url(), false, [&] { return stop; }, &clock);
    EXPECT_EQ(sent.result.error(), std::string(kStopRequestedText));
    EXPECT_EQ(server.requests.size(), 1u);
    // One slice of the 2 s wait, not the whole of it.
    EXPECT_EQ(sent.sleeps, std::vector<long>{0});
}

TEST(TwelveLabsRequest, KeyThatCannotBeAHeaderIsRefusedWithoutSending) {
    ScriptedServer server({{200, "", "{}"}});
    FakeClock clock;
    Client client = make_client(30, ClientSettings{"http://unused", &clock});
    // The line break inside the key would start a second header. The call must fail before
    // anything is sent, and its message must not repeat the key.
    auto result = send_provider_request(client, false, server.url(), "secret\r\nX: y", nullptr, "do thing", nullptr,
                                        nullptr);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Invalid TWELVELABS_API_KEY: "));
    EXPECT_EQ(result.error().find("secret"), std::string::npos);
    EXPECT_TRUE(server.requests.empty());
}

TEST(TwelveLabsRequest, KeyQuotedBackByTheServerIsRedacted) {
    // The reply quotes "key-1", the very key that send() uses, so the text has to be replaced
    // before it reaches an error message.
    ScriptedServer server({{401, "", R"({"message":"API key not valid: key-1"})"}});
    auto sent = send(server.url());
    EXPECT_EQ(sent.result.error(),
              "TwelveLabs do thing failed: TwelveLabs API error 401 Unauthorized: API key not valid: [redacted]");
}

TEST(TwelveLabsRequest, ServerThatNeverAnswersCostsOneTimeOutNotFive) {
    // A socket that listens but never accepts: connections complete, replies never come.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one; getsockname then reads
    // back which.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/r";

    FakeClock clock;
    // The time-out here is 1 s of real time. The fake clock covers the back-off but not the wait
    // on the socket, so the duration is measured with steady_clock.
    Client client = make_client(1, ClientSettings{"http://unused", &clock});
    std::vector<std::uint64_t> announced;
    const auto started = std::chrono::steady_clock::now();
    auto result = send_provider_request(client, false, url, "key-1", nullptr, "do thing",
                                        [&](std::uint64_t s) { announced.push_back(s); }, nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(listener);

    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("TwelveLabs do thing request failed: ")) << result.error();
    EXPECT_TRUE(announced.empty()) << "retried after the time-out was used up";
    // Five attempts of 1 s each would take at least 5 s, so 2.5 s leaves slack for a slow machine
    // and still tells one time-out from five.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// The first usable text wins. A blank or non-string message is passed over, so
// {"message":"","detail":"x"} gives "x"; a body without such a field is quoted whole after
// trimming. Status 599 has no reason phrase, and the colon follows the number directly.
TEST(TwelveLabsErrors, DetailOfAFailedReply) {
    struct Case {
        long status;
        const char* body;
        const char* want;
    } cases[] = {
        {500, R"({"error":{"message":" quota "}})", "TwelveLabs API error 500 Internal Server Error: quota"},
        {400, R"({"message":"","detail":"x"})", "TwelveLabs API error 400 Bad Request: x"},
        {400, R"({"message":5,"error":"e"})", "TwelveLabs API error 400 Bad Request: e"},
        {502, " <html>gateway</html> ", "TwelveLabs API error 502 Bad Gateway: <html>gateway</html>"},
        {503, "", "TwelveLabs API error 503 Service Unavailable: empty error body"},
        {400, R"(["message"])", "TwelveLabs API error 400 Bad Request: [\"message\"]"},
        {599, "x", "TwelveLabs API error 599: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(format_api_error(c.status, c.body), c.want);
    }
    EXPECT_EQ(extract_error_message(R"({"detail":{"message":"nested"}})"), "nested");
    EXPECT_EQ(extract_error_message(R"({"detail":{"message":"  "}})"), std::nullopt);
    EXPECT_EQ(json_value_text(json::parse(R"({ "a" : [1, "x"] })")), R"({"a":[1,"x"]})");
}

TEST(TwelveLabsRecords, StrictReaders) {
    auto parse = [](const char* text) { return parse_reply_json(text).value(); };

    // Unknown fields are ignored even when repeated, and a count that is absent reads as 0.
    auto extra = read_upload_status(parse(R"({"status":"active","extra":1,"extra":2})"));
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->chunks_completed, 0u);

    // A repeated known field is an error, so the parsed form has to keep both copies until the
    // reader has looked at them.
    EXPECT_EQ(read_upload_status(parse(R"({"status":"a","status":"b"})")).error(), "duplicate field `status`");
    EXPECT_EQ(read_upload_status(parse(R"({"chunks_failed":1})")).error(), "missing field `status`");
    // Absent and null are different things here: a missing chunks_failed is fine, but null or a
    // negative number is refused.
    EXPECT_FALSE(read_upload_status(parse(R"({"status":"a","chunks_failed":null})")));
    EXPECT_FALSE(read_upload_status(parse(R"({"status":"a","chunks_failed":-1})")));
    EXPECT_NE(read_upload_status(parse(R"("active")")).error().find("struct UploadStatus"), std::string::npos);
    EXPECT_NE(read_analysis_task_create(parse("7")).error().find("struct AnalysisTaskCreate"), std::string::npos);

    // A record may also come as an array in field order. Missing trailing values take their
    // defaults, while a fourth value is one too many.
    auto positional = read_upload_status(parse(R"(["active", 3])"));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->status, "active");
    EXPECT_EQ(positional->chunks_completed, 3u);
    EXPECT_FALSE(read_upload_status(parse(R"(["active", 3, 0, 9])")));

    auto session = read_multipart_upload_session(parse(
        R"({"upload_id":"u","asset_id":"a","chunk_size":5,"total_chunks":2,
            "upload_headers":{"X-A":"1"},"upload_urls":[{"chunk_index":1,"url":"http://h/1"}]})"));
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->upload_headers, (std::vector<std::pair<std::string, std::string>>{{"X-A", "1"}}));
    ASSERT_EQ(session->upload_urls.size(), 1u);
    EXPECT_EQ(session->upload_urls[0].url, "http://h/1");
    EXPECT_FALSE(read_multipart_upload_session(
        parse(R"({"upload_id":"u","asset_id":"a","chunk_size":5,"total_chunks":2,"upload_headers":{"X":1}})")));
    EXPECT_FALSE(read_multipart_upload_session(
        parse(R"({"upload_id":"u","asset_id":"a","chunk_size":5,"total_chunks":2,"upload_urls":null})")));

    // A null result counts as absent, whereas the error object is kept as it came, for later
    // printing.
    auto task = read_analysis_task_status(parse(R"({"status":"ready","result":null,"error":{"k":1,"k":2}})"));
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->result);
    ASSERT_TRUE(task->error);
    EXPECT_EQ(json_value_text(task->error->get()), R"({"k":2})");  // nested repeats: the last one wins
}

}  // namespace
}  // namespace orvane::processor::providers::twelvelabs
