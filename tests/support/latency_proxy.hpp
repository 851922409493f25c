// A loopback HTTP proxy that holds every request for a fixed delay before
// passing it on, as a distant server's round trip would, and counts them.
// POST bodies and their replies travel unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

#include "support/fake_http_server.hpp"

namespace orvane::testing {

class LatencyProxy {
public:
    //! Forwards to `target` ("http://127.0.0.1:port"), adding `delay` to every request.
    LatencyProxy(std::string target, std::chrono::milliseconds delay) : target_(std::move(target)), delay_(delay) {
        http_.server().Post(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            forward(request, response);
        });
        // The client's pipeline requests are serial; a few workers serve several clients at once.
        http_.server().new_task_queue = [] { return new httplib::ThreadPool(8); };
        http_.start();
    }
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    //! The proxy's base URL; a path after it reaches the same path on the target.
    [[nodiscard]] std::string base_url() const { return http_.base_url(); }
    //! `location` (a URL on the target) as reached through the proxy.
    [[nodiscard]] std::string route(const std::string& location) const {
        return location.rfind(target_, 0) == 0 ? base_url() + location.substr(target_.size()) : location;
    }
    [[nodiscard]] int requests() const { return requests_.load(); }
    void reset_requests() { requests_ = 0; }

private:
    void forward(const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        std::this_thread::sleep_for(delay_);
        httplib::Client client(target_);
        client.set_tcp_nodelay(true);
        httplib::Headers headers;
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") headers.emplace(name, value);
        }
        const std::string type = request.get_header_value("Content-Type");
        auto reply = client.Post(request.path, headers, request.body, type.empty() ? "application/json" : type);
        if (!reply) {
            response.status = 502;
            response.set_content("{\"error\":\"proxy could not reach the server\"}", "application/json");
            return;
        }
        response.status = reply->status;
        response.set_content(reply->body, reply->get_header_value("Content-Type"));
    }

    std::string target_;
    std::chrono::milliseconds delay_;
    std::atomic<int> requests_ = 0;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
