#include "processor/persistence/remote_database.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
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

//! Calls `f` when the scope ends.
template <class F>
struct RemoteOnExit {
    explicit RemoteOnExit(F fn) : f(std::move(fn)) {}
    RemoteOnExit(const RemoteOnExit&) = delete;
    RemoteOnExit& operator=(const RemoteOnExit&) = delete;
    ~RemoteOnExit() { f(); }
    F f;
};
template <class F>
RemoteOnExit(F) -> RemoteOnExit<F>;

bool remote_database_starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// ---- SQL scanning ----------------------------------------------------------

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The position after a comment starting at `i`, or `i` when none starts there.
std::size_t skip_comment(std::string_view sql, std::size_t i) {
    if (sql.substr(i, 2) == "--") {
        const auto end = sql.find('\n', i);
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    if (sql.substr(i, 2) == "/*") {
        const auto end = sql.find("*/", i + 2);
        return end == std::string_view::npos ? sql.size() : end + 2;
    }
    return i;
}

// The position after a quoted text or identifier opened at `i`.
std::size_t skip_quoted(std::string_view sql, std::size_t i) {
    const char open = sql[i];
    const char close = open == '[' ? ']' : open;
    std::size_t at = i + 1;
    while (at < sql.size()) {
        if (sql[at] == close) {
            // A doubled quote stands for itself; brackets cannot be doubled.
            if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                at += 2;
                continue;
            }
            return at + 1;
        }
        ++at;
    }
    return sql.size();
}

bool opens_quote(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }

// Calls `on_word(word, depth)` for every bare word of the SQL (upper-cased), and
// `on_char(c, at)` for every other character outside quotes and comments,
// until a callback returns false.
template <class OnWord, class OnChar>
void scan_sql(std::string_view sql, OnWord&& on_word, OnChar&& on_char) {
    std::size_t i = 0;
    int depth = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (is_space(c)) {
            ++i;
        } else if (const std::size_t after = skip_comment(sql, i); after != i) {
            i = after;
        } else if (opens_quote(c)) {
            i = skip_quoted(sql, i);
        } else if (is_word_char(c)) {
            std::string word;
            while (i < sql.size() && is_word_char(sql[i])) {
                const char w = sql[i];
                word.push_back(w >= 'a' && w <= 'z' ? static_cast<char>(w - 'a' + 'A') : w);
                ++i;
            }
            if (!on_word(word, depth)) return;
        } else {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (!on_char(c, i)) return;
            ++i;
        }
    }
}

// The upper-cased words at the start of the SQL, after white space and comments.
std::vector<std::string> leading_words(std::string_view sql, std::size_t count) {
    std::vector<std::string> words;
    scan_sql(
        sql,
        [&](const std::string& word, int) {
            words.push_back(word);
            return words.size() < count;
        },
        [](char, std::size_t) { return false; });
    return words;
}

// What a statement does to the transaction state, the change counters and the schema.
enum class SqlKind { Other, Read, Begin, End, Insert, Change, Schema };

// The statement a WITH clause leads to: the first verb outside its parentheses.
SqlKind kind_after_with(std::string_view sql) {
    SqlKind kind = SqlKind::Other;
    bool first = true;
    scan_sql(
        sql,
        [&](const std::string& word, int depth) {
            if (first) {
                first = false;  // WITH itself
                return true;
            }
            if (depth != 0) return true;
            if (word == "SELECT" || word == "VALUES") kind = SqlKind::Read;
            if (word == "INSERT" || word == "REPLACE") kind = SqlKind::Insert;
            if (word == "UPDATE" || word == "DELETE") kind = SqlKind::Change;
            return kind == SqlKind::Other;
        },
        [](char, std::size_t) { return true; });
    return kind;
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
    if (first == "CREATE" || first == "ALTER" || first == "DROP") return SqlKind::Schema;
    if (first == "SELECT" || first == "VALUES") return SqlKind::Read;
    if (first == "WITH") return kind_after_with(sql);
    return SqlKind::Other;
}

}  // namespace

int count_sql_parameters(std::string_view sql) {
    int highest = 0;
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (const std::size_t after = skip_comment(sql, i); after != i) {
            i = after;
        } else if (opens_quote(c)) {
            i = skip_quoted(sql, i);
        } else if (c == '?') {
            std::size_t end = i + 1;
            while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
            if (end == i + 1) {
                ++highest;
            } else {
                int number = 0;
                const auto [ptr, error] = std::from_chars(sql.data() + i + 1, sql.data() + end, number);
                if (error == std::errc() && ptr == sql.data() + end) highest = std::max(highest, number);
            }
            i = end;
        } else if ((c == ':' || c == '@' || c == '$') && i + 1 < sql.size() && is_word_char(sql[i + 1]) &&
                   (i == 0 || !is_word_char(sql[i - 1]))) {
            std::size_t end = i + 1;
            while (end < sql.size() && is_word_char(sql[end])) ++end;
            std::string name(sql.substr(i, end - i));
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(std::move(name));
                ++highest;
            }
            i = end;
        } else if (is_word_char(c)) {
            while (i < sql.size() && (is_word_char(sql[i]) || sql[i] == '$')) ++i;
        } else {
            ++i;
        }
    }
    return highest;
}

