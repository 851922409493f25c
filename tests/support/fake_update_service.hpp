// A fake update service on loopback: answers GET "/api/latest-version" with the status and
// body it is given, records each request's target and user agent, and can hold its replies
// until the test lets them go (bounded, so a forgotten release cannot hang a test).
#pragma once

#include "support/fake_http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

class FakeUpdateService {
public:
    struct Seen {
        std::string target;  //!< path and query as sent
        std::string user_agent;
    };

    FakeUpdateService() {
        http_.server().Get("/api/latest-version", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            seen_.push_back({req.target, req.get_header_value("User-Agent")});
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return !holding_; });
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        http_.start();
    }
    ~FakeUpdateService() {
        release();
        http_.stop();
    }
    FakeUpdateService(const FakeUpdateService&) = delete;
    FakeUpdateService& operator=(const FakeUpdateService&) = delete;

    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    //! Replies wait until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    //! Waits (up to 5 s) until `count` requests have arrived.
    bool wait_for_requests(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    }
    [[nodiscard]] std::vector<Seen> requests() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    //! The endpoint's URL, with `query` ("?x=1") after it.
    [[nodiscard]] std::string url(std::string_view query = {}) const {
        return http_.base_url() + "/api/latest-version" + std::string(query);
    }

private:
    FakeHttpServer http_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool holding_ = false;
    int status_ = 200;
    std::string body_ = R"({"latest":{"version":"2026.57.0"},"updateAvailable":false})";
};

}  // namespace orvane::testing
