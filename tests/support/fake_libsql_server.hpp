// A libSQL pipeline server ("/v2/pipeline") on loopback over real SQLite
// files. Checks the bearer token, keeps one SQLite connection per stream,
// hands out a fresh baton with every reply and runs execute, batch (with step
// conditions), sequence, describe and close requests. Several files can be
// served, each under its own URL path; no two servers of a process hand out
// the same URL, as no two remote databases share one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "support/fake_http_server.hpp"
#include "util/hash.hpp"

namespace orvane::testing {

class FakeLibsqlServer {
public:
    explicit FakeLibsqlServer(std::string token) : token_(std::move(token)) {
        http_.server().Post(R"((.*)/v2/pipeline)", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
        http_.start();
    }
    FakeLibsqlServer(const FakeLibsqlServer&) = delete;
    FakeLibsqlServer& operator=(const FakeLibsqlServer&) = delete;
    ~FakeLibsqlServer() {
        http_.stop();
        for (auto& [baton, stream] : streams_) sqlite3_close_v2(stream.db);
    }

    //! The location under which `file` is served ("http://127.0.0.1:port/dbN").
    std::string add_database(const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        for (const auto& [prefix, served] : files_) {
            if (served == file) return http_.base_url() + prefix;
        }
        const std::string prefix = "/" + instance_ + "db" + std::to_string(files_.size());
        files_[prefix] = file;
        return http_.base_url() + prefix;
    }

    [[nodiscard]] int pipeline_requests() const { return pipeline_requests_; }
    [[nodiscard]] int rejected_requests() const { return rejected_requests_; }
    [[nodiscard]] std::size_t open_streams() {
        std::lock_guard lock(mutex_);
        return streams_.size();
    }
    //! Drops every open stream, as a server does with idle ones.
    void expire_streams() {
        std::lock_guard lock(mutex_);
        for (auto& [baton, stream] : streams_) sqlite3_close_v2(stream.db);
        streams_.clear();
    }
    //! How long a new stream's statements wait for another stream's write lock
    //! (0, the default, fails at once with "database is locked").
    void set_busy_timeout(int milliseconds) {
        std::lock_guard lock(mutex_);
        busy_timeout_ms_ = milliseconds;
    }
    //! The longest time a stream held the write lock, from the start of the
    //! statement that took it to the end of the one that let it go.
    [[nodiscard]] std::chrono::microseconds longest_write_lock() {
        std::lock_guard lock(mutex_);
        return longest_write_lock_;
    }
    void reset_longest_write_lock() {
        std::lock_guard lock(mutex_);
        longest_write_lock_ = {};
    }
    //! Requests that came on a stream already holding the write lock: each one
    //! kept every other writer waiting across a round trip of the client.
    [[nodiscard]] int requests_holding_write_lock() const { return requests_holding_write_lock_; }
    //! Called with the requests of every pipeline after they ran and before
    //! the reply goes out, on the server's thread; set it before use.
    void set_after_request(std::function<void(const nlohmann::json& requests)> hook) {
        std::lock_guard lock(mutex_);
        after_request_ = std::move(hook);
    }
    //! The Authorization header of the last request ("" when it had none).
    [[nodiscard]] std::string last_authorization() {
        std::lock_guard lock(mutex_);
        return last_authorization_;
    }

private:
    using json = nlohmann::json;

    using Clock = std::chrono::steady_clock;

    struct Stream {
        sqlite3* db = nullptr;
        std::string prefix;
        std::optional<Clock::time_point> write_began;
    };

    static bool holds_write_lock(sqlite3* db) { return sqlite3_txn_state(db, nullptr) == SQLITE_TXN_WRITE; }

    // After a statement that began at `started`: when the stream took or let go of the write lock.
    void track_write_lock(Stream& stream, Clock::time_point started, bool closing = false) {
        const bool writing = !closing && holds_write_lock(stream.db);
        if (writing && !stream.write_began) stream.write_began = started;
        if (writing || !stream.write_began) return;
        const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *stream.write_began);
        stream.write_began.reset();
        std::lock_guard lock(mutex_);
        longest_write_lock_ = std::max(longest_write_lock_, held);
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        // The lock guards the maps only: statements run unlocked, so one stream's
        // open transaction never stalls another stream's requests.
        std::unique_lock lock(mutex_);
        ++pipeline_requests_;
        last_authorization_ = request.get_header_value("Authorization");
        if (last_authorization_ != "Bearer " + token_) {
            ++rejected_requests_;
            reply(response, 401, {{"error", "Unauthorized: the token is not valid"}});
            return;
        }
        const std::string prefix = request.matches[1];
        const auto file = files_.find(prefix);
        if (file == files_.end()) {
            reply(response, 404, {{"error", "no database here"}});
            return;
        }
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
            reply(response, 400, {{"error", "malformed pipeline request"}});
            return;
        }
        Stream stream;
        if (body.contains("baton") && body["baton"].is_string()) {
            const auto found = streams_.find(body["baton"].get<std::string>());
            if (found == streams_.end() || found->second.prefix != prefix) {
                reply(response, 400, {{"error", "The stream has expired due to inactivity"}});
                return;
            }
            stream = found->second;
            streams_.erase(found);  // a baton is good for one request
            if (holds_write_lock(stream.db)) ++requests_holding_write_lock_;
        } else {
            if (sqlite3_open_v2(file->second.c_str(), &stream.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) != SQLITE_OK) {
                sqlite3_close_v2(stream.db);
                reply(response, 500, {{"error", "cannot open the database file"}});
                return;
            }
            sqlite3_busy_timeout(stream.db, busy_timeout_ms_);
            stream.prefix = prefix;
        }
        lock.unlock();
        json results = json::array();
        bool closed = false;
        for (const auto& item : body["requests"]) {
            const std::string type = item.value("type", std::string());
            const auto started = Clock::now();
            if (closed) {
                results.push_back(error_result("the stream is closed", "STREAM_CLOSED"));
            } else if (type == "close") {
                closed = true;
                results.push_back({{"type", "ok"}, {"response", {{"type", "close"}}}});
            } else if (type == "execute") {
                results.push_back(execute(stream.db, item.at("stmt")));
            } else if (type == "batch") {
                results.push_back(batch(stream, item.value("batch", json::object())));
            } else if (type == "describe") {
                results.push_back(describe(stream.db, item.value("sql", std::string())));
            } else if (type == "sequence") {
                results.push_back(sequence(stream.db, item.value("sql", std::string())));
            } else {
                results.push_back(error_result("unknown request type", "PROTOCOL"));
            }
            track_write_lock(stream, started, closed);
        }
        if (after_request_) after_request_(body["requests"]);
        json baton = nullptr;
        lock.lock();
        if (closed) {
            sqlite3_close_v2(stream.db);
        } else {
            const std::string next = "baton-" + std::to_string(++baton_counter_);
            streams_[next] = stream;
            baton = next;
        }
        reply(response, 200, {{"baton", baton}, {"base_url", nullptr}, {"results", results}});
    }

