#include "processor/persistence/remote_database.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/hash.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

using nlohmann::json;

bool remote_database_starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// ---- SQL classification ----------------------------------------------------

// What a statement does to the transaction state and the change counters.
enum class SqlKind { Other, Begin, End, Insert, Change, With };

// The upper-cased words at the start of the SQL, after white space and comments.
std::vector<std::string> leading_words(std::string_view sql, std::size_t count) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            const auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            const auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            std::string word;
            while (i < sql.size() && ((sql[i] >= 'a' && sql[i] <= 'z') || (sql[i] >= 'A' && sql[i] <= 'Z'))) {
                word.push_back(sql[i] >= 'a' ? static_cast<char>(sql[i] - 'a' + 'A') : sql[i]);
                ++i;
            }
            words.push_back(std::move(word));
        } else {
            break;
        }
    }
    return words;
}

SqlKind classify_sql(std::string_view sql) {
    const auto words = leading_words(sql, 3);
    if (words.empty()) return SqlKind::Other;
    const std::string& first = words[0];
    if (first == "BEGIN") return SqlKind::Begin;
    if (first == "COMMIT" || first == "END") return SqlKind::End;
    if (first == "ROLLBACK") {
        // "ROLLBACK [TRANSACTION] TO ..." only undoes a savepoint.
        std::size_t next = 1;
        if (next < words.size() && words[next] == "TRANSACTION") ++next;
        if (next < words.size() && words[next] == "TO") return SqlKind::Other;
        return SqlKind::End;
    }
    if (first == "INSERT" || first == "REPLACE") return SqlKind::Insert;
    if (first == "UPDATE" || first == "DELETE") return SqlKind::Change;
    if (first == "WITH") return SqlKind::With;
    return SqlKind::Other;
}

// ---- Values ----------------------------------------------------------------

Status check_sendable(const Value& value) {
    if (const auto* text = value.if_text(); text != nullptr && !is_valid_utf8(*text)) {
        return fail("text value is not valid UTF-8 and cannot be sent to a remote database");
    }
    if (const auto* real = value.if_real(); real != nullptr && std::isinf(*real)) {
        return fail("infinite real values cannot be sent to a remote database");
    }
    return {};
}

json value_to_json(const Value& value) {
    switch (value.type()) {
        case ValueType::Null: return {{"type", "null"}};
        case ValueType::Integer: return {{"type", "integer"}, {"value", std::to_string(*value.if_integer())}};
        case ValueType::Real:
            // SQLite binds a NaN as NULL.
            if (std::isnan(*value.if_real())) return {{"type", "null"}};
            return {{"type", "float"}, {"value", *value.if_real()}};
        case ValueType::Text: return {{"type", "text"}, {"value", *value.if_text()}};
        case ValueType::Blob: {
            const Blob& blob = *value.if_blob();
            return {{"type", "blob"},
                    {"base64", base64_encode(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()))}};
        }
    }
    return {{"type", "null"}};
}

Result<Value> value_from_json(const json& cell) {
    constexpr const char* kUnreadable = "remote database sent an unreadable value";
    if (!cell.is_object() || !cell.contains("type") || !cell["type"].is_string()) return fail(kUnreadable);
    const std::string type = cell["type"].get<std::string>();
    if (type == "null") return Value();
    const auto found = cell.find(type == "blob" ? "base64" : "value");
    if (found == cell.end()) return fail(kUnreadable);
    if (type == "integer") {
        // Integers travel as text so that all 64 bits survive.
        if (!found->is_string()) return fail(kUnreadable);
        const std::string& digits = found->get_ref<const std::string&>();
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return fail(kUnreadable);
        return Value(number);
    }
    if (type == "float") {
        if (!found->is_number()) return fail(kUnreadable);
        return Value(found->get<double>());
    }
    if (type == "text") {
        if (!found->is_string()) return fail(kUnreadable);
        return Value(found->get<std::string>());
    }
    if (type == "blob") {
        if (!found->is_string()) return fail(kUnreadable);
        std::string encoded = found->get<std::string>();
        // Servers may leave out the padding.
        while (encoded.size() % 4 != 0) encoded.push_back('=');
        auto bytes = base64_decode(encoded);
        if (!bytes) return fail(kUnreadable);
        const auto* data = reinterpret_cast<const std::byte*>(bytes->data());
        return Value(Blob(data, data + bytes->size()));
    }
    return fail(kUnreadable);
}

