// A fake Gemini API on loopback: generateContent with scripted replies,
// embedContent with scripted or computed replies, the
// resumable upload (body streamed and hashed, never kept), file status polls
// with scripted states and file deletion. Every request is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"
#include "util/hash.hpp"

namespace orvane::testing {

class FakeGeminiServer {
public:
    static constexpr std::uint64_t kMaxKeptBody = 1 << 20;

    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    struct Recorded {
        std::string method;
        std::string path;
        std::string key;  //!< the "key" query value
        httplib::Headers headers;
        std::string body;  //!< empty when larger than kMaxKeptBody
        std::uint64_t body_size = 0;
        std::string body_sha256;  //!< of a streamed body
    };

    static Reply text_reply(const std::string& text) {
        return {200, R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}]})", {}};
    }

    //! A reply whose text part is `text`, escaped as a JSON string.
    static Reply json_text_reply(const std::string& text) {
        nlohmann::json body = {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}};
        return {200, body.dump(), {}};
    }

    FakeGeminiServer() {
        auto& s = http_.server();
        s.Post(R"(/v1beta/models/([^/]+):generateContent)",
               [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                   record_streamed(req, reader);
                   wait_while_held();
                   serve(next_generate_reply(), res);
               });
        s.Post(R"(/v1beta/models/([^/]+):embedContent)", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, req.body);
            Reply reply;
            std::function<Reply(const std::string&)> handler;
            {
                std::lock_guard lock(mutex_);
                reply = default_embed_reply;
                handler = embed_handler;
                if (!embed_replies.empty()) {
                    reply = embed_replies.front();
                    embed_replies.pop_front();
                    handler = nullptr;
                }
            }
            if (handler) reply = handler(req.body);
            serve(reply, res);
        });
        s.Post("/upload/v1beta/files", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, req.body);
            std::lock_guard lock(mutex_);
            res.status = start_status;
            if (send_upload_url) res.set_header("x-goog-upload-url", http_.base_url() + "/upload-session/1?upload_id=u1");
            res.set_content(start_body, "application/json");
        });
        s.Post("/upload-session/1", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
            record_streamed(req, reader);
            std::lock_guard lock(mutex_);
            res.status = 200;
            res.set_content(upload_reply, "application/json");
        });
        s.Get(R"(/v1beta/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, req.body);
            std::lock_guard lock(mutex_);
            std::string state = "ACTIVE";
            if (!poll_states.empty()) {
                state = poll_states.front();
                if (poll_states.size() > 1) poll_states.pop_front();
            }
            res.set_content(R"({"name":"files/abc","state":")" + state + R"("})", "application/json");
        });
        s.Delete(R"(/v1beta/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req, req.body);
            std::lock_guard lock(mutex_);
            res.status = delete_status;
            res.set_content(delete_status == 200 ? "{}" : R"({"error":{"message":"delete refused"}})",
                            "application/json");
        });
        http_.start();
    }

    ~FakeGeminiServer() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        released_.notify_all();
        http_.stop();
    }
    FakeGeminiServer(const FakeGeminiServer&) = delete;
    FakeGeminiServer& operator=(const FakeGeminiServer&) = delete;

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }

    //! Replies of generateContent in order; when they run out, `default_generate_reply`.
    void queue_generate(Reply reply) {
        std::lock_guard lock(mutex_);
        generate_replies.push_back(std::move(reply));
    }

    void queue_embed(Reply reply) {
        std::lock_guard lock(mutex_);
        embed_replies.push_back(std::move(reply));
    }

    //! While set, each generateContent request is read and recorded, then left without an
    //! answer for up to `hold`, as a hung provider leaves it; the server's end releases it.
    void hold_generate(std::chrono::milliseconds hold) {
        std::lock_guard lock(mutex_);
        generate_hold_ = hold;
    }

    std::vector<Recorded> recorded() {
        std::lock_guard lock(mutex_);
        return requests;
    }

    std::vector<std::string> recorded_lines() {
        std::vector<std::string> lines;
        for (const auto& r : recorded()) lines.push_back(r.method + " " + r.path);
        return lines;
    }

    // Scripting, set before the call under test.
    Reply default_generate_reply = text_reply("analysis text");
    Reply default_embed_reply{200, R"({"embedding":{"values":[0.25,-1,3]}})", {}};
    //! When set, answers the embedContent requests that no queued reply answers,
    //! from the request body (called on the server's thread, without the lock).
    std::function<Reply(const std::string& body)> embed_handler;
    int start_status = 200;
    std::string start_body = "{}";
    bool send_upload_url = true;
    std::string upload_reply = R"({"file":{"name":"files/abc","uri":"https://files.example/abc"}})";
    std::deque<std::string> poll_states;  //!< the last one repeats
    int delete_status = 200;

private:
    void wait_while_held() {
        std::unique_lock lock(mutex_);
        if (generate_hold_.count() > 0) released_.wait_for(lock, generate_hold_, [this] { return closing_; });
    }

    Reply next_generate_reply() {
        std::lock_guard lock(mutex_);
        if (generate_replies.empty()) return default_generate_reply;
        Reply reply = generate_replies.front();
        generate_replies.pop_front();
        return reply;
    }

    static void serve(const Reply& reply, httplib::Response& res) {
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        res.set_content(reply.body, "application/json");
    }

    static Recorded make_record(const httplib::Request& req, const std::string& body) {
        Recorded entry;
        entry.method = req.method;
        entry.path = req.path;
        entry.key = req.get_param_value("key");
        entry.headers = req.headers;
        entry.body = body;
        entry.body_size = body.size();
        return entry;
    }

    //! Reads the body in pieces: hashed always, kept only when small, so that a
    //! large upload costs the fake no memory.
    void record_streamed(const httplib::Request& req, const httplib::ContentReader& reader) {
        Sha256 hasher;
        std::uint64_t size = 0;
        std::string kept;
        reader([&](const char* data, size_t length) {
            hasher.update(std::string_view(data, length));
            size += length;
            if (size <= kMaxKeptBody) kept.append(data, length);
            return true;
        });
        Recorded entry = make_record(req, "");
        if (size <= kMaxKeptBody) entry.body = std::move(kept);
        entry.body_size = size;
        entry.body_sha256 = hasher.finish_hex();
        std::lock_guard lock(mutex_);
        requests.push_back(std::move(entry));
    }

    void record(const httplib::Request& req, const std::string& body) {
        Recorded entry = make_record(req, body);
        std::lock_guard lock(mutex_);
        requests.push_back(std::move(entry));
    }

    FakeHttpServer http_;
    std::mutex mutex_;
    std::deque<Reply> generate_replies;
    std::deque<Reply> embed_replies;
    std::vector<Recorded> requests;
    std::chrono::milliseconds generate_hold_{0};
    bool closing_ = false;
    std::condition_variable released_;
};

}  // namespace orvane::testing
