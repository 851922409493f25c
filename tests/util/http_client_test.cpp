/*
 * Drives the HTTP client against a local server whose handlers echo what they received, so a test
 * can judge the request from the reply. A reply with an error status still counts as a result,
 * while time-outs, stops, oversized bodies and refused connections come back as error texts.
 * Cancelling all requests cannot be undone within a process, so that check runs in a child process
 * and reports through its exit code.
 */
#include "util/http_client.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane {
namespace {

// Each test gets a new fixture object and so its own server. The routes are registered before
// start, so they are in place when the first request arrives.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = fake.server();
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo", req.get_header_value("X-Token"));
            res.set_content("hello " + req.get_param_value("name"), "text/plain");
        });
        s.Post("/json", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        s.Put("/bytes", [](const httplib::Request& req, httplib::Response& res) {
            // Reports the received length in a header and returns just the first 8 bytes, so large
            // uploads can be checked without sending them back.
            res.set_header("ETag", "\"etag-" + std::to_string(req.body.size()) + "\"");
            res.set_content(req.body.substr(0, 8), "application/octet-stream");
        });
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            // The library keeps form parts in a map sorted by name, so the output order follows
            // the names and not the order of sending.
            for (const auto& [name, file] : req.files) {
                out += name + "=" + file.filename + ":" + file.content_type + ":" + file.content + ";";
            }
            res.set_content(out, "text/plain");
        });
        s.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_header("Retry-After", "7");
            res.set_content("busy", "text/plain");
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Far longer than the 200 ms time-out and the 100 ms stop used on this route, so the
            // reply cannot win the race.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        fake.start();
    }

    testing::FakeHttpServer fake;
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsTheReply) {
    // Without the encoding, the "&" would end the parameter and the server would see a name
    // without the "c".
    auto res = http_get(fake.base_url() + "/hello?name=" + url_encode("a b&c"), {{"X-Token", "t1"}});
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello a b&c");
    // The server sets "X-Echo", so finding it in lower case shows that header lookup ignores case.
    EXPECT_EQ(res->header("x-echo"), "t1");
    EXPECT_FALSE(res->header("X-Missing"));
}

TEST_F(HttpClientTest, PostJsonAndPutBytes) {
    auto posted = http_post_json(fake.base_url() + "/json", R"({"a":1})");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"(application/json|{"a":1})");

    std::string bytes(300000, '\x01');
    bytes[0] = 'A';
    auto put = http_put_bytes(fake.base_url() + "/bytes", bytes);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("ETag"), "\"etag-300000\"");
}

TEST_F(HttpClientTest, StreamedBodyIsSentInPieces) {
    const std::uint64_t total = 1 << 20;
    std::uint64_t sent = 0;
    HttpRequest request;
    request.method = "PUT";
    request.url = fake.base_url() + "/bytes";
    request.body_size = total;
    // Called repeatedly with a buffer to fill, it returns how many bytes it wrote. Capping n at
    // total - sent keeps the sum equal to the announced body_size and stops the subtraction from
    // wrapping below zero.
    request.body_reader = [&](char* buffer, size_t size) -> std::optional<size_t> {
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(size, total - sent));
        std::fill(buffer, buffer + n, 'q');
        sent += n;
        return n;
    };
    auto res = http_send(request);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->header("etag"), "\"etag-1048576\"");
    EXPECT_EQ(res->body, "qqqqqqqq");
}

TEST_F(HttpClientTest, MultipartFormCarriesFieldsAndFiles) {
    auto dir = testing::make_test_dir();
    auto file = dir.path() / "clip.mp4";
    ASSERT_TRUE(write_file_atomically(file, "MP4DATA"));
    std::vector<MultipartField> fields;
    // A field without a file carries its value and leaves file name and content type empty, hence
    // "model=::pegasus;" in the reply. The next field is the reverse: its content is read from the
    // path.
    fields.push_back({"model", "pegasus", std::nullopt, "", ""});
    fields.push_back({"video", "", file, "clip.mp4", "video/mp4"});
    auto res = http_post_multipart(fake.base_url() + "/form", fields);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->body, "model=::pegasus;video=clip.mp4:video/mp4:MP4DATA;");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotAFailure) {
    auto res = http_get(fake.base_url() + "/fail");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->header("Retry-After"), "7");
    EXPECT_EQ(res->body, "busy");
}

