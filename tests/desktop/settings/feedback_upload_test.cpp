// The feedback upload against peers on loopback: what the service receives, how each
// answer or failure becomes the one result, and the worker's life without a receiver.
#include "desktop/settings/feedback_upload.hpp"

#include "support/fake_feedback_service.hpp"
#include "support/silent_peer.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

// The quotes and the newline in the message force JSON escaping, and the numbers all differ, so
// two swapped members would show in a payload. The results sender stays unset: a test that runs
// feedback_upload_thread has to fill it in, while a direct upload_feedback call gets its Status as
// the return value.
FeedbackUploadInput sample_input(std::string endpoint) {
    FeedbackUploadInput input;
    input.endpoint = std::move(endpoint);
    input.message = "Map \"pins\" overlap\nwhen zoomed";
    input.rating = 4;
    input.metadata = {"2026-01-02T03:04:05+00:00", 12, 345, 3, 2, {"Gemini", "TwelveLabs"}};
    return input;
}

using testing::SilentPeer;

//! A loopback port nothing listens on.
int closed_port() {
    // The port number is copied out because the peer is destroyed on return, and with it the
    // listening socket.
    SilentPeer peer;
    const int port = peer.port;
    return port;  // the socket closes here
}

TEST(FeedbackUpload, ThePayloadIsCompactWithItsMembersInOrder) {
    FeedbackUploadInput input = sample_input("http://127.0.0.1:1/api/feedback");
    // Comparing the whole string checks the member order and the lack of whitespace as well as the
    // values.
    EXPECT_EQ(write_feedback_payload(build_feedback_payload(input)),
              R"({"message":"Map \"pins\" overlap\nwhen zoomed","rating":4,"appVersion":"2026.57.0","platform":"linux",)"
              R"("metadata":{"appFirstRunAt":"2026-01-02T03:04:05+00:00","videosAnalyzed":12,"maneuversExtracted":345,)"
              R"("cuts":3,"dronesIdentified":2,"providersIntegrated":["Gemini","TwelveLabs"]}})");

    // Empty values must still be written, as "" and [], instead of the members being left out.
    input.metadata.providers_integrated.clear();
    input.message.clear();
    input.metadata.app_first_run_at.clear();
    EXPECT_EQ(write_feedback_payload(build_feedback_payload(input)),
              R"({"message":"","rating":4,"appVersion":"2026.57.0","platform":"linux",)"
              R"("metadata":{"appFirstRunAt":"","videosAnalyzed":12,"maneuversExtracted":345,)"
              R"("cuts":3,"dronesIdentified":2,"providersIntegrated":[]}})");
}

TEST(FeedbackUpload, TheServiceReceivesOnePostAndA2xxIsSuccess) {
    testing::FakeFeedbackService service;
    auto channel = make_channel<Status>();
    FeedbackUploadInput input = sample_input(service.endpoint());
    input.results = channel.sender;
    // Built before the thread starts, because the input is moved into the worker and can't be read
    // afterwards.
    const std::string expected_body = write_feedback_payload(build_feedback_payload(input));
    std::thread worker(feedback_upload_thread, std::move(input));
    // The input got a copy of the sender, so the test still holds one. Replacing it with an empty
    // sender leaves the worker's as the last, and without this the disconnected() check below
    // could not hold.
    channel.sender = Sender<Status>();
    worker.join();

    // try_recv does not wait, so the join has to come first. The outer value says whether a
    // message arrived, the inner Status whether the upload worked.
    auto result = channel.receiver.try_recv();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error();
    EXPECT_FALSE(channel.receiver.try_recv()) << "exactly one message";
    EXPECT_TRUE(channel.receiver.disconnected());

    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 1u) << "no retry";
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/feedback");
    EXPECT_EQ(seen[0].user_agent, "Orvane/2026.57.0");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].body, expected_body);
}

TEST(FeedbackUpload, AnOtherStatusIsAFailureNamingIt) {
    testing::FakeFeedbackService service;
    // A null text marks a status that counts as success. 200 and 299 are the two ends of the 2xx
    // range; the others must give an error with both the code and its reason phrase.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {200, nullptr},
        {299, nullptr},
        {400, "Feedback failed with HTTP 400 Bad Request"},
        {404, "Feedback failed with HTTP 404 Not Found"},
        {500, "Feedback failed with HTTP 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service.reply(c.status);
        // Called directly, without a thread or channel, so the returned Status is the result under
        // test.
        const Status result = upload_feedback(sample_input(service.endpoint()));
        if (c.text == nullptr) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.text);
        }
    }
    // The one service is shared by all five cases, so five requests are expected; a second try
    // after the 500 would make six.
    EXPECT_EQ(service.seen().size(), std::size(cases)) << "one request per upload, never a retry";
}