// The server wraps SQLite's own message; callers look for SQLite's texts.
std::string sqlite_message(std::string message) {
    constexpr std::string_view kPrefix = "SQLite error: ";
    if (remote_database_starts_with(message, kPrefix)) message.erase(0, kPrefix.size());
    return message;
}

// ---- Connection ------------------------------------------------------------

struct Endpoint {
    std::string url;
    std::string token;
};

struct ExecuteOutcome {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

struct Description {
    std::vector<std::string> columns;
    int parameters = 0;
    bool readonly = false;
};

constexpr const char* kStreamLost =
    "the remote transaction was lost; roll it back before running further statements";

class RemoteConnection final : public Connection {
public:
    explicit RemoteConnection(std::shared_ptr<const Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;
    // Closing the stream rolls back a transaction left open.
    ~RemoteConnection() override { close_stream(); }

    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) override;

    Status execute_batch(std::string_view sql) override {
        if (!is_valid_utf8(sql)) return fail("SQL text is not valid UTF-8");
        described_.clear();
        auto done = round_trip({{"type", "sequence"}, {"sql", std::string(sql)}}, in_transaction_);
        if (!done) return fail(done.error());
        return {};
    }

    [[nodiscard]] std::int64_t last_insert_rowid() const override { return last_insert_rowid_; }
    [[nodiscard]] std::uint64_t changes() const override { return changes_; }
    [[nodiscard]] std::uint64_t total_changes() const override { return total_changes_; }
    [[nodiscard]] bool in_transaction() const override { return in_transaction_; }

    //! Checks that the server answers and takes the token.
    Status ping() {
        auto reply = post(json{{"baton", nullptr}, {"requests", json::array({{{"type", "close"}}})}});
        if (!reply) return fail(reply.error());
        return {};
    }

    // Descriptions are kept per SQL text until something may change the schema,
    // so a statement prepared again costs no round trip.
    Result<Description> describe(const std::string& sql) {
        if (const auto known = described_.find(sql); known != described_.end()) return known->second;
        auto response = round_trip({{"type", "describe"}, {"sql", sql}}, in_transaction_);
        if (!response) return fail(response.error());
        Description description;
        try {
            const json& result = response->at("result");
            for (const auto& column : result.at("cols")) {
                description.columns.push_back(column.value("name", json()).is_string()
                                                  ? column["name"].get<std::string>()
                                                  : std::string());
            }
            description.parameters = static_cast<int>(result.at("params").size());
            description.readonly = result.value("is_readonly", false);
        } catch (const json::exception&) {
            return fail("remote database sent an unreadable reply");
        }
        if (described_.size() >= kDescribedLimit) described_.clear();
        described_.emplace(sql, description);
        return description;
    }