namespace {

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

constexpr const char* kUnreadableReply = "remote database sent an unreadable reply";

json statement_json(const std::string& sql, const std::vector<Value>& args) {
    json arguments = json::array();
    for (const auto& arg : args) arguments.push_back(value_to_json(arg));
    return {{"sql", sql}, {"args", std::move(arguments)}, {"want_rows", true}};
}

json execute_request(const std::string& sql, const std::vector<Value>& args = {}) {
    return {{"type", "execute"}, {"stmt", statement_json(sql, args)}};
}

// The response of one pipeline result, or its error message.
Result<json> stream_response(const json& result) {
    try {
        const std::string type = result.at("type").get<std::string>();
        if (type == "ok") return result.at("response");
        if (type == "error") {
            std::string message = sqlite_message(result.at("error").value("message", std::string()));
            return fail(message.empty() ? std::string("remote database reported an error") : message);
        }
    } catch (const json::exception&) {
    }
    return fail(kUnreadableReply);
}

std::string error_message(const json& error) {
    std::string message = error.is_object() ? sqlite_message(error.value("message", std::string())) : std::string();
    return message.empty() ? std::string("remote database reported an error") : message;
}

// ---- Results ---------------------------------------------------------------

struct ExecuteOutcome {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
    std::uint64_t affected = 0;
    std::optional<std::int64_t> rowid;
};

Result<ExecuteOutcome> parse_statement_result(const json& result) {
    ExecuteOutcome outcome;
    try {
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
        outcome.affected = result.value("affected_row_count", std::uint64_t{0});
        const auto last = result.find("last_insert_rowid");
        if (last != result.end() && last->is_string()) {
            const std::string& digits = last->get_ref<const std::string&>();
            std::int64_t number = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (error == std::errc() && end == digits.data() + digits.size()) outcome.rowid = number;
        }
    } catch (const json::exception&) {
        return fail(kUnreadableReply);
    }
    return outcome;
}

struct Description {
    std::vector<std::string> columns;
    int parameters = 0;
    bool readonly = false;
};

Result<Description> parse_description(const json& response) {
    Description description;
    try {
        const json& result = response.at("result");
        for (const auto& column : result.at("cols")) {
            description.columns.push_back(column.value("name", json()).is_string() ? column["name"].get<std::string>()
                                                                                  : std::string());
        }
        description.parameters = static_cast<int>(result.at("params").size());
        description.readonly = result.value("is_readonly", false);
    } catch (const json::exception&) {
        return fail(kUnreadableReply);
    }
    return description;
}

// ---- What the connections of one process share per database ----------------

// The tables and indexes of a remote database with the columns of its tables,
// as read at one schema version.
struct SchemaCopy {
    std::int64_t version = 0;
    std::vector<std::pair<std::string, std::string>> objects;  // (type, name)
    std::map<std::string, std::vector<TableColumn>> columns;   // by table name, ASCII lower-cased
};

struct Link;

struct Endpoint {
    std::string url;
    std::string token;
    std::mutex mutex;
    std::deque<std::unique_ptr<Link>> idle;
    std::shared_ptr<const SchemaCopy> schema;
    //! The schema generation the copy was read at.
    std::uint64_t schema_copy_generation = 0;
    bool schema_copy_unsupported = false;
    //! A connection of this process has been answered with the token.
    bool answered = false;
    //! Why the last request could not reach the server, until one reaches it.
    std::optional<std::string> unreachable;
    //! A connection is trying the server again; `tries` counts the tries
    //! ended, `last_try` holds how the last one ended.
    bool trying = false;
    std::uint64_t tries = 0;
    Status last_try;
    std::condition_variable tried;
    //! Moves on whenever a connection of this process changes the schema or
    //! meets a table or column it does not find: a schema version a connection
    //! read at the present generation still holds.
    std::uint64_t schema_generation = 0;

    std::unique_ptr<Link> take_idle();
    void give_back(std::unique_ptr<Link> link);
    std::shared_ptr<const SchemaCopy> schema_copy() {
        std::lock_guard lock(mutex);
        return schema;
    }
    void keep_schema_copy(std::shared_ptr<const SchemaCopy> copy, std::uint64_t generation) {
        std::lock_guard lock(mutex);
        schema = std::move(copy);
        schema_copy_generation = generation;
    }
    //! The copy, when it was read at the present generation.
    std::shared_ptr<const SchemaCopy> current_schema_copy() {
        std::lock_guard lock(mutex);
        return schema && schema_copy_generation == schema_generation ? schema : nullptr;
    }
    std::uint64_t generation() {
        std::lock_guard lock(mutex);
        return schema_generation;
    }
    bool has_answered() {
        std::lock_guard lock(mutex);
        return answered;
    }
    void note_answered() {
        std::lock_guard lock(mutex);
        answered = true;
        unreachable.reset();
    }
    //! Any HTTP reply: the server can be reached.
    void note_reached() {
        std::lock_guard lock(mutex);
        unreachable.reset();
    }
    void note_unreachable(std::string error) {
        std::lock_guard lock(mutex);
        unreachable = std::move(error);
    }
    //! After a request that could not reach the server, a new connection
    //! tries it again with `try_server` before it is handed out, so that
    //! what the pilot asks for next meets the server as it is now. The
    //! connections made while one is trying wait for that try and take its
    //! outcome: the parts of one operation end with one failure.
    Status reach_again(const std::function<Status()>& try_server) {
        std::unique_lock lock(mutex);
        if (!unreachable) return {};
        if (trying) {
            const std::uint64_t seen = tries;
            tried.wait(lock, [&] { return tries != seen; });
            return last_try;
        }
        trying = true;
        lock.unlock();
        Status reached = try_server();
        lock.lock();
        trying = false;
        ++tries;
        last_try = reached;
        tried.notify_all();
        return reached;
    }
    void schema_moved() {
        std::lock_guard lock(mutex);
        ++schema_generation;
    }
};

// Idle connections kept per database; more workers than this open their own.
// A refresh reads on up to six at once, beside the stores of a selection.
constexpr std::size_t kIdleLinksPerEndpoint = 8;

std::shared_ptr<Endpoint> endpoint_for(std::string url, std::string token) {
    static std::mutex mutex;
    // Never destroyed: a worker may hand a connection back while the process exits.
    static auto* const endpoints = new std::map<std::pair<std::string, std::string>, std::shared_ptr<Endpoint>>;
    std::lock_guard lock(mutex);
    auto key = std::make_pair(url, token);
    auto& found = (*endpoints)[key];
    if (!found) {
        found = std::make_shared<Endpoint>();
        found->url = std::move(url);
        found->token = std::move(token);
    }
    return found;
}

// One connection's state on the server side and its knowledge of the SQL it
// ran, kept between the operations that use it.
struct Link {
    std::optional<std::string> baton;
    std::optional<std::string> base_url;
    bool in_transaction = false;
    bool stream_lost = false;
    bool schema_changed_in_transaction = false;
    static constexpr std::size_t kDescribedLimit = 512;
    std::unordered_map<std::string, Description> described;
    std::int64_t last_insert_rowid = 0;
    std::uint64_t changes = 0;
    std::uint64_t total_changes = 0;
    //! The schema version last read, at the endpoint's schema generation then.
    std::optional<std::int64_t> seen_schema_version;
    std::uint64_t seen_generation = 0;

