// A fake feedback service on loopback: answers POST "/api/feedback" with the status it is
// given and records every request it receives.
#pragma once

#include "support/fake_http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::testing {

// The handler runs on the server's side while the test calls the other methods, so mutex_ guards
// both seen_ and status_. A test sets the status, lets the client post, waits for the count, then
// reads the copies.
class FakeFeedbackService {
public:
    struct Seen {
        std::string method;
        std::string path;
        std::string user_agent;
        std::string content_type;
        std::string body;
    };

    FakeFeedbackService() {
        http_.server().Post("/api/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // A header the request lacks is recorded as an empty string.
            seen_.push_back({req.method, req.path, req.get_header_value("User-Agent"),
                             req.get_header_value("Content-Type"), req.body});
            changed_.notify_all();
            res.status = status_;
            res.set_content("{\"ok\":true}", "application/json");
        });
        // Started only once the route is registered, so no request can arrive before its handler
        // exists.
        http_.start();
    }
    FakeFeedbackService(const FakeFeedbackService&) = delete;
    FakeFeedbackService& operator=(const FakeFeedbackService&) = delete;

    void reply(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    //! Waits (up to 5 s) until `count` requests have arrived.
    bool wait_for_requests(size_t count) {
        // The count runs from construction: after two requests, waiting for 2 returns at once and
        // a further one needs 3. False means the time ran out. True may come before the client has
        // its response, since the handler notifies first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    }
    [[nodiscard]] std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    [[nodiscard]] std::string base_url() const { return http_.base_url(); }
    [[nodiscard]] std::string endpoint() const { return http_.base_url() + "/api/feedback"; }

private:
    FakeHttpServer http_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    int status_ = 201;
};

}  // namespace orvane::testing