TEST_F(HttpClientTest, BodyAboveTheLimitEndsTheRequest) {
    HttpRequest request;
    // The reply is 6 + 64 = 70 bytes, so a limit of 64 is passed by 6 bytes and a limit of 70 is
    // met exactly.
    request.url = fake.base_url() + "/hello?name=" + std::string(64, 'x');
    request.max_response_bytes = 64;
    auto over = http_send(request);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the reply body is too large");
    request.max_response_bytes = 70;  // "hello " and 64 bytes
    auto fits = http_send(request);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->body.size(), 70u);
}

TEST_F(HttpClientTest, TimeOutAndStopEndTheRequest) {
    auto timed = http_get(fake.base_url() + "/slow", {}, std::chrono::milliseconds(200));
    ASSERT_FALSE(timed);

    // Atomic because the stopper thread writes it while the request polls it. It is declared
    // before the jthread, whose destructor joins, so it outlives the thread that refers to it.
    std::atomic<bool> stop{false};
    HttpRequest request;
    request.url = fake.base_url() + "/slow";
    request.stop_requested = [&] { return stop.load(); };
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    auto stopped = http_send(request);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "request stopped");
}

// A cancel at quit ends requests that wait on a server which never answers, at once and
// whatever their own time-out or stop check, and every later one. It lasts for the process,
// so it runs in a process of its own.
void cancel_requests_waiting_on_a_silent_peer() {
    testing::SilentPeer peer;
    // The parent process sees just the exit code, so each failed step has its own, from 10 to 15.
    if (peer.port == 0) std::exit(10);
    std::atomic<int> ended{0};
    // One slot per sender, sized beforehand, so the threads write to separate elements without a
    // lock. They are read after the joins.
    std::vector<std::string> errors(3);
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&, i] {
            HttpRequest request;
            request.url = peer.url() + "/v2/pipeline";
            // Much longer than the one second allowed below, so a sender that ends in time was
            // ended by the cancel and not by its time-out.
            request.timeout = std::chrono::seconds(60);
            // The three senders differ: a plain GET, one with a stop check that always says no,
            // and a POST with a 1 MiB body.
            if (i == 1) request.stop_requested = [] { return false; };  // a provider's Stop, never pressed
            if (i == 2) request.method = "POST", request.body = std::string(1 << 20, 'x');
            auto sent = http_send(request);
            errors[static_cast<std::size_t>(i)] = sent ? "answered" : sent.error();
            ++ended;
        });
    }
    // Gives the senders time to connect and wait. If one had already ended, the cancel would prove
    // nothing about requests in flight.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // std::exit does not destroy local objects, so leaving here with joinable threads does not run
    // into std::terminate.
    if (ended != 0) std::exit(11);
    const auto cancelled = std::chrono::steady_clock::now();
    cancel_http_requests();
    for (auto& sender : senders) sender.join();
    if (std::chrono::steady_clock::now() - cancelled > std::chrono::seconds(1)) std::exit(12);
    for (const std::string& error : errors) {
        if (error != "request stopped") std::exit(13);
    }
    if (!http_requests_cancelled()) std::exit(14);
    // Starts after the cancel and must fail with the same text, which shows that the cancelled
    // state persists.
    auto later = http_get(peer.url() + "/later", {}, std::chrono::seconds(60));
    if (later || later.error() != "request stopped") std::exit(15);
    std::exit(0);
}

TEST(HttpClientDeathTest, ACancelEndsEveryRequestInFlightAtOnceAndEveryLaterOne) {
    // This style runs the test binary anew for the child instead of only forking, so the child
    // does not inherit a process in which other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts whatever is written to stderr; the exit code alone decides.
    EXPECT_EXIT(cancel_requests_waiting_on_a_silent_peer(), ::testing::ExitedWithCode(0), "");
}

TEST(HttpClient, ClosedPortGivesAnErrorWithoutTheQuery) {
    testing::FakeHttpServer closed;
    closed.start();
    // The URL is taken while the server runs and used after it has stopped, so it names a port on
    // which the server no longer listens.
    std::string url = closed.base_url() + "/x?key=SECRET123";
    closed.stop();
    auto res = http_get(url, {}, std::chrono::seconds(5));
    ASSERT_FALSE(res);
    // A query can carry a key, as it does here, so the error text must not repeat it.
    EXPECT_EQ(res.error().find("SECRET123"), std::string::npos) << res.error();
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(HttpStatusText, NumberAndStandardPhrase) {
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http_status_text(203), "203 Non-Authoritative Information");
    // A code without a standard phrase gives the bare number, with no trailing space.
    EXPECT_EQ(http_status_text(599), "599");
}

}  // namespace
}  // namespace orvane