    [[nodiscard]] bool reusable() const { return !in_transaction && !stream_lost && !baton; }
};

std::unique_ptr<Link> Endpoint::take_idle() {
    std::lock_guard lock(mutex);
    if (idle.empty()) return nullptr;
    std::unique_ptr<Link> link = std::move(idle.back());
    idle.pop_back();
    return link;
}

void Endpoint::give_back(std::unique_ptr<Link> link) {
    std::unique_ptr<Link> dropped;
    std::lock_guard lock(mutex);
    idle.push_back(std::move(link));
    if (idle.size() > kIdleLinksPerEndpoint) {
        dropped = std::move(idle.front());
        idle.pop_front();
    }
}

constexpr const char* kStreamLost =
    "the remote transaction was lost; roll it back before running further statements";

constexpr const char* kSchemaObjectsSql = "SELECT type, name FROM sqlite_master";
constexpr const char* kSchemaColumnsSql =
    "SELECT m.name, p.name, p.type, p.\"notnull\", p.pk FROM sqlite_master m JOIN pragma_table_info(m.name) p "
    "WHERE m.type = 'table' ORDER BY m.name, p.cid";

std::string ascii_lower(std::string_view text) { return to_ascii_lower(text); }

class RemoteStatement;

class RemoteConnection final : public Connection {
public:
    RemoteConnection(std::shared_ptr<Endpoint> endpoint, std::unique_ptr<Link> link)
        : endpoint_(std::move(endpoint)), link_(std::move(link)) {}
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;
    // A connection without an open stream is kept for the next operation;
    // closing a stream rolls back a transaction left open.
    ~RemoteConnection() override {
        if (!link_) return;
        if (link_->reusable()) {
            endpoint_->give_back(std::move(link_));
        } else {
            close_stream();
        }
    }

    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) override;

    Status execute_batch(std::string_view sql) override {
        if (!is_valid_utf8(sql)) return fail("SQL text is not valid UTF-8");
        forget_schema();
        auto results = pipeline({{{"type", "sequence"}, {"sql", std::string(sql)}}}, link_->in_transaction);
        if (!results) return fail(results.error());
        auto response = stream_response(results->at(0));
        settle_stream();
        if (!response) return fail(response.error());
        return {};
    }

    [[nodiscard]] std::int64_t last_insert_rowid() const override { return link_->last_insert_rowid; }
    [[nodiscard]] std::uint64_t changes() const override { return link_->changes; }
    [[nodiscard]] std::uint64_t total_changes() const override { return link_->total_changes; }
    [[nodiscard]] bool in_transaction() const override { return link_->in_transaction; }
    [[nodiscard]] std::string database_key() const override { return "remote:" + endpoint_->url; }
    [[nodiscard]] bool gathers_batches() const override { return true; }
    [[nodiscard]] bool schema_known_current() const override { return version_read_; }

    tl::expected<std::vector<TableColumn>, ProbeError> table_columns(std::string_view table) override {
        auto copy = schema_copy();
        if (!copy) return tl::unexpected(ProbeError{ProbeError::Stage::Query, copy.error()});
        if (!*copy) return Connection::table_columns(table);
        const auto found = (*copy)->columns.find(ascii_lower(table));
        if (found == (*copy)->columns.end()) return std::vector<TableColumn>();
        return found->second;
    }

    tl::expected<bool, ProbeError> schema_object_exists(std::string_view type, std::string_view name) override {
        auto copy = schema_copy();
        if (!copy) return tl::unexpected(ProbeError{ProbeError::Stage::Query, copy.error()});
        if (!*copy) return Connection::schema_object_exists(type, name);
        for (const auto& [object_type, object_name] : (*copy)->objects) {
            if (object_type == type && object_name == name) return true;
        }
        return false;
    }

    // Read once per connection and kept while nothing in the process has
    // changed the schema since or missed a table or column in it; a version
    // taken as kept is read again with the next request, so that a change by
    // another client shows from the next use of a connection on.
    Result<std::int64_t> schema_version() override {
        if (checked_schema_version_) return *checked_schema_version_;
        const std::uint64_t generation = endpoint_->generation();
        if (link_->seen_schema_version && link_->seen_generation == generation) {
            checked_schema_version_ = link_->seen_schema_version;
            verify_schema_version_ = true;
            return *checked_schema_version_;
        }
        // A connection new to the database takes the version of the copy the
        // others share, read at this generation, and checks it alike.
        if (!changed_schema_) {
            if (auto shared = endpoint_->current_schema_copy()) {
                saw_schema_version(shared->version, generation);
                verify_schema_version_ = true;
                return shared->version;
            }
        }
        // The schema probes want the copy soon: it comes with the version in one request.
        auto copy = read_schema_copy();
        if (!copy) return fail(copy.error());
        if (*copy) return (*copy)->version;
        auto results = pipeline({execute_request("PRAGMA schema_version")}, link_->in_transaction);
        if (!results) return fail(results.error());
        auto version = read_schema_version(results->at(0));
        settle_stream();
        if (!version) return fail(version.error());
        saw_schema_version(*version, generation);
        version_read_ = true;
        return *version;
    }

    //! Checks that the server answers and takes the token, within `timeout`.
    Status ping(std::chrono::milliseconds timeout = kRemoteRequestTimeout) {
        auto reply = post(json{{"baton", nullptr}, {"requests", json::array({{{"type", "close"}}})}}, timeout);
        if (!reply) return fail(reply.error());
        return {};
    }

    // Runs a statement described before; updates the counters and the transaction state.
    Result<ExecuteOutcome> run(const std::string& sql, const std::vector<Value>& args, bool readonly) {
        auto outcome = run_unaccounted(sql, args, readonly);
        if (!outcome) return fail(outcome.error());
        account(classify_sql(sql), readonly, *outcome);
        return outcome;
    }

    // As `run`, leaving the counters to the statement's first step.
    Result<ExecuteOutcome> run_unaccounted(const std::string& sql, const std::vector<Value>& args, bool readonly) {
        const SqlKind kind = classify_sql(sql);
        auto results = pipeline({execute_request(sql, args)}, keeps_stream(kind));
        if (!results) return fail(results.error());
        auto outcome = take_execute_result(results->at(0), kind, readonly);
        settle_stream();
        return outcome;
    }