    static void reply(httplib::Response& response, int status, const json& body) {
        response.status = status;
        // With the charset named, httplib leaves the reply uncompressed: a
        // brotli pass over every reply would cost the test more than its queries.
        response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                             "application/json; charset=utf-8");
    }

    static json error_result(const std::string& message, const std::string& code) {
        return {{"type", "error"}, {"error", {{"message", message}, {"code", code}}}};
    }

    static json sqlite_error(sqlite3* db) {
        const int code = sqlite3_errcode(db) & 0xff;
        const char* name = code == SQLITE_BUSY ? "SQLITE_BUSY"
                           : code == SQLITE_CONSTRAINT ? "SQLITE_CONSTRAINT"
                                                       : "SQLITE_ERROR";
        return error_result(std::string("SQLite error: ") + sqlite3_errmsg(db), name);
    }

    static json cell(sqlite3_stmt* statement, int index) {
        switch (sqlite3_column_type(statement, index)) {
            case SQLITE_INTEGER:
                return {{"type", "integer"}, {"value", std::to_string(sqlite3_column_int64(statement, index))}};
            case SQLITE_FLOAT: return {{"type", "float"}, {"value", sqlite3_column_double(statement, index)}};
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
                return {{"type", "text"},
                        {"value", std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)))}};
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
                std::string encoded = orvane::base64_encode(
                    std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))));
                while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();  // as libSQL servers send it
                return {{"type", "blob"}, {"base64", encoded}};
            }
            default: return {{"type", "null"}};
        }
    }

    static bool bind(sqlite3_stmt* statement, int index, const json& value) {
        const std::string type = value.at("type").get<std::string>();
        if (type == "null") return sqlite3_bind_null(statement, index) == SQLITE_OK;
        if (type == "integer") {
            return sqlite3_bind_int64(statement, index, std::stoll(value.at("value").get<std::string>())) == SQLITE_OK;
        }
        if (type == "float") return sqlite3_bind_double(statement, index, value.at("value").get<double>()) == SQLITE_OK;
        if (type == "text") {
            const std::string text = value.at("value").get<std::string>();
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
                   SQLITE_OK;
        }
        if (type == "blob") {
            std::string encoded = value.at("base64").get<std::string>();
            while (encoded.size() % 4 != 0) encoded.push_back('=');
            auto bytes = orvane::base64_decode(encoded);
            if (!bytes) return false;
            return sqlite3_bind_blob64(statement, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        return false;
    }

    static json columns(sqlite3_stmt* statement) {
        json cols = json::array();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const char* decltype_text = sqlite3_column_decltype(statement, i);
            cols.push_back({{"name", sqlite3_column_name(statement, i)},
                            {"decltype", decltype_text != nullptr ? json(decltype_text) : json(nullptr)}});
        }
        return cols;
    }

    static json execute(sqlite3* db, const json& stmt) {
        const std::string sql = stmt.value("sql", std::string());
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            return sqlite_error(db);
        }
        const json args = stmt.value("args", json::array());
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!bind(statement, static_cast<int>(i + 1), args[i])) {
                sqlite3_finalize(statement);
                return error_result("bad argument", "ARGS_INVALID");
            }
        }
        json rows = json::array();
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                json error = sqlite_error(db);
                sqlite3_finalize(statement);
                return error;
            }
            json row = json::array();
            for (int c = 0; c < sqlite3_column_count(statement); ++c) row.push_back(cell(statement, c));
            rows.push_back(std::move(row));
        }
        json result = {{"cols", columns(statement)},
                       {"rows", rows},
                       // Like a libSQL server: the connection's count, stale after statements that change no rows.
                       {"affected_row_count", sqlite3_changes64(db)},
                       {"last_insert_rowid", std::to_string(sqlite3_last_insert_rowid(db))}};
        sqlite3_finalize(statement);
        return {{"type", "ok"}, {"response", {{"type", "execute"}, {"result", result}}}};
    }

    // A condition of a batch step over the outcomes of the steps before it.
    static bool holds(const json& condition, const std::vector<int>& outcomes) {
        const std::string type = condition.value("type", std::string());
        const auto outcome_of = [&](const json& step) {
            const auto index = step.get<std::size_t>();
            return index < outcomes.size() ? outcomes[index] : 0;
        };
        if (type == "ok") return outcome_of(condition.at("step")) == 1;
        if (type == "error") return outcome_of(condition.at("step")) == -1;
        if (type == "not") return !holds(condition.at("cond"), outcomes);
        if (type == "and" || type == "or") {
            const bool all = type == "and";
            for (const auto& part : condition.at("conds")) {
                if (holds(part, outcomes) != all) return !all;
            }
            return all;
        }
        return false;
    }

    // Runs the steps in order, each when its condition holds; a step is
    // recorded as 1 (ran), -1 (failed) or 0 (skipped).
    json batch(Stream& stream, const json& body) {
        json step_results = json::array();
        json step_errors = json::array();
        std::vector<int> outcomes;
        for (const auto& step : body.value("steps", json::array())) {
            if (step.contains("condition") && !step["condition"].is_null() && !holds(step["condition"], outcomes)) {
                outcomes.push_back(0);
                step_results.push_back(nullptr);
                step_errors.push_back(nullptr);
                continue;
            }
            const auto started = Clock::now();
            json result = execute(stream.db, step.at("stmt"));
            track_write_lock(stream, started);
            if (result.value("type", std::string()) == "ok") {
                outcomes.push_back(1);
                step_results.push_back(result["response"]["result"]);
                step_errors.push_back(nullptr);
            } else {
                outcomes.push_back(-1);
                step_results.push_back(nullptr);
                step_errors.push_back(result["error"]);
            }
        }
        return {{"type", "ok"},
                {"response", {{"type", "batch"}, {"result", {{"step_results", step_results}, {"step_errors", step_errors}}}}}};
    }

    static json describe(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            return sqlite_error(db);
        }
        json params = json::array();
        for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
            const char* name = sqlite3_bind_parameter_name(statement, i);
            params.push_back({{"name", name != nullptr ? json(name) : json(nullptr)}});
        }
        json result = {{"params", params},
                       {"cols", columns(statement)},
                       {"is_explain", sqlite3_stmt_isexplain(statement) != 0},
                       {"is_readonly", sqlite3_stmt_readonly(statement) != 0}};
        sqlite3_finalize(statement);
        return {{"type", "ok"}, {"response", {{"type", "describe"}, {"result", result}}}};
    }

    static json sequence(sqlite3* db, const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(db);
        return {{"type", "ok"}, {"response", {{"type", "sequence"}}}};
    }

    static std::string next_instance() {
        static std::atomic<int> instances = 0;
        const int instance = instances++;
        return instance == 0 ? std::string() : "s" + std::to_string(instance) + "-";
    }

    std::string token_;
    std::string instance_ = next_instance();
    std::function<void(const nlohmann::json&)> after_request_;
    std::mutex mutex_;
    std::map<std::string, std::filesystem::path> files_;
    std::map<std::string, Stream> streams_;
    std::string last_authorization_;
    std::uint64_t baton_counter_ = 0;
    int busy_timeout_ms_ = 0;
    std::chrono::microseconds longest_write_lock_{};
    std::atomic<int> pipeline_requests_ = 0;
    std::atomic<int> rejected_requests_ = 0;
    std::atomic<int> requests_holding_write_lock_ = 0;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