TEST(FeedbackUpload, AClosedPortGivesOneRequestFailure) {
    auto channel = make_channel<Status>();
    FeedbackUploadInput input = sample_input("http://127.0.0.1:" + std::to_string(closed_port()) + "/api/feedback");
    // Here the sender is moved, not copied, so the channel closes when the worker ends and no
    // reset is needed.
    input.results = std::move(channel.sender);
    std::thread worker(feedback_upload_thread, std::move(input));
    worker.join();
    auto result = channel.receiver.try_recv();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // Only the prefix is fixed; the rest of the text describes the connection error and is not
    // compared.
    EXPECT_TRUE(result->error().starts_with("Feedback request failed: ")) << result->error();
    EXPECT_FALSE(channel.receiver.try_recv());
    EXPECT_TRUE(channel.receiver.disconnected());
}

TEST(FeedbackUpload, APeerThatNeverAnswersFailsOnceTheLimitEnds) {
    // This only builds the request to read its limits; nothing is sent to that host.
    const auto request = build_feedback_request("https://feedback.example/api/feedback", "{}");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->timeout, std::chrono::milliseconds(5000)) << "the whole request";
    EXPECT_EQ(request->connect_timeout, std::chrono::milliseconds(5000)) << "and the connection";

    // The same request with a short limit, so the test does not wait the 5 s.
    SilentPeer peer;
    ASSERT_GT(peer.port, 0);
    // The second argument replaces the usual limit. The peer never replies, so the call can return
    // only because the 300 ms run out, and that counts as a request failure like a refused
    // connection.
    const Status result =
        upload_feedback(sample_input("http://127.0.0.1:" + std::to_string(peer.port) + "/api/feedback"), 300ms);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Feedback request failed: ")) << result.error();
}

TEST(FeedbackUpload, AnAddressThatIsNotHttpFailsBeforeAnyConnection) {
    // Two addresses have a scheme other than http or https and the third is no URL at all. The
    // "client failed" prefix tells these apart from "request failed", which stands for trouble
    // while connecting or waiting.
    for (const char* endpoint : {"file:///etc/passwd", "ftp://127.0.0.1/api/feedback", "not a url"}) {
        SCOPED_TRACE(endpoint);
        const Status result = upload_feedback(sample_input(endpoint));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Feedback client failed: ")) << result.error();
    }
}

TEST(FeedbackUpload, ADroppedReceiverLeavesTheThreadToEndQuietly) {
    testing::FakeFeedbackService service;
    auto channel = make_channel<Status>();
    FeedbackUploadInput input = sample_input(service.endpoint());
    input.results = std::move(channel.sender);
    { Receiver<Status> gone = std::move(channel.receiver); }
    // The receiver was destroyed in the inner scope above, before the worker starts, so its send
    // is certain to find nobody listening.
    std::thread worker(feedback_upload_thread, std::move(input));
    worker.join();
    // The upload itself still happens; only its result is lost.
    EXPECT_EQ(service.seen().size(), 1u);
}

TEST(FeedbackUpload, TheEndpointIsTheOriginOfTheUpdateCheckAddress) {
    const std::string builtin = "https://service.example";
    // Each row gives the configured address, the built-in origin and the expected endpoint. Only
    // scheme, host and port survive: surrounding spaces, path, query and fragment go, and so does
    // 443, the default port of https. An unusable or blank address falls back to the built-in
    // origin, and with that empty too there is no endpoint.
    const struct {
        std::optional<std::string> configured;
        std::string_view builtin_origin;
        std::optional<std::string> want;
    } cases[] = {
        {"http://127.0.0.1:8123/x?y", builtin, "http://127.0.0.1:8123/api/feedback"},
        {"  https://updates.example:8443/api/latest-version?c=1#f ", builtin, "https://updates.example:8443/api/feedback"},
        {"https://updates.example:443/v", builtin, "https://updates.example/api/feedback"},
        {"not a url", builtin, "https://service.example/api/feedback"},
        {"   ", builtin, "https://service.example/api/feedback"},
        {std::nullopt, builtin, "https://service.example/api/feedback"},
        {std::nullopt, "", std::nullopt},
        {"not a url", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.value_or("(unset)"));
        EXPECT_EQ(resolve_feedback_endpoint(c.configured, c.builtin_origin), c.want);
    }
}

}  // namespace
}  // namespace orvane::desktop