    // What a statement's first step adds to the counters.
    void account(SqlKind kind, bool readonly, const ExecuteOutcome& outcome) {
        // The server's count is only meaningful for statements that change rows.
        if (!changes_rows(kind, readonly)) return;
        link_->changes = outcome.affected;
        link_->total_changes += outcome.affected;
        if (kind == SqlKind::Insert && outcome.affected > 0 && outcome.rowid) {
            link_->last_insert_rowid = *outcome.rowid;
        }
    }

protected:
    Status begin_transaction(TransactionMode mode) override {
        return run_plain(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    }
    Status commit_transaction() override { return run_plain("COMMIT"); }
    Status rollback_transaction() override {
        if (link_->stream_lost) {
            // The server dropped the stream, and the transaction with it.
            link_->stream_lost = false;
            link_->in_transaction = false;
            after_transaction_end();
            return {};
        }
        return run_plain("ROLLBACK");
    }

    Result<std::unique_ptr<Statement>> prepare_bound(std::string_view sql, std::span<const Value> params) override;
    BatchOutcome send_batch(const BatchPlan& plan) override;
    std::vector<ReadOutcome> send_reads(std::span<const BatchStatement> statements) override;

private:
    friend class RemoteStatement;

    static bool changes_rows(SqlKind kind, bool readonly) {
        return (kind == SqlKind::Insert || kind == SqlKind::Change) && !readonly;
    }

    // The statement's values as they go out, one per parameter, or why it cannot go.
    Result<std::vector<Value>> sendable_args(const BatchStatement& statement) const {
        if (auto valid = check_statement_text(statement.sql); !valid) return fail(valid.error());
        for (const auto& value : statement.params) {
            if (auto sendable = check_sendable(value); !sendable) return fail(sendable.error());
        }
        const auto known = link_->described.find(statement.sql);
        const int count =
            known != link_->described.end() ? known->second.parameters : count_sql_parameters(statement.sql);
        if (statement.params.size() > static_cast<std::size_t>(count)) return fail("column index out of range");
        std::vector<Value> args = statement.params;
        args.resize(static_cast<std::size_t>(count));
        return args;
    }

    // The rows of a statement run in a batch or with other reads, counted in.
    StatementOutcome batched_outcome(SqlKind kind, ExecuteOutcome outcome) {
        const bool readonly = kind == SqlKind::Read;
        account(kind, readonly, outcome);
        StatementOutcome rows;
        rows.columns = std::move(outcome.columns);
        rows.rows = std::move(outcome.rows);
        rows.changes = changes_rows(kind, readonly) ? outcome.affected : 0;
        return rows;
    }

    [[nodiscard]] bool keeps_stream(SqlKind kind) const {
        // A transaction's end closes the stream in the same request.
        if (kind == SqlKind::End) return false;
        return link_->in_transaction || kind == SqlKind::Begin;
    }

    Status run_plain(const std::string& sql) {
        auto done = run(sql, {}, false);
        if (!done) return fail(done.error());
        return {};
    }

    Status check_statement_text(std::string_view sql) const {
        if (!is_valid_utf8(sql)) return fail("SQL text is not valid UTF-8");
        if (leading_words(sql, 1).empty() && sql.find_first_not_of(" \t\r\n;") == std::string_view::npos) {
            return fail("SQL text holds no statement");
        }
        return {};
    }

    // The description of `sql`, asked of the server unless known.
    Result<Description> describe(const std::string& sql) {
        if (const auto known = link_->described.find(sql); known != link_->described.end()) return known->second;
        auto results = pipeline({{{"type", "describe"}, {"sql", sql}}}, link_->in_transaction);
        if (!results) return fail(results.error());
        auto response = stream_response(results->at(0));
        settle_stream();
        if (!response) {
            note_failure(response.error());
            return fail(response.error());
        }
        auto description = parse_description(*response);
        if (!description) return fail(description.error());
        remember(sql, *description);
        return description;
    }

    void remember(const std::string& sql, const Description& description) {
        if (link_->described.size() >= Link::kDescribedLimit) link_->described.clear();
        link_->described.insert_or_assign(sql, description);
    }

    // The outcome of one execute result, after its effect on the transaction
    // state, the descriptions and the schema copy.
    Result<ExecuteOutcome> take_execute_result(const json& result, SqlKind kind, bool readonly) {
        auto response = stream_response(result);
        note_statement(kind, readonly, response ? std::string() : response.error(), static_cast<bool>(response));
        if (!response) return fail(response.error());
        try {
            return parse_statement_result(response->at("result"));
        } catch (const json::exception&) {
            return fail(kUnreadableReply);
        }
    }

    void note_statement(SqlKind kind, bool readonly, const std::string& error, bool ok) {
        if (!ok) note_failure(error);
        if (ok) {
            if (kind == SqlKind::Begin) link_->in_transaction = true;
            if (kind == SqlKind::End) {
                link_->in_transaction = false;
                after_transaction_end();
            }
        } else if (kind == SqlKind::End && error.find("no transaction is active") != std::string::npos) {
            // A failed COMMIT leaves the transaction open, a failed ROLLBACK outside one does not.
            link_->in_transaction = false;
            after_transaction_end();
        }
        if (ok && kind == SqlKind::Schema) {
            if (schema_change_ != SchemaChange::Now) {
                schema_change_ = SchemaChange::Seen;  // the batch's version read tells
            } else {
                forget_schema();
                if (link_->in_transaction) link_->schema_changed_in_transaction = true;
            }
        }
        // Pragmas and other statements that write may alter what a text describes.
        if (ok && kind == SqlKind::Other && !readonly) link_->described.clear();
    }

    void after_transaction_end() {
        // A rolled-back schema change leaves descriptions that no longer hold.
        link_->described.clear();
        if (link_->schema_changed_in_transaction) forget_schema();
        link_->schema_changed_in_transaction = false;
    }

    // After a statement that may have changed the schema: descriptions may no
    // longer hold, and the schema copy is checked against the version again.
    void forget_schema() {
        link_->described.clear();
        checked_schema_version_.reset();
        link_->seen_schema_version.reset();
        changed_schema_ = true;
        endpoint_->schema_moved();
    }

    // The schema version this use of the connection may take as current.
    [[nodiscard]] std::optional<std::int64_t> known_schema_version() {
        if (checked_schema_version_) return checked_schema_version_;
        if (link_->seen_schema_version && link_->seen_generation == endpoint_->generation()) {
            return link_->seen_schema_version;
        }
        return std::nullopt;
    }

    void saw_schema_version(std::int64_t version, std::uint64_t generation) {
        checked_schema_version_ = version;
        link_->seen_schema_version = version;
        link_->seen_generation = generation;
    }

    // A statement that misses a table or column may have met a schema that
    // another client changed: the next uses read the version again.
    void note_failure(std::string_view error) {
        if (error.find("no such table") != std::string_view::npos ||
            error.find("no such column") != std::string_view::npos ||
            error.find("has no column named") != std::string_view::npos) {
            link_->seen_schema_version.reset();
            endpoint_->schema_moved();
        }
    }

    static Result<std::int64_t> read_schema_version(const json& result) {
        auto response = stream_response(result);
        if (!response) return fail(response.error());
        auto outcome = parse_statement_result(response->value("result", json::object()));
        if (!outcome) return fail(outcome.error());
        if (outcome->rows.empty() || outcome->rows.front().empty()) return fail(kUnreadableReply);
        const auto* version = outcome->rows.front().front().if_integer();
        if (version == nullptr) return fail(kUnreadableReply);
        return *version;
    }

    // The schema copy of the database at its present version, read when the
    // kept one is older; nothing when the server cannot list columns.
    Result<std::shared_ptr<const SchemaCopy>> schema_copy() {
        {
            std::lock_guard lock(endpoint_->mutex);
            if (endpoint_->schema_copy_unsupported) return std::shared_ptr<const SchemaCopy>();
        }
        auto kept = endpoint_->schema_copy();
        if (kept && checked_schema_version_ == kept->version) return kept;
        // After a schema change of its own the connection knows the copy is old.
        if (kept && !checked_schema_version_ && !changed_schema_) {
            // Reading the version may bring a new copy with it.
            auto version = schema_version();
            if (!version) return fail(version.error());
            kept = endpoint_->schema_copy();
            if (kept && *version == kept->version) return kept;
        }
        return read_schema_copy();
    }

    // Reads the schema copy with its version and keeps it for the process;
    // nothing when the server cannot list columns.
    Result<std::shared_ptr<const SchemaCopy>> read_schema_copy() {
        {
            std::lock_guard lock(endpoint_->mutex);
            if (endpoint_->schema_copy_unsupported) return std::shared_ptr<const SchemaCopy>();
        }
        const std::uint64_t generation = endpoint_->generation();
        auto results = pipeline({execute_request("PRAGMA schema_version"), execute_request(kSchemaObjectsSql),
                                 execute_request(kSchemaColumnsSql)},
                                link_->in_transaction);
        if (!results) return fail(results.error());
        settle_stream();
        auto version = read_schema_version(results->at(0));
        if (!version) return fail(version.error());
        auto objects = stream_response(results->at(1));
        if (!objects) return fail(objects.error());
        auto columns = stream_response(results->at(2));
        if (!columns) {
            // A server without the table-valued pragmas: each probe asks on its own.
            std::lock_guard lock(endpoint_->mutex);
            endpoint_->schema_copy_unsupported = true;
            return std::shared_ptr<const SchemaCopy>();
        }
        auto object_rows = parse_statement_result(objects->value("result", json::object()));
        if (!object_rows) return fail(object_rows.error());
        auto column_rows = parse_statement_result(columns->value("result", json::object()));
        if (!column_rows) return fail(column_rows.error());
        auto copy = std::make_shared<SchemaCopy>();
        copy->version = *version;
        for (const auto& row : object_rows->rows) {
            if (row.size() < 2 || !row[0].if_text() || !row[1].if_text()) continue;
            copy->objects.emplace_back(*row[0].if_text(), *row[1].if_text());
        }
        for (const auto& row : column_rows->rows) {
            if (row.size() < 5 || !row[0].if_text() || !row[1].if_text()) continue;
            TableColumn column;
            column.name = *row[1].if_text();
            if (const auto* type = row[2].if_text()) column.type = *type;
            if (const auto* flag = row[3].if_integer()) column.not_null = *flag != 0;
            if (const auto* key = row[4].if_integer()) column.primary_key = *key;
            copy->columns[ascii_lower(*row[0].if_text())].push_back(std::move(column));
        }
        saw_schema_version(copy->version, generation);
        version_read_ = true;
        changed_schema_ = false;
        endpoint_->keep_schema_copy(copy, generation);
        return std::shared_ptr<const SchemaCopy>(std::move(copy));
    }

    // Sends requests on the connection's stream (a new one unless one is
    // open) and returns their results in order; a close follows them unless
    // the stream is to be kept.
    Result<std::vector<json>> pipeline(std::vector<json> requests, bool keep_stream) {
        if (link_->stream_lost) return fail(kStreamLost);
        const std::size_t count = requests.size();
        json list = json::array();
        for (auto& request : requests) list.push_back(std::move(request));
        const bool verifies = std::exchange(verify_schema_version_, false);
        if (verifies) list.push_back(execute_request("PRAGMA schema_version"));
        if (!keep_stream) list.push_back({{"type", "close"}});
        json body = {{"baton", link_->baton ? json(*link_->baton) : json(nullptr)}, {"requests", std::move(list)}};
        auto reply = post(body);
        if (!reply) {
            forget_stream();
            return fail(reply.error());
        }
        std::vector<json> results;
        try {
            const json& baton = reply->at("baton");
            if (baton.is_string()) {
                link_->baton = baton.get<std::string>();
                // No base URL: the stream stays where its last request went.
                const auto base = reply->find("base_url");
                if (base != reply->end() && base->is_string() && usable_base_url(base->get_ref<const std::string&>())) {
                    link_->base_url = base->get<std::string>();
                }
            } else {
                link_->baton.reset();
                link_->base_url.reset();
            }
            const json& all = reply->at("results");
            if (all.is_array() && all.size() >= count) {
                for (std::size_t i = 0; i < count; ++i) results.push_back(all[i]);
            }
            if (verifies && all.is_array() && all.size() > count) {
                auto version = read_schema_version(all[count]);
                if (!version || *version != link_->seen_schema_version) {
                    link_->seen_schema_version.reset();
                    endpoint_->schema_moved();
                } else {
                    version_read_ = true;
                }
            }
        } catch (const json::exception&) {
        }
        if (results.size() != count) {
            if (link_->in_transaction && !link_->baton) link_->stream_lost = true;
            return fail(kUnreadableReply);
        }
        return results;
    }

    // A server may move a stream to another URL: an absolute http(s) one, and
    // never from https to plain http, which would send the token unencrypted.
    [[nodiscard]] bool usable_base_url(std::string_view url) const {
        const bool secure = remote_database_starts_with(url, "https://");
        if (!secure && (!remote_database_starts_with(url, "http://") ||
                        remote_database_starts_with(endpoint_->url, "https://"))) {
            return false;
        }
        const std::string_view rest = url.substr(url.find("://") + 3);
        return !rest.empty() && rest.front() != '/';
    }

    // After a request's results were taken in: a transaction without a
    // stream is lost; a stream without a transaction is closed.
    void settle_stream() {
        if (link_->in_transaction && !link_->baton) {
            link_->stream_lost = true;
        } else if (!link_->in_transaction && link_->baton) {
            close_stream();
        }
    }

    void forget_stream() {
        link_->baton.reset();
        link_->base_url.reset();
        if (link_->in_transaction) link_->stream_lost = true;
    }

    void close_stream() {
        if (!link_->baton) return;
        json body = {{"baton", *link_->baton}, {"requests", json::array({{{"type", "close"}}})}};
        (void)post(body);
        link_->baton.reset();
        link_->base_url.reset();
    }

    // One HTTP exchange; fails on transport errors, HTTP errors and replies that are not JSON.
    Result<json> post(const json& body, std::chrono::milliseconds timeout = kRemoteRequestTimeout) {
        HttpRequest request;
        request.method = "POST";
        request.url = link_->base_url ? remote_pipeline_url(*link_->base_url) : endpoint_->url;
        request.headers.push_back({"Content-Type", "application/json"});
        if (!endpoint_->token.empty()) request.headers.push_back({"Authorization", "Bearer " + endpoint_->token});
        try {
            request.body = body.dump();
        } catch (const json::exception&) {
            return fail("SQL text is not valid UTF-8");
        }
        request.connect_timeout = std::min(kRemoteConnectTimeout, timeout);
        request.timeout = timeout;
        auto response = http_send(request);
        if (!response) {
            std::string error = scrub("remote database unreachable: " + response.error());
            endpoint_->note_unreachable(error);
            return fail(std::move(error));
        }
        endpoint_->note_reached();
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
        if (parsed.is_discarded() || !parsed.is_object()) return fail(kUnreadableReply);
        endpoint_->note_answered();
        return parsed;
    }

    // No error text carries the token, even one the server echoed.
    [[nodiscard]] std::string scrub(std::string text) const {
        return redact_secret(std::move(text), endpoint_->token, "***");
    }

    std::shared_ptr<Endpoint> endpoint_;
    std::unique_ptr<Link> link_;
    //! The schema version read during this use of the connection.
    std::optional<std::int64_t> checked_schema_version_;
    //! This use of the connection changed the schema since it last read the copy.
    bool changed_schema_ = false;
    //! The schema version was taken as kept; the next request reads it along.
    bool verify_schema_version_ = false;
    //! The schema version was read from the server during this use.
    bool version_read_ = false;
    //! What a statement that changes the schema does: forget the schema at
    //! once, or (in a batch that reads the version it leaves) wait for that.
    enum class SchemaChange { Now, Deferred, Seen };
    SchemaChange schema_change_ = SchemaChange::Now;
};

// A statement runs on its first step, unless `query` ran it already; its
// rows are then read from the reply.
class RemoteStatement final : public Statement {
public:
    RemoteStatement(RemoteConnection& connection, std::string sql, Description description)
        : connection_(&connection), sql_(std::move(sql)), kind_(classify_sql(sql_)),
          description_(std::move(description)) {}

