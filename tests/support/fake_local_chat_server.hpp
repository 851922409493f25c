// A chat-model server on loopback as the local provider talks to it: POST /api/chat
// answered with one assistant message, after `delay` as a model that thinks, or with the
// queued replies first; every request body is kept.
#pragma once

#include <chrono>
#include <deque>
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
            if (!replies_.empty()) {
                const Reply reply = std::move(replies_.front());
                replies_.pop_front();
                res.status = reply.status;
                res.set_content(reply.body, reply.content_type);
                return;
            }
            nlohmann::json reply = {{"message", {{"role", "assistant"}, {"content", content_}}}};
            res.set_content(reply.dump(), "application/json");
        });
        http_.start();
    }
    FakeLocalChatServer(const FakeLocalChatServer&) = delete;
    FakeLocalChatServer& operator=(const FakeLocalChatServer&) = delete;

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }

    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
    };
    //! Answers the next requests with these, in order, before the assistant message.
    void queue_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
    }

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
    std::deque<Reply> replies_;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