    Result<ExecuteOutcome> run(const std::string& sql, const std::vector<Value>& args, bool readonly) {
        const SqlKind kind = classify_sql(sql);
        // Schema changes, pragmas and transaction ends may alter what a text describes.
        if ((kind == SqlKind::Other && !readonly) || kind == SqlKind::End) described_.clear();
        json arguments = json::array();
        for (const auto& arg : args) arguments.push_back(value_to_json(arg));
        json request = {{"type", "execute"},
                        {"stmt", {{"sql", sql}, {"args", std::move(arguments)}, {"want_rows", true}}}};
        const bool keep_stream = in_transaction_ || kind == SqlKind::Begin;
        auto response = round_trip(std::move(request), keep_stream, kind);
        if (!response) return fail(response.error());

        ExecuteOutcome outcome;
        std::uint64_t affected = 0;
        std::optional<std::int64_t> rowid;
        try {
            const json& result = response->at("result");
            for (const auto& column : result.at("cols")) {
                const auto name = column.find("name");
                outcome.columns.push_back(name != column.end() && name->is_string() ? name->get<std::string>()
                                                                                    : std::string());
            }
            for (const auto& cells : result.at("rows")) {
                std::vector<Value> row;
                row.reserve(cells.size());
                for (const auto& cell : cells) {
                    auto value = value_from_json(cell);
                    if (!value) return fail(value.error());
                    row.push_back(std::move(*value));
                }
                outcome.rows.push_back(std::move(row));
            }
            affected = result.value("affected_row_count", std::uint64_t{0});
            const auto last = result.find("last_insert_rowid");
            if (last != result.end() && last->is_string()) {
                const std::string& digits = last->get_ref<const std::string&>();
                std::int64_t number = 0;
                const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
                if (error == std::errc() && end == digits.data() + digits.size()) rowid = number;
            }
        } catch (const json::exception&) {
            return fail("remote database sent an unreadable reply");
        }
        // The server's count is only meaningful for statements that change rows.
        const bool changes_rows = kind == SqlKind::Insert || kind == SqlKind::Change ||
                                  (kind == SqlKind::With && !readonly);
        if (changes_rows) {
            changes_ = affected;
            total_changes_ += affected;
            if ((kind == SqlKind::Insert || kind == SqlKind::With) && affected > 0 && rowid) {
                last_insert_rowid_ = *rowid;
            }
        }
        return outcome;
    }

protected:
    Status begin_transaction(TransactionMode mode) override {
        return run_plain(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    }
    Status commit_transaction() override { return run_plain("COMMIT"); }
    Status rollback_transaction() override {
        if (stream_lost_) {
            // The server dropped the stream, and the transaction with it.
            stream_lost_ = false;
            in_transaction_ = false;
            described_.clear();
            return {};
        }
        return run_plain("ROLLBACK");
    }

private:
    // Runs a statement without describing it first.
    Status run_plain(const std::string& sql) {
        auto done = run(sql, {}, false);
        if (!done) return fail(done.error());
        return {};
    }

    // Sends one request on the connection's stream (a new one unless a
    // transaction keeps it) and returns its response, or its error.
    Result<json> round_trip(json request, bool keep_stream, SqlKind kind = SqlKind::Other) {
        if (stream_lost_) return fail(kStreamLost);
        json body = {{"baton", baton_ ? json(*baton_) : json(nullptr)}, {"requests", json::array({std::move(request)})}};
        if (!keep_stream) body["requests"].push_back({{"type", "close"}});
        auto reply = post(body);
        if (!reply) {
            forget_stream();
            return fail(reply.error());
        }
        Result<json> outcome = fail("remote database sent an unreadable reply");
        try {
            const json& baton = reply->at("baton");
            if (baton.is_string()) {
                baton_ = baton.get<std::string>();
                const auto base = reply->find("base_url");
                base_url_ = base != reply->end() && base->is_string() ? std::optional(base->get<std::string>())
                                                                      : std::nullopt;
            } else {
                baton_.reset();
                base_url_.reset();
            }
            const json& result = reply->at("results").at(0);
            const std::string type = result.at("type").get<std::string>();
            if (type == "ok") {
                outcome = result.at("response");
                if (kind == SqlKind::Begin) in_transaction_ = true;
                if (kind == SqlKind::End) in_transaction_ = false;
            } else if (type == "error") {
                std::string message = sqlite_message(result.at("error").value("message", std::string()));
                // A failed COMMIT leaves the transaction open, a failed ROLLBACK outside one does not.
                if (kind == SqlKind::End && message.find("no transaction is active") != std::string::npos) {
                    in_transaction_ = false;
                }
                outcome = fail(message.empty() ? std::string("remote database reported an error") : message);
            }
        } catch (const json::exception&) {
            outcome = fail("remote database sent an unreadable reply");
        }
        if (in_transaction_ && !baton_) {
            stream_lost_ = true;
        } else if (!in_transaction_ && baton_) {
            close_stream();
        }
        return outcome;
    }

    void forget_stream() {
        baton_.reset();
        base_url_.reset();
        if (in_transaction_) stream_lost_ = true;
    }

    void close_stream() {
        if (!baton_) return;
        json body = {{"baton", *baton_}, {"requests", json::array({{{"type", "close"}}})}};
        (void)post(body);
        baton_.reset();
        base_url_.reset();
    }

    // One HTTP exchange; fails on transport errors, HTTP errors and replies that are not JSON.
    Result<json> post(const json& body) {
        HttpRequest request;
        request.method = "POST";
        request.url = base_url_ ? remote_pipeline_url(*base_url_) : endpoint_->url;
        request.headers.push_back({"Content-Type", "application/json"});
        if (!endpoint_->token.empty()) request.headers.push_back({"Authorization", "Bearer " + endpoint_->token});
        try {
            request.body = body.dump();
        } catch (const json::exception&) {
            return fail("SQL text is not valid UTF-8");
        }
        request.connect_timeout = kRemoteConnectTimeout;
        request.timeout = kRemoteRequestTimeout;
        auto response = http_send(request);
        if (!response) return fail(scrub("remote database unreachable: " + response.error()));
        if (response->status == 401 || response->status == 403) {
            return fail("remote database refused the auth token (HTTP " + http_status_text(response->status) + ")");
        }
        json parsed = json::parse(response->body, nullptr, false);
        if (response->status != 200) {
            std::string detail;
            if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
                detail = parsed["error"].get<std::string>();
            } else if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string()) {
                detail = parsed["message"].get<std::string>();
            } else {
                detail = utf8_lossy(response->body.substr(0, 200));
            }
            std::string message = "remote database answered HTTP " + http_status_text(response->status);
            if (!detail.empty()) message += ": " + detail;
            return fail(scrub(std::move(message)));
        }
        if (parsed.is_discarded() || !parsed.is_object()) return fail("remote database sent an unreadable reply");
        return parsed;
    }