    //! A statement whose run came back with the reply of its preparation.
    void preload(std::vector<Value> args, Result<ExecuteOutcome> outcome) {
        args_ = std::move(args);
        if (outcome) {
            preloaded_ = std::move(*outcome);
        } else {
            preloaded_error_ = std::move(outcome.error());
        }
    }

    Status bind(int index, const Value& value) override {
        if (index < 1 || index > description_.parameters) return fail("column index out of range");
        if (auto sendable = check_sendable(value); !sendable) return sendable;
        forget_preloaded();
        if (args_.size() < static_cast<std::size_t>(index)) args_.resize(static_cast<std::size_t>(index));
        args_[static_cast<std::size_t>(index - 1)] = value;
        return {};
    }

    Status clear_bindings() override {
        forget_preloaded();
        args_.clear();
        return {};
    }

    Result<bool> step() override {
        if (!ran_) {
            if (preloaded_error_) {
                // Like SQLite after a failed step, a further step runs the statement again.
                std::string error = std::move(*preloaded_error_);
                preloaded_error_.reset();
                return fail(std::move(error));
            }
            if (preloaded_) {
                result_ = std::move(*preloaded_);
                preloaded_.reset();
                connection_->account(kind_, description_.readonly, result_);
            } else {
                std::vector<Value> args = args_;
                args.resize(static_cast<std::size_t>(description_.parameters));
                auto outcome = connection_->run(sql_, args, description_.readonly);
                if (!outcome) return fail(outcome.error());
                result_ = std::move(*outcome);
            }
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
        forget_preloaded();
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
    void forget_preloaded() {
        preloaded_.reset();
        preloaded_error_.reset();
    }

    [[nodiscard]] const std::vector<std::string>& columns() const {
        if (ran_ || !result_.columns.empty()) return result_.columns;
        if (preloaded_) return preloaded_->columns;
        return description_.columns;
    }

    RemoteConnection* connection_;
    std::string sql_;
    SqlKind kind_;
    Description description_;
    std::vector<Value> args_;
    bool ran_ = false;
    ExecuteOutcome result_;
    std::optional<ExecuteOutcome> preloaded_;
    std::optional<std::string> preloaded_error_;
    std::size_t next_ = 0;
    std::optional<std::size_t> current_;
};

Result<std::unique_ptr<Statement>> RemoteConnection::prepare(std::string_view sql) {
    if (auto valid = check_statement_text(sql); !valid) return fail(valid.error());
    std::string text(sql);
    auto description = describe(text);
    if (!description) return fail(description.error());
    return std::unique_ptr<Statement>(std::make_unique<RemoteStatement>(*this, std::move(text), std::move(*description)));
}

// Describes the statement (unless its description is known) and runs it in
// the same request: a text that does not compile fails here, as it does
// locally, and a failure of the run shows at the first step.
Result<std::unique_ptr<Statement>> RemoteConnection::prepare_bound(std::string_view sql,
                                                                   std::span<const Value> params) {
    if (auto valid = check_statement_text(sql); !valid) return fail(valid.error());
    for (const auto& value : params) {
        if (auto sendable = check_sendable(value); !sendable) return fail(sendable.error());
    }
    std::string text(sql);
    const auto known = link_->described.find(text);
    const bool described = known != link_->described.end();
    const int counted = described ? known->second.parameters : count_sql_parameters(text);
    if (params.size() > static_cast<std::size_t>(counted)) return fail("column index out of range");
    std::vector<Value> args(params.begin(), params.end());
    args.resize(static_cast<std::size_t>(counted));

    const SqlKind kind = classify_sql(text);
    std::vector<json> requests;
    if (!described) requests.push_back({{"type", "describe"}, {"sql", text}});
    requests.push_back(execute_request(text, args));
    auto results = pipeline(std::move(requests), keeps_stream(kind));
    if (!results) return fail(results.error());

    Description description;
    if (described) {
        description = known->second;
    } else {
        auto response = stream_response(results->at(0));
        if (!response) {
            // The run failed the same way; nothing changed.
            settle_stream();
            note_failure(response.error());
            return fail(response.error());
        }
        auto parsed = parse_description(*response);
        if (!parsed) {
            settle_stream();
            return fail(parsed.error());
        }
        description = std::move(*parsed);
    }
    auto outcome = take_execute_result(results->back(), kind, description.readonly);
    settle_stream();
    if (!described) remember(text, description);
    if (description.parameters != counted) {
        // Counted wrongly: the run had the wrong arguments and failed, so it runs again.
        if (params.size() > static_cast<std::size_t>(description.parameters)) {
            return fail("column index out of range");
        }
        args.resize(static_cast<std::size_t>(description.parameters));
        if (!outcome) outcome = run_unaccounted(text, args, description.readonly);
    }
    auto statement = std::make_unique<RemoteStatement>(*this, std::move(text), std::move(description));
    statement->preload(std::move(args), std::move(outcome));
    return std::unique_ptr<Statement>(std::move(statement));
}

BatchOutcome RemoteConnection::send_batch(const BatchPlan& plan) {
    using Stage = BatchError::Stage;
    // A statement that cannot be sent ends the batch before it, as its step would.
    std::size_t sendable = plan.statements.size();
    std::optional<BatchError> refused;
    std::vector<std::vector<Value>> args(plan.statements.size());
    for (std::size_t i = 0; i < plan.statements.size(); ++i) {
        auto sendable_values = sendable_args(plan.statements[i]);
        if (!sendable_values) {
            sendable = i;
            refused = BatchError{Stage::Statement, i, std::move(sendable_values.error())};
            break;
        }
        args[i] = std::move(*sendable_values);
    }

    // Each step runs only when the one before it succeeded; the rollback steps
    // run when the last of those did not (or at once when a statement could
    // not be sent), each undo step after the one before it.
    json steps = json::array();
    const auto ok = [](std::size_t index) { return json{{"type", "ok"}, {"step", index}}; };
    const auto add_step = [&](const std::string& sql, const std::vector<Value>& values, json condition) {
        json step = {{"stmt", statement_json(sql, values)}};
        if (!condition.is_null()) step["condition"] = std::move(condition);
        steps.push_back(std::move(step));
        return steps.size() - 1;
    };
    const auto after_last = [&]() { return steps.empty() ? json(nullptr) : ok(steps.size() - 1); };
    std::optional<std::size_t> begin_step;
    if (plan.begin) begin_step = add_step(*plan.begin, {}, nullptr);
    const std::size_t first_statement = steps.size();
    for (std::size_t i = 0; i < sendable; ++i) add_step(plan.statements[i].sql, args[i], after_last());
    std::optional<std::size_t> commit_step;
    if (plan.commit && !refused) commit_step = add_step(*plan.commit, {}, after_last());
    std::vector<std::size_t> rollback_steps;
    if (!plan.rollback.empty() && (!steps.empty() || refused)) {
        json failed = refused || steps.empty() ? json(nullptr) : json{{"type", "not"}, {"cond", ok(steps.size() - 1)}};
        if (begin_step) {
            failed = failed.is_null() ? ok(*begin_step)
                                      : json{{"type", "and"}, {"conds", json::array({ok(*begin_step), failed})}};
        }
        for (const auto& undo : plan.rollback) {
            rollback_steps.push_back(add_step(undo, {}, rollback_steps.empty() ? failed : ok(rollback_steps.back())));
        }
    }
    if (steps.empty()) {
        if (refused) return tl::unexpected(*refused);
        return std::vector<StatementOutcome>();
    }

    const auto kind_of = [](const std::optional<std::string>& sql) {
        return sql ? classify_sql(*sql) : SqlKind::Other;
    };
    bool opens = kind_of(plan.begin) == SqlKind::Begin;
    for (std::size_t i = 0; i < sendable; ++i) opens = opens || classify_sql(plan.statements[i].sql) == SqlKind::Begin;
    // A batch that ends its transaction closes the stream with it, whichever way it ends.
    const bool ends = kind_of(plan.commit) == SqlKind::End;
    const bool keep = !ends && (link_->in_transaction || opens);
    // A batch that changes the schema and leaves no transaction open reads
    // the version it leaves: one that changed nothing (CREATE ... IF NOT
    // EXISTS of what is there) keeps the schema copy, and either way a
    // version asked for afterwards costs no request.
    std::optional<std::size_t> version_step;
    std::optional<std::int64_t> version_before;
    if (!keep && std::any_of(plan.statements.begin(), plan.statements.begin() + static_cast<std::ptrdiff_t>(sendable),
                             [](const BatchStatement& statement) {
                                 return classify_sql(statement.sql) == SqlKind::Schema;
                             })) {
        version_before = known_schema_version();
        version_step = steps.size();
        steps.push_back({{"stmt", statement_json("PRAGMA schema_version", {})}});
        schema_change_ = SchemaChange::Deferred;
    }
    // A batch that ends before its version is read forgets the schema, as one without it would.
    const RemoteOnExit settle_schema{[&] {
        if (schema_change_ == SchemaChange::Now) return;
        schema_change_ = SchemaChange::Now;
        forget_schema();
    }};
    auto results = pipeline({{{"type", "batch"}, {"batch", {{"steps", std::move(steps)}}}}}, keep);
    const Stage first_stage = plan.begin ? Stage::Begin : Stage::Statement;
    if (!results) return tl::unexpected(BatchError{first_stage, 0, results.error()});
    auto response = stream_response(results->at(0));
    json step_results;
    json step_errors;
    if (response) {
        try {
            step_results = response->at("result").at("step_results");
            step_errors = response->at("result").at("step_errors");
        } catch (const json::exception&) {
            response = fail(kUnreadableReply);
        }
    }
    if (!response) {
        if (ends && link_->in_transaction && !link_->baton) {
            link_->in_transaction = false;
            after_transaction_end();
        }
        settle_stream();
        return tl::unexpected(BatchError{first_stage, 0, response.error()});
    }
    // The outcome of a step: its result, its error, or nothing when it was skipped.
    const auto result_of = [&](std::size_t step) -> std::optional<Result<json>> {
        if (step < step_errors.size() && !step_errors[step].is_null()) {
            return Result<json>(fail(error_message(step_errors[step])));
        }
        if (step < step_results.size() && !step_results[step].is_null()) return Result<json>(step_results[step]);
        return std::nullopt;
    };
    const auto note = [&](const std::string& sql, const std::optional<Result<json>>& result) {
        if (!result) return;
        const SqlKind kind = classify_sql(sql);
        note_statement(kind, kind == SqlKind::Read, *result ? std::string() : result->error(),
                       static_cast<bool>(*result));
    };

    std::optional<BatchError> failure;
    if (begin_step) {
        auto begun = result_of(*begin_step);
        note(*plan.begin, begun);
        if (!begun || !*begun) failure = BatchError{Stage::Begin, 0, begun ? begun->error() : kUnreadableReply};
    }
    std::vector<StatementOutcome> outcomes;
    outcomes.reserve(sendable);
    for (std::size_t i = 0; i < sendable && !failure; ++i) {
        const SqlKind kind = classify_sql(plan.statements[i].sql);
        auto result = result_of(first_statement + i);
        note(plan.statements[i].sql, result);
        if (!result || !*result) {
            failure = BatchError{Stage::Statement, i, result ? result->error() : kUnreadableReply};
            break;
        }
        auto outcome = parse_statement_result(**result);
        if (!outcome) {
            failure = BatchError{Stage::Statement, i, outcome.error()};
            break;
        }
        outcomes.push_back(batched_outcome(kind, std::move(*outcome)));
    }
    if (!failure && refused) failure = refused;
    if (commit_step && !failure) {
        auto committed = result_of(*commit_step);
        note(*plan.commit, committed);
        if (!committed || !*committed) {
            failure = BatchError{Stage::Commit, 0, committed ? committed->error() : kUnreadableReply};
        }
    }
    for (std::size_t i = 0; i < rollback_steps.size(); ++i) note(plan.rollback[i], result_of(rollback_steps[i]));
    if (version_step) {
        const bool changed = schema_change_ == SchemaChange::Seen;
        schema_change_ = SchemaChange::Now;
        std::optional<std::int64_t> version_after;
        if (auto read = result_of(*version_step); read && *read) {
            if (auto rows = parse_statement_result(**read);
                rows && !rows->rows.empty() && !rows->rows.front().empty()) {
                if (const auto* version = rows->rows.front().front().if_integer()) version_after = *version;
            }
        }
        if (changed && (!version_after || version_after != version_before)) forget_schema();
        if (version_after) {
            saw_schema_version(*version_after, endpoint_->generation());
            version_read_ = true;
        }
    }
    if (ends && link_->in_transaction && !link_->baton) {
        // The stream closed with the batch; the server rolled the transaction back.
        link_->in_transaction = false;
        after_transaction_end();
    }
    settle_stream();
    if (failure) return tl::unexpected(std::move(*failure));
    return outcomes;
}

// One execute request per statement, all in one pipeline request: the
// server runs each whatever became of the ones before it. No describe goes
// along; the reply names the columns.
std::vector<ReadOutcome> RemoteConnection::send_reads(std::span<const BatchStatement> statements) {
    using Stage = BatchError::Stage;
    std::vector<ReadOutcome> outcomes(statements.size(), tl::unexpected(BatchError{Stage::Statement, 0, {}}));
    std::vector<json> requests;
    std::vector<std::size_t> sent;
    bool opens = false;
    bool ends = false;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        auto args = sendable_args(statements[i]);
        if (!args) {
            outcomes[i] = tl::unexpected(BatchError{Stage::Statement, i, std::move(args.error())});
            continue;
        }
        const SqlKind kind = classify_sql(statements[i].sql);
        opens = opens || kind == SqlKind::Begin;
        ends = ends || kind == SqlKind::End;
        requests.push_back(execute_request(statements[i].sql, *args));
        sent.push_back(i);
    }
    if (requests.empty()) return outcomes;
    auto results = pipeline(std::move(requests), !ends && (link_->in_transaction || opens));
    for (std::size_t j = 0; j < sent.size(); ++j) {
        const std::size_t i = sent[j];
        if (!results) {
            outcomes[i] = tl::unexpected(BatchError{Stage::Statement, i, results.error()});
            continue;
        }
        const SqlKind kind = classify_sql(statements[i].sql);
        auto outcome = take_execute_result(results->at(j), kind, kind == SqlKind::Read);
        if (!outcome) {
            outcomes[i] = tl::unexpected(BatchError{Stage::Statement, i, outcome.error()});
            continue;
        }
        outcomes[i] = batched_outcome(kind, std::move(*outcome));
    }
    if (results) settle_stream();
    return outcomes;
}

class RemoteDatabase final : public Database {
public:
    explicit RemoteDatabase(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    // A connection kept from an earlier operation is reused as it is; a new
    // one first checks that the server answers and takes the token.
    Result<std::unique_ptr<Connection>> connect() override {
        if (auto reached = endpoint_->reach_again([&] {
                return RemoteConnection(endpoint_, std::make_unique<Link>()).ping(kRemoteRetryTimeout);
            });
            !reached) {
            return fail(reached.error());
        }
        if (auto idle = endpoint_->take_idle()) {
            idle->changes = 0;
            idle->total_changes = 0;
            idle->last_insert_rowid = 0;
            return std::unique_ptr<Connection>(std::make_unique<RemoteConnection>(endpoint_, std::move(idle)));
        }
        auto connection = std::make_unique<RemoteConnection>(endpoint_, std::make_unique<Link>());
        // Once the server has taken the token, a further connection meets
        // any failure with its first statement.
        if (!endpoint_->has_answered()) {
            if (auto answered = connection->ping(); !answered) return fail(answered.error());
        }
        return std::unique_ptr<Connection>(std::move(connection));
    }

private:
    std::shared_ptr<Endpoint> endpoint_;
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
    auto endpoint = endpoint_for(remote_pipeline_url(location), std::string(token));
    return std::unique_ptr<Database>(std::make_unique<RemoteDatabase>(std::move(endpoint)));
}

}  // namespace orvane::processor::persistence
