// A fake TwelveLabs service on loopback and a clock that never really sleeps.
#pragma once

#include "support/fake_clock.hpp"
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/client.hpp"
#include "support/fake_http_server.hpp"

namespace orvane::testing {

namespace tl = orvane::processor::providers::twelvelabs;
using nlohmann::json;

//! Serves an upload session, presigned PUT URLs on the same port, chunk ETags,
//! upload status, the uploaded asset and analysis tasks. Once its chunks are
//! reported the asset is "processing" for a while, as the service processes
//! every upload, and a task on it is refused until it is "ready"; a task for a
//! model the service does not offer for analysis is refused as well. Requests
//! to the API without the expected x-api-key or JSON content type are answered
//! 401 and counted. Each request is handled under one lock; a test that reads
//! the records while a client may still be sending takes it through `locked`.
class FakeTwelveLabs {
public:
    static constexpr const char* kApiKey = "tl-test-key";

    // What the service hands out; change before the call under test.
    std::uint64_t chunk_size = 4;
    std::uint64_t total_chunks = 3;
    std::uint64_t urls_in_create_reply = 3;  //!< chunks 1..n come with the session
    json upload_headers = json::object();
    std::function<void(json&)> edit_create_reply;
    std::function<void(json&)> edit_presigned_reply;
    //! May change the PUT reply; `attempt` counts from 1 per chunk.
    std::function<void(std::uint64_t chunk, int attempt, httplib::Response&)> on_put;
    std::deque<json> upload_statuses;  //!< the last one repeats
    std::deque<json> task_statuses;
    std::function<void()> on_report;
    //! Asked first for every authorised API request (not the chunk PUTs), by method and
    //! path; returning true sends the reply it set instead of the service's own.
    std::function<bool(const std::string& method, const std::string& path, httplib::Response&)> intercept;
    //! How long the asset stays "processing" once its chunks are reported, on
    //! `asset_clock` (the real clock when null); then it is `asset_final_status`.
    std::chrono::milliseconds asset_processing_for{0};
    orvane::Clock* asset_clock = nullptr;
    std::string asset_final_status = "ready";
    //! The models an analysis task may name, as the service's reference lists them.
    std::set<std::string> analysis_models{"pegasus1.5"};

    // What the client sent.
    std::vector<json> create_bodies, presigned_bodies, report_bodies, task_bodies;
    std::map<std::uint64_t, std::string> chunks;
    std::vector<httplib::Headers> put_headers;
    int puts = 0, upload_polls = 0, asset_polls = 0, task_polls = 0, unauthorised = 0;
    //! Tasks refused because their asset was not ready yet.
    int tasks_before_ready = 0;
    //! Every API request that reached the service, authorised or not.
    std::atomic<int> api_requests{0};