    // No error text carries the token, even one the server echoed.
    [[nodiscard]] std::string scrub(std::string text) const {
        return redact_secret(std::move(text), endpoint_->token, "***");
    }

    std::shared_ptr<const Endpoint> endpoint_;
    std::optional<std::string> baton_;
    std::optional<std::string> base_url_;
    bool in_transaction_ = false;
    static constexpr std::size_t kDescribedLimit = 512;
    std::unordered_map<std::string, Description> described_;
    bool stream_lost_ = false;
    std::int64_t last_insert_rowid_ = 0;
    std::uint64_t changes_ = 0;
    std::uint64_t total_changes_ = 0;
};

// A statement is described on prepare (so SQL errors show there, as they do
// locally) and runs on its first step; its rows are then read from the reply.
class RemoteStatement final : public Statement {
public:
    RemoteStatement(RemoteConnection& connection, std::string sql, Description description)
        : connection_(&connection), sql_(std::move(sql)), description_(std::move(description)) {}

    Status bind(int index, const Value& value) override {
        if (index < 1 || index > description_.parameters) return fail("column index out of range");
        if (auto sendable = check_sendable(value); !sendable) return sendable;
        if (args_.size() < static_cast<std::size_t>(index)) args_.resize(static_cast<std::size_t>(index));
        args_[static_cast<std::size_t>(index - 1)] = value;
        return {};
    }

    Status clear_bindings() override {
        args_.clear();
        return {};
    }

    Result<bool> step() override {
        if (!ran_) {
            std::vector<Value> args = args_;
            args.resize(static_cast<std::size_t>(description_.parameters));
            auto outcome = connection_->run(sql_, args, description_.readonly);
            if (!outcome) return fail(outcome.error());
            result_ = std::move(*outcome);
            next_ = 0;
            ran_ = true;
        }
        if (next_ < result_.rows.size()) {
            current_ = next_++;
            return true;
        }
        // Like SQLite, a further step runs the statement again.
        ran_ = false;
        current_.reset();
        return false;
    }

