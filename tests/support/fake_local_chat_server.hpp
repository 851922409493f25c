// A chat-model server on loopback as the local provider talks to it: POST /api/chat
// answered with one assistant message, after `delay` as a model that thinks; every request
// body is kept.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

namespace orvane::testing {

class FakeLocalChatServer {
public:
    explicit FakeLocalChatServer(std::string content, std::chrono::milliseconds delay = {})
        : content_(std::move(content)) {
        http_.server().Post("/api/chat", [this, delay](const httplib::Request& req, httplib::Response& res) {
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            nlohmann::json reply = {{"message", {{"role", "assistant"}, {"content", content_}}}};
            res.set_content(reply.dump(), "application/json");
        });
        http_.start();
    }
    FakeLocalChatServer(const FakeLocalChatServer&) = delete;
    FakeLocalChatServer& operator=(const FakeLocalChatServer&) = delete;

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }

    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

    //! The "model" of each request, in order.
    std::vector<std::string> models() {
        std::vector<std::string> out;
        for (const auto& body : bodies()) out.push_back(nlohmann::json::parse(body).value("model", std::string()));
        return out;
    }

private:
    std::string content_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
