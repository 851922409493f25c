// A libSQL pipeline server ("/v2/pipeline") on loopback over real SQLite
// files, answering as the Hrana protocol has a server answer. It checks the
// bearer token, keeps one SQLite connection per stream, hands out a fresh
// baton with every reply and runs execute, batch (with step conditions),
// sequence, describe, store_sql and close_sql requests. What a real server
// refuses it refuses too: a statement text holding no statement or more than
// one, arguments that do not match the statement's parameters, both `sql` and
// `sql_id` or neither, an unknown `sql_id`, a baton it never handed out or
// handed out before. Errors are Error objects ("message" and "code"); a
// protocol violation is answered HTTP 400 in plain text and ends the stream,
// as a real server does. Several files can be served, each under its own URL
// path; no two servers of a process hand out the same URL, as no two remote
// databases share one.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
    //! How many SQL texts one stream may store, as a real server allows.
    static constexpr std::size_t kStoredSqlLimit = 50;

    //! Serves on `port` of 127.0.0.1, a free one when 0.
    explicit FakeLibsqlServer(std::string token, int port = 0) : token_(std::move(token)) {
        http_.server().Post(R"((.*)/v2/pipeline)", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
        http_.start(port);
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

    //! Serves `file` under `path` ("/name"), as a server that comes back
    //! where another one was; the location, as add_database gives it.
    std::string add_database_at(const std::string& path, const std::filesystem::path& file) {
        std::lock_guard lock(mutex_);
        files_[path] = file;
        return http_.base_url() + path;
    }

    [[nodiscard]] std::string base_url() const { return http_.base_url(); }
    [[nodiscard]] int pipeline_requests() const { return pipeline_requests_; }
    [[nodiscard]] int rejected_requests() const { return rejected_requests_; }
    //! Requests a real server would have refused as breaking the protocol.
    [[nodiscard]] int protocol_errors() const { return protocol_errors_; }
    [[nodiscard]] std::size_t open_streams() {
        std::lock_guard lock(mutex_);
        return streams_.size();
    }
    //! Drops every open stream, as a server does with idle ones; their batons
    //! are then answered as expired.
    void expire_streams() {
        std::lock_guard lock(mutex_);
        for (auto& [baton, stream] : streams_) {
            sqlite3_close_v2(stream.db);
            expired_.insert(baton);
        }
        streams_.clear();
    }
    //! From now on every reply (or only the one that opens a stream) names
    //! `path` under this server as the URL of its stream ("" for the server's
    //! root), and a request on a stream is only known there, as on a server
    //! that keeps its streams on one node.
    void set_stream_base_path(std::optional<std::string> path, bool only_when_opened = false) {
        std::lock_guard lock(mutex_);
        stream_base_path_ = std::move(path);
        base_url_only_when_opened_ = only_when_opened;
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
        std::map<std::int64_t, std::string> sqls;  // stored SQL texts, by id
        std::optional<Clock::time_point> write_began;
    };

    //! A request that breaks the protocol: the whole HTTP request fails.
    struct ProtocolError {
        std::string message;
    };

    //! A statement refused before it runs, with the error a real server gives.
    struct StatementError {
        json error;
    };

    //! One statement as the server takes it: its text and its arguments.
    struct Prepared {
        std::string sql;
        std::vector<json> args;
        std::vector<std::pair<std::string, json>> named_args;
        bool want_rows = true;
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
            reply(response, 401, error_object("Unauthorized: the token is not valid", "UNAUTHORIZED"));
            return;
        }
        const std::string path = request.matches[1];
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
            protocol_error(response, "Cannot deserialize client message from JSON: missing field `requests`");
            return;
        }
        Stream stream;
        std::string baton_in;
        if (body.contains("baton") && body["baton"].is_string()) {
            baton_in = body["baton"].get<std::string>();
            const auto found = streams_.find(baton_in);
            if (found == streams_.end()) {
                if (expired_.contains(baton_in)) {
                    reply(response, 500, error_object("The stream has expired due to inactivity", "STREAM_EXPIRED"));
                } else if (used_.contains(baton_in)) {
                    protocol_error(response, "Received a baton that has already been used");
                } else {
                    protocol_error(response, "Received an invalid baton");
                }
                return;
            }
            // A stream is only known where the server said its requests go.
            const std::string& expected = stream_base_path_ ? *stream_base_path_ : found->second.prefix;
            if (path != expected) {
                protocol_error(response, "Received an invalid baton");
                return;
            }
            stream = found->second;
            streams_.erase(found);  // a baton is good for one request
            used_.insert(baton_in);
            if (holds_write_lock(stream.db)) ++requests_holding_write_lock_;
        } else {
            const auto file = files_.find(path);
            if (file == files_.end()) {
                reply(response, 404, error_object("Namespace `" + path + "` doesn't exist", "NAMESPACE_DOESNT_EXIST"));
                return;
            }
            if (sqlite3_open_v2(file->second.c_str(), &stream.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) != SQLITE_OK) {
                sqlite3_close_v2(stream.db);
                reply(response, 500, error_object("cannot open the database file", "SQLITE_CANTOPEN"));
                return;
            }
            sqlite3_busy_timeout(stream.db, busy_timeout_ms_);
            stream.prefix = path;
        }
        lock.unlock();
        json results = json::array();
        bool closed = false;
        try {
            for (const auto& item : body["requests"]) {
                const auto started = Clock::now();
                if (closed) {
                    results.push_back(error_result(error_object("the stream is closed", "STREAM_CLOSED")));
                    continue;
                }
                const std::string type = item.is_object() ? item.value("type", std::string()) : std::string();
                if (type == "close") {
                    closed = true;
                    results.push_back(ok_result({{"type", "close"}}));
                } else if (type == "execute") {
                    results.push_back(run_execute(stream, item.value("stmt", json::object())));
                } else if (type == "batch") {
                    results.push_back(batch(stream, item.value("batch", json::object())));
                } else if (type == "describe") {
                    results.push_back(describe(stream.db, sql_of(stream, item)));
                } else if (type == "sequence") {
                    results.push_back(sequence(stream.db, sql_of(stream, item)));
                } else if (type == "store_sql") {
                    results.push_back(store_sql(stream, item));
                } else if (type == "close_sql") {
                    stream.sqls.erase(sql_id_of(item));
                    results.push_back(ok_result({{"type", "close_sql"}}));
                } else if (type == "get_autocommit") {
                    throw ProtocolError{"The `get_autocommit` request is only supported in protocol version hrana3 "
                                        "and higher"};
                } else {
                    throw ProtocolError{"Cannot deserialize client message from JSON: unknown variant `" + type + "`"};
                }
                track_write_lock(stream, started, closed);
            }
        } catch (const ProtocolError& error) {
            // The server drops the stream, and any transaction on it.
            sqlite3_close_v2(stream.db);
            protocol_error(response, error.message);
            return;
        }
        if (after_request_) after_request_(body["requests"]);
        json baton = nullptr;
        lock.lock();
        if (closed) {
            sqlite3_close_v2(stream.db);
        } else {
            const std::string next = "baton-" + std::to_string(++baton_counter_);
            streams_[next] = std::move(stream);
            baton = next;
        }
        const bool names_base = stream_base_path_ && (!base_url_only_when_opened_ || baton_in.empty());
        json base_url = names_base ? json(http_.base_url() + *stream_base_path_) : json(nullptr);
        reply(response, 200, {{"baton", baton}, {"base_url", base_url}, {"results", results}});
    }

    static void reply(httplib::Response& response, int status, const json& body) {
        response.status = status;
        // With the charset named, httplib leaves the reply uncompressed: a
        // brotli pass over every reply would cost the test more than its queries.
        response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                             "application/json; charset=utf-8");
    }

    void protocol_error(httplib::Response& response, const std::string& message) {
        ++protocol_errors_;
        response.status = 400;
        response.set_content(message, "text/plain; charset=utf-8");
    }

    static json error_object(const std::string& message, const std::string& code) {
        return {{"message", message}, {"code", code}};
    }
    static json error_result(json error) { return {{"type", "error"}, {"error", std::move(error)}}; }
    static json ok_result(json response) { return {{"type", "ok"}, {"response", std::move(response)}}; }

    static json sqlite_error(sqlite3* db) {
        const int code = sqlite3_errcode(db) & 0xff;
        const char* name = code == SQLITE_BUSY         ? "SQLITE_BUSY"
                           : code == SQLITE_LOCKED     ? "SQLITE_LOCKED"
                           : code == SQLITE_CONSTRAINT ? "SQLITE_CONSTRAINT"
                           : code == SQLITE_READONLY   ? "SQLITE_READONLY"
                           : code == SQLITE_RANGE      ? "SQLITE_RANGE"
                                                       : "SQLITE_UNKNOWN";
        return error_object(std::string("SQLite error: ") + sqlite3_errmsg(db), name);
    }

    static std::int64_t sql_id_of(const json& item) {
        const auto found = item.find("sql_id");
        if (found == item.end() || !found->is_number_integer()) {
            throw ProtocolError{"Cannot deserialize client message from JSON: missing field `sql_id`"};
        }
        return found->get<std::int64_t>();
    }

    // The SQL text a statement, describe or sequence names: exactly one of
    // `sql` and `sql_id`, the latter stored on this stream before.
    static std::string sql_of(const Stream& stream, const json& item) {
        const auto text = item.find("sql");
        const auto id = item.find("sql_id");
        const bool has_text = text != item.end() && !text->is_null();
        const bool has_id = id != item.end() && !id->is_null();
        if (has_text && has_id) throw ProtocolError{"Either `sql` or `sql_id` are required, but not both"};
        if (!has_text && !has_id) throw ProtocolError{"Either `sql` or `sql_id` are required"};
        if (has_text) {
            if (!text->is_string()) throw ProtocolError{"Cannot deserialize client message from JSON: invalid `sql`"};
            return text->get<std::string>();
        }
        const std::int64_t sql_id = sql_id_of(item);
        const auto stored = stream.sqls.find(sql_id);
        if (stored == stream.sqls.end()) throw ProtocolError{"SQL text " + std::to_string(sql_id) + " not found"};
        return stored->second;
    }

    json store_sql(Stream& stream, const json& item) {
        const std::int64_t sql_id = sql_id_of(item);
        const auto text = item.find("sql");
        if (text == item.end() || !text->is_string()) {
            throw ProtocolError{"Cannot deserialize client message from JSON: missing field `sql`"};
        }
        if (stream.sqls.contains(sql_id)) throw ProtocolError{"SQL text " + std::to_string(sql_id) + " already exists"};
        if (stream.sqls.size() >= kStoredSqlLimit) {
            return error_result(error_object("The server already stores " + std::to_string(stream.sqls.size()) +
                                                 " SQL texts, it cannot store more",
                                             "SQL_STORE_TOO_MANY"));
        }
        stream.sqls[sql_id] = text->get<std::string>();
        return ok_result({{"type", "store_sql"}});
    }

    // White space, comments and empty statements from `at` on: what may
    // follow the one statement of a text.
    static bool only_blank_from(const std::string& sql, std::size_t at) {
        while (at < sql.size()) {
            const char c = sql[at];
            if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == ';') {
                ++at;
            } else if (sql.compare(at, 2, "--") == 0) {
                const auto end = sql.find('\n', at);
                at = end == std::string::npos ? sql.size() : end + 1;
            } else if (sql.compare(at, 2, "/*") == 0) {
                const auto end = sql.find("*/", at + 2);
                at = end == std::string::npos ? sql.size() : end + 2;
            } else {
                return false;
            }
        }
        return true;
    }

    // A real server parses the text first: it must hold exactly one statement.
    static void check_single_statement(const std::string& sql) {
        if (only_blank_from(sql, 0)) {
            throw StatementError{error_object("SQL string does not contain any statement", "SQL_NO_STATEMENT")};
        }
        // The first statement ends at the first ";" after which the text so far
        // is a complete statement (a trigger's body holds several).
        for (std::size_t at = sql.find(';'); at != std::string::npos; at = sql.find(';', at + 1)) {
            if (sqlite3_complete(sql.substr(0, at + 1).c_str()) == 0) continue;
            if (!only_blank_from(sql, at + 1)) {
                throw StatementError{
                    error_object("SQL string contains more than one statement", "SQL_MANY_STATEMENTS")};
            }
            return;
        }
    }

    static json value_of(const json& value) {
        if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) {
            throw ProtocolError{"Value type not recognized"};
        }
        return value;
    }

    // A statement as the server reads it, before anything runs.
    static Prepared prepare_statement(const Stream& stream, const json& stmt) {
        if (!stmt.is_object()) throw ProtocolError{"Cannot deserialize client message from JSON: invalid `stmt`"};
        Prepared prepared;
        prepared.sql = sql_of(stream, stmt);
        check_single_statement(prepared.sql);
        for (const auto& arg : stmt.value("args", json::array())) prepared.args.push_back(value_of(arg));
        for (const auto& arg : stmt.value("named_args", json::array())) {
            if (!arg.is_object() || !arg.contains("name") || !arg["name"].is_string() || !arg.contains("value")) {
                throw ProtocolError{"Cannot deserialize client message from JSON: invalid `named_args`"};
            }
            prepared.named_args.emplace_back(arg["name"].get<std::string>(), value_of(arg["value"]));
        }
        if (!prepared.args.empty() && !prepared.named_args.empty()) {
            throw StatementError{error_object("Specifying both positional and named arguments is not supported",
                                              "ARGS_BOTH_POSITIONAL_AND_NAMED")};
        }
        if (const auto want = stmt.find("want_rows"); want != stmt.end() && want->is_boolean()) {
            prepared.want_rows = want->get<bool>();
        }
        return prepared;
    }

    json run_execute(Stream& stream, const json& stmt) {
        try {
            json result = execute(stream.db, prepare_statement(stream, stmt));
            if (result.contains("error")) return error_result(std::move(result["error"]));
            return ok_result({{"type", "execute"}, {"result", std::move(result)}});
        } catch (const StatementError& error) {
            return error_result(error.error);
        }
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

    static json args_invalid(const std::string& detail) {
        return error_object("Arguments do not match SQL parameters: " + detail, "ARGS_INVALID");
    }

    // Binds the arguments as a real server does: every parameter needs a
    // value, by position ("?" and "?NNN") or by name (":a", "@a", "$a", the
    // name given with or without its sign); more values than parameters fail.
    static std::optional<json> bind_arguments(sqlite3_stmt* statement, const Prepared& prepared) {
        const int count = sqlite3_bind_parameter_count(statement);
        const std::size_t given = prepared.named_args.empty() ? prepared.args.size() : prepared.named_args.size();
        if (static_cast<std::size_t>(count) < given) {
            return args_invalid("too many parameters, expected " + std::to_string(count) + " found " +
                                std::to_string(given));
        }
        const auto positional = [&](std::size_t position) -> const json* {
            if (!prepared.named_args.empty() || position == 0 || position > prepared.args.size()) return nullptr;
            return &prepared.args[position - 1];
        };
        const auto named = [&](const std::string& name) -> const json* {
            for (const auto& [given_name, value] : prepared.named_args) {
                if (given_name == name || given_name == name.substr(1)) return &value;
            }
            return nullptr;
        };
        for (int i = 1; i <= count; ++i) {
            const char* name = sqlite3_bind_parameter_name(statement, i);
            const json* value = nullptr;
            if (name == nullptr) {
                value = positional(static_cast<std::size_t>(i));
            } else if (name[0] == '?') {
                value = positional(static_cast<std::size_t>(std::stoul(name + 1)));
            } else {
                value = named(name);
            }
            if (value == nullptr) {
                if (sqlite3_stmt_isexplain(statement) != 0) return std::nullopt;
                return args_invalid("value for parameter " + (name != nullptr ? std::string(name) : std::to_string(i)) +
                                    " not found");
            }
            if (!bind(statement, i, *value)) return args_invalid("value for parameter " + std::to_string(i) + " is bad");
        }
        return std::nullopt;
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

    // The statement's result, or {"error": ...} when it failed.
    static json execute(sqlite3* db, const Prepared& prepared) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, prepared.sql.c_str(), static_cast<int>(prepared.sql.size()), &statement,
                               nullptr) != SQLITE_OK) {
            return {{"error", sqlite_error(db)}};
        }
        if (auto refused = bind_arguments(statement, prepared)) {
            sqlite3_finalize(statement);
            return {{"error", *refused}};
        }
        json rows = json::array();
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                json error = sqlite_error(db);
                sqlite3_finalize(statement);
                return {{"error", error}};
            }
            if (!prepared.want_rows) continue;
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
        return result;
    }

    // A condition of a batch step over the outcomes of the steps before it;
    // a step it names must come before the one it guards.
    static bool holds(const json& condition, const std::vector<int>& outcomes, std::size_t step_index) {
        const std::string type = condition.value("type", std::string());
        const auto outcome_of = [&](const json& step) {
            if (!step.is_number_unsigned() || step.get<std::size_t>() >= step_index) {
                throw ProtocolError{"Invalid reference to step in a batch condition"};
            }
            return outcomes[step.get<std::size_t>()];
        };
        if (type == "ok") return outcome_of(condition.at("step")) == 1;
        if (type == "error") return outcome_of(condition.at("step")) == -1;
        if (type == "not") return !holds(condition.at("cond"), outcomes, step_index);
        if (type == "and" || type == "or") {
            const bool all = type == "and";
            bool value = all;
            for (const auto& part : condition.at("conds")) {
                if (holds(part, outcomes, step_index) != all) value = !all;
            }
            return value;
        }
        if (type == "is_autocommit") {
            throw ProtocolError{"BatchCond of type `is_autocommit` is only supported in protocol version hrana3 and "
                                "higher"};
        }
        throw ProtocolError{"BatchCond type not recognized"};
    }

    // Reads every step first, as a real server does: a step it refuses fails
    // the whole batch before any runs. Then runs the steps in order, each
    // when its condition holds; a step is recorded as 1 (ran), -1 (failed)
    // or 0 (skipped).
    json batch(Stream& stream, const json& body) {
        std::vector<Prepared> prepared;
        const json steps = body.value("steps", json::array());
        try {
            for (const auto& step : steps) prepared.push_back(prepare_statement(stream, step.value("stmt", json())));
        } catch (const StatementError& error) {
            return error_result(error.error);
        }
        json step_results = json::array();
        json step_errors = json::array();
        std::vector<int> outcomes;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const json& step = steps[i];
            if (step.contains("condition") && !step["condition"].is_null() &&
                !holds(step["condition"], outcomes, i)) {
                outcomes.push_back(0);
                step_results.push_back(nullptr);
                step_errors.push_back(nullptr);
                continue;
            }
            const auto started = Clock::now();
            json result = execute(stream.db, prepared[i]);
            track_write_lock(stream, started);
            if (!result.contains("error")) {
                outcomes.push_back(1);
                step_results.push_back(std::move(result));
                step_errors.push_back(nullptr);
            } else {
                outcomes.push_back(-1);
                step_results.push_back(nullptr);
                step_errors.push_back(std::move(result["error"]));
            }
        }
        return ok_result({{"type", "batch"}, {"result", {{"step_results", step_results}, {"step_errors", step_errors}}}});
    }

    static json describe(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            return error_result(sqlite_error(db));
        }
        if (statement == nullptr) {
            return error_result(error_object("SQL string does not contain any statement", "SQL_NO_STATEMENT"));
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
        return ok_result({{"type", "describe"}, {"result", result}});
    }

    static json sequence(sqlite3* db, const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return error_result(sqlite_error(db));
        return ok_result({{"type", "sequence"}});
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
    std::set<std::string> used_;
    std::set<std::string> expired_;
    std::optional<std::string> stream_base_path_;
    bool base_url_only_when_opened_ = false;
    std::string last_authorization_;
    std::uint64_t baton_counter_ = 0;
    int busy_timeout_ms_ = 0;
    std::chrono::microseconds longest_write_lock_{};
    std::atomic<int> pipeline_requests_ = 0;
    std::atomic<int> rejected_requests_ = 0;
    std::atomic<int> protocol_errors_ = 0;
    std::atomic<int> requests_holding_write_lock_ = 0;
    FakeHttpServer http_;
};

}  // namespace orvane::testing