    Status reset() override {
        ran_ = false;
        current_.reset();
        result_ = {};
        return {};
    }

    [[nodiscard]] int column_count() const override { return static_cast<int>(columns().size()); }

    [[nodiscard]] std::string column_name(int index) const override {
        const auto& names = columns();
        if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return {};
        return names[static_cast<std::size_t>(index)];
    }

    [[nodiscard]] ValueType column_type(int index) const override { return column_value(index).type(); }

    [[nodiscard]] Value column_value(int index) const override {
        if (!current_ || index < 0) return {};
        const auto& row = result_.rows[*current_];
        if (static_cast<std::size_t>(index) >= row.size()) return {};
        return row[static_cast<std::size_t>(index)];
    }

private:
    [[nodiscard]] const std::vector<std::string>& columns() const {
        return ran_ || !result_.columns.empty() ? result_.columns : description_.columns;
    }

    RemoteConnection* connection_;
    std::string sql_;
    Description description_;
    std::vector<Value> args_;
    bool ran_ = false;
    ExecuteOutcome result_;
    std::size_t next_ = 0;
    std::optional<std::size_t> current_;
};

Result<std::unique_ptr<Statement>> RemoteConnection::prepare(std::string_view sql) {
    if (!is_valid_utf8(sql)) return fail("SQL text is not valid UTF-8");
    if (leading_words(sql, 1).empty() && sql.find_first_not_of(" \t\r\n;") == std::string_view::npos) {
        return fail("SQL text holds no statement");
    }
    std::string text(sql);
    auto description = describe(text);
    if (!description) return fail(description.error());
    return std::unique_ptr<Statement>(std::make_unique<RemoteStatement>(*this, std::move(text), std::move(*description)));
}

class RemoteDatabase final : public Database {
public:
    explicit RemoteDatabase(std::shared_ptr<const Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    Result<std::unique_ptr<Connection>> connect() override {
        auto connection = std::make_unique<RemoteConnection>(endpoint_);
        if (auto answered = connection->ping(); !answered) return fail(answered.error());
        return std::unique_ptr<Connection>(std::move(connection));
    }

private:
    std::shared_ptr<const Endpoint> endpoint_;
};

std::string_view url_host(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (remote_database_starts_with(rest, "[")) {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

bool is_loopback_host(std::string_view host) {
    if (to_ascii_lower(host) == "localhost" || host == "::1") return true;
    if (!remote_database_starts_with(host, "127.")) return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string remote_pipeline_url(std::string_view location) {
    std::string url = remote_database_starts_with(location, "libsql://") ? "https://" + std::string(location.substr(9))
                                                          : std::string(location);
    while (url.size() > 1 && url.back() == '/' && !url.ends_with("://")) url.pop_back();
    return url + "/v2/pipeline";
}

std::optional<std::string> plain_http_token_warning(std::string_view location, std::string_view token) {
    if (token.empty() || !remote_database_starts_with(location, "http://")) return std::nullopt;
    const std::string_view host = url_host(location);
    if (is_loopback_host(host)) return std::nullopt;
    return "[warn] The database auth token is sent unencrypted over http:// to " + utf8_lossy(std::string(host)) +
           "; use https:// for remote databases\n";
}

Result<std::unique_ptr<Database>> open_remote_database(std::string_view location, std::string_view token) {
    if (auto warning = plain_http_token_warning(location, token)) std::cerr << *warning << std::flush;
    auto endpoint = std::make_shared<Endpoint>(Endpoint{remote_pipeline_url(location), std::string(token)});
    return std::unique_ptr<Database>(std::make_unique<RemoteDatabase>(std::move(endpoint)));
}

}  // namespace orvane::processor::persistence