    FakeTwelveLabs() {
        upload_statuses.push_back(json{{"status", "completed"}});
        task_statuses.push_back(json{{"status", "ready"}, {"result", {{"data", "generated text"}}}});
        auto& s = http_.server();
        s.Post("/v1.3/assets/multipart-uploads", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            create_bodies.push_back(json::parse(req.body));
            json reply = {{"upload_id", "up-1"},
                          {"asset_id", "asset-1"},
                          {"upload_urls", urls(1, urls_in_create_reply)},
                          {"upload_headers", upload_headers},
                          {"chunk_size", chunk_size},
                          {"total_chunks", total_chunks}};
            if (edit_create_reply) edit_create_reply(reply);
            res.set_content(reply.dump(), "application/json");
        });
        s.Post("/v1.3/assets/multipart-uploads/up-1/presigned-urls",
               [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mutex_);
                   if (!authorised(req, res)) return;
                   auto body = json::parse(req.body);
                   presigned_bodies.push_back(body);
                   json reply = {{"upload_urls", urls(body.at("start"), body.at("count"))}};
                   if (edit_presigned_reply) edit_presigned_reply(reply);
                   res.set_content(reply.dump(), "application/json");
               });
        s.Put(R"(/chunk/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            const auto index = std::stoull(req.matches[1]);
            if (req.has_header("x-api-key")) ++unauthorised;
            ++puts;
            put_headers.push_back(req.headers);
            const int attempt = ++put_attempts_[index];
            if (on_put) on_put(index, attempt, res);
            if (!res.has_header("ETag")) res.set_header("ETag", "\"etag-" + std::to_string(index) + "\"");
            if (res.status == -1 || (res.status >= 200 && res.status <= 299)) chunks[index] = req.body;
        });
        s.Post("/v1.3/assets/multipart-uploads/up-1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            report_bodies.push_back(json::parse(req.body));
            reported_at_ = clock().now();
            if (on_report) on_report();
            res.set_content("{}", "application/json");
        });
        s.Get("/v1.3/assets/multipart-uploads/up-1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            ++upload_polls;
            res.set_content(next(upload_statuses).dump(), "application/json");
        });
        s.Get("/v1.3/assets/asset-1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            ++asset_polls;
            json asset = {{"_id", "asset-1"}, {"method", "multipart"}, {"status", asset_status()}};
            if (!create_bodies.empty()) asset["filename"] = create_bodies.back().value("filename", "");
            res.set_content(asset.dump(), "application/json");
        });
        s.Post("/v1.3/analyze/tasks", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            auto body = json::parse(req.body);
            task_bodies.push_back(body);
            if (!analysis_models.contains(body.value("model_name", ""))) {
                res.status = 400;
                res.set_content(R"({"code":"parameter_invalid","message":"The model_name parameter is invalid."})",
                                "application/json");
                return;
            }
            // An asset uploaded here is usable once ready; one it never saw counts as an older, ready one.
            if (!create_bodies.empty() && asset_status() != "ready") {
                ++tasks_before_ready;
                res.status = 400;
                res.set_content(R"({"code":"parameter_invalid","message":"The asset asset-1 is not ready yet."})",
                                "application/json");
                return;
            }
            res.set_content(R"({"task_id":"task-1","status":"pending"})", "application/json");
        });
        s.Get("/v1.3/analyze/tasks/task-1", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (!authorised(req, res)) return;
            ++task_polls;
            res.set_content(next(task_statuses).dump(), "application/json");
        });
        http_.start();
    }

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }
    //! Runs `read` under the lock that every request is handled under.
    template <class F>
    auto locked(F&& read) {
        std::lock_guard lock(mutex_);
        return read(*this);
    }
    tl::Client client(FakeClock& clock, std::uint64_t timeout_secs = 600) const {
        return tl::make_client(timeout_secs, tl::ClientSettings{base_url(), &clock});
    }

private:
    orvane::Clock& clock() { return asset_clock != nullptr ? *asset_clock : *orvane::real_clock(); }
    std::string asset_status() {
        if (!reported_at_) return "waiting";
        return clock().now() - *reported_at_ < asset_processing_for ? "processing" : asset_final_status;
    }
    json urls(std::uint64_t start, std::uint64_t count) const {
        json list = json::array();
        for (std::uint64_t i = start; i < start + count; ++i) {
            list.push_back({{"chunk_index", i}, {"url", base_url() + "/chunk/" + std::to_string(i)}});
        }
        return list;
    }
    bool authorised(const httplib::Request& req, httplib::Response& res) {
        ++api_requests;
        if (req.get_header_value("x-api-key") == kApiKey &&
            req.get_header_value("Content-Type") == "application/json") {
            return !(intercept && intercept(req.method, req.path, res));
        }
        ++unauthorised;
        res.status = 401;
        res.set_content(R"({"message":"bad key"})", "application/json");
        return false;
    }
    static json next(std::deque<json>& replies) {
        json reply = replies.front();
        if (replies.size() > 1) replies.pop_front();
        return reply;
    }

    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> reported_at_;
    std::map<std::uint64_t, int> put_attempts_;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
