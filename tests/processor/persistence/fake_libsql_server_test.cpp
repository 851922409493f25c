// The fake libSQL server answers raw pipeline requests as the Hrana protocol
// has a server answer them, so that a client the tests pass on is one a real
// server takes.
#include <gtest/gtest.h>

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fake_libsql_server.hpp"
#include "support/temp_dir.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;

constexpr const char* kFakeToken = "fake-server-token";

struct Reply {
    int status = 0;
    std::string body;
    json parsed;  // null unless the body is JSON

    // Returns a copy of one entry, in request order. at() throws when the body was plain text or
    // holds too few results, so a wrong index fails the test.
    [[nodiscard]] json result(std::size_t index) const { return parsed.at("results").at(index); }
    // Missing, null or non-JSON batons all come back as "", which post() sends as null, so passing
    // on such a baton opens a fresh stream.
    [[nodiscard]] std::string baton() const {
        return parsed.contains("baton") && parsed["baton"].is_string() ? parsed["baton"].get<std::string>() : "";
    }
};

json text(const std::string& value) { return {{"type", "text"}, {"value", value}}; }
// Integers travel as decimal text, 3 as "3", so a 64-bit value does not depend on how a JSON
// reader holds numbers. Expected cell values are therefore strings too.
json integer(std::int64_t value) { return {{"type", "integer"}, {"value", std::to_string(value)}}; }
json execute(json stmt) { return {{"type", "execute"}, {"stmt", std::move(stmt)}}; }
json sql(const std::string& text_of, json args = json::array()) { return {{"sql", text_of}, {"args", std::move(args)}}; }

class FakeLibsqlServerTest : public ::testing::Test {
protected:
    // add_database() returns a full URL; cutting off base_url() by its length leaves the path that
    // post() puts before /v2/pipeline. This holds as long as that URL starts with base_url().
    void SetUp() override {
        path_ = url_.substr(server_.base_url().size());
        // The columns have no declared type, so SQLite keeps text as text and integers as
        // integers.
        ASSERT_EQ(post({execute(sql("CREATE TABLE t (a, b, c)"))}).status, 200);
    }

    // Sends one pipeline over a new client, so nothing but the baton links two calls. An empty
    // baton starts a new stream, one from an earlier reply continues that stream, and path
    // replaces the database's own path.
    Reply post(json requests, const std::string& baton = "", const std::string& token = kFakeToken,
               std::optional<std::string> path = std::nullopt) {
        httplib::Client client(server_.base_url());
        const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
        const json body = {{"baton", baton.empty() ? json(nullptr) : json(baton)}, {"requests", std::move(requests)}};
        auto response = client.Post(path.value_or(path_) + "/v2/pipeline", headers, body.dump(), "application/json");
        Reply reply;
        if (!response) return reply;
        reply.status = response->status;
        reply.body = response->body;
        // Parsing with exceptions off gives a discarded value for plain-text error bodies; turning
        // it into null keeps the rule stated on Reply::parsed.
        reply.parsed = json::parse(response->body, nullptr, false);
        if (reply.parsed.is_discarded()) reply.parsed = nullptr;
        return reply;
    }

    //! The values of the first column of "SELECT ... FROM t", as one text.
    std::string column_a() {
        // Each row reads a/b/c and rows are joined by commas. Without coalesce one NULL would make
        // the whole concatenation NULL, and group_concat would skip the row. The query runs on a
        // stream of its own, so it sees committed rows only.
        auto reply = post({execute(sql("SELECT group_concat(coalesce(a, 'NULL') || '/' || coalesce(b, 'NULL') || '/' "
                                       "|| coalesce(c, 'NULL'), ',') FROM t"))});
        const json cell = reply.result(0)["response"]["result"]["rows"][0][0];
        // group_concat over no rows is NULL, which becomes "", the sign of an empty table.
        return cell["type"] == "null" ? "" : cell["value"].get<std::string>();
    }

    // Order matters: url_ needs both the folder and the running server. Destruction goes the other
    // way, so the server is gone before its folder.
    TempDir dir_ = make_test_dir();
    FakeLibsqlServer server_{kFakeToken};
    std::string url_ = server_.add_database(dir_.path() / "fake.db");
    std::string path_;
};

TEST_F(FakeLibsqlServerTest, StoredSqlTextsRunByTheirIdOnTheirOwnStream) {
    auto stored = post({{{"type", "store_sql"}, {"sql_id", 7}, {"sql", "INSERT INTO t (a) VALUES (?1)"}},
                        execute({{"sql_id", 7}, {"args", {text("x")}}}),
                        {{"type", "batch"},
                         {"batch", {{"steps", {{{"stmt", {{"sql_id", 7}, {"args", {text("y")}}}}}}}}}},
                        {{"type", "describe"}, {"sql_id", 7}}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.result(0)["response"]["type"], "store_sql");
    EXPECT_EQ(stored.result(1)["response"]["result"]["affected_row_count"], 1);
    EXPECT_TRUE(stored.result(2)["response"]["result"]["step_errors"][0].is_null());
    EXPECT_EQ(stored.result(3)["response"]["result"]["params"].size(), 1u);
    EXPECT_EQ(column_a(), "x/NULL/NULL,y/NULL/NULL");

    // Stored on that stream only, and forgotten once closed there.
    auto elsewhere = post({execute({{"sql_id", 7}})});
    // An unknown id breaks the protocol rather than failing a statement, so the answer is HTTP 400
    // with plain text and not an error entry under results.
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_EQ(elsewhere.body, "SQL text 7 not found");
    // Closing id 99, which was never stored, passes quietly: the reported error is about 7, used
    // after its own close. The baton is still good because the call above ran on another stream.
    auto closed = post({{{"type", "close_sql"}, {"sql_id", 7}}, {{"type", "close_sql"}, {"sql_id", 99}},
                        execute({{"sql_id", 7}})},
                       stored.baton());
    EXPECT_EQ(closed.status, 400);
    EXPECT_EQ(closed.body, "SQL text 7 not found");

    auto twice = post({{{"type", "store_sql"}, {"sql_id", 1}, {"sql", "SELECT 1"}},
                       {{"type", "store_sql"}, {"sql_id", 1}, {"sql", "SELECT 2"}}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "SQL text 1 already exists");

    // Ids run from 0 to the limit inclusive, one more than fits. Unlike a duplicate id, the
    // overflow leaves the HTTP status at 200: the entry at index kStoredSqlLimit carries the error
    // and the one before it is still ok.
    json many = json::array();
    for (int id = 0; id <= static_cast<int>(FakeLibsqlServer::kStoredSqlLimit); ++id) {
        many.push_back({{"type", "store_sql"}, {"sql_id", id}, {"sql", "SELECT 1"}});
    }
    auto full = post(many);
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.result(FakeLibsqlServer::kStoredSqlLimit)["error"]["code"], "SQL_STORE_TOO_MANY");
    EXPECT_EQ(full.result(FakeLibsqlServer::kStoredSqlLimit - 1)["type"], "ok");
}

TEST_F(FakeLibsqlServerTest, NamedArgumentsBindByNameWithOrWithoutTheirSign) {
    const std::string insert = "INSERT INTO t VALUES (:a, @b, $c)";
    const auto named = [](const char* name, json value) { return json{{"name", name}, {"value", std::move(value)}}; };
    // The names mix both spellings: ":a" and "$c" carry their sign, while plain "b" must find @b.
    auto bound = post({execute({{"sql", insert},
                                {"named_args", {named(":a", text("1")), named("b", text("2")), named("$c", integer(3))}}})});
    ASSERT_EQ(bound.status, 200);
    EXPECT_EQ(bound.result(0)["type"], "ok") << bound.body;
    EXPECT_EQ(column_a(), "1/2/3");

    struct Case {
        json stmt;
        const char* code;
        const char* message;
    } refused[] = {
        {{{"sql", insert}, {"named_args", {named(":a", text("1")), named("b", text("2"))}}},
         "ARGS_INVALID",
         "Arguments do not match SQL parameters: value for parameter $c not found"},
        {{{"sql", insert}, {"args", {text("1"), text("2"), text("3")}}},
         "ARGS_INVALID",
         "Arguments do not match SQL parameters: value for parameter :a not found"},
        {{{"sql", insert}, {"args", {text("1")}}, {"named_args", {named(":a", text("1"))}}},
         "ARGS_BOTH_POSITIONAL_AND_NAMED",
         "Specifying both positional and named arguments is not supported"},
    };
    // A mismatch belongs to the statement, so the status stays 200 and the entry holds the error.
    // Three positional values for three named parameters are refused as well: the count fits, but
    // :a is looked up by name.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.stmt.dump());
        auto reply = post({execute(c.stmt)});
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.result(0)["error"]["code"], c.code);
        EXPECT_EQ(reply.result(0)["error"]["message"], c.message);
    }
    EXPECT_EQ(column_a(), "1/2/3");
}

TEST_F(FakeLibsqlServerTest, StatementsARealServerRefusesAreRefused) {
    struct Case {
        const char* sql;
        json args;
        const char* code;  // nullptr: it runs
        const char* message;
    } cases[] = {
        {"SELECT 1; SELECT 2", json::array(), "SQL_MANY_STATEMENTS", "SQL string contains more than one statement"},
        {"", json::array(), "SQL_NO_STATEMENT", "SQL string does not contain any statement"},
        {" ; -- nothing\n", json::array(), "SQL_NO_STATEMENT", "SQL string does not contain any statement"},
        {"INSERT INTO t (a, b) VALUES (?1, ?2)", json::array({text("x")}), "ARGS_INVALID",
         "Arguments do not match SQL parameters: value for parameter ?2 not found"},
        {"INSERT INTO t (a) VALUES (?)", json::array(), "ARGS_INVALID",
         "Arguments do not match SQL parameters: value for parameter 1 not found"},
        {"SELECT ?1", json::array({text("x"), text("y")}), "ARGS_INVALID",
         "Arguments do not match SQL parameters: too many parameters, expected 1 found 2"},
        {"SELECT * FROM nowhere", json::array(), "SQLITE_UNKNOWN", "SQLite error: no such table: nowhere"},
        {"SELECT 1; -- done", json::array(), nullptr, nullptr},
        {"SELECT ?3", json::array({json{{"type", "null"}}, json{{"type", "null"}}, text("z")}), nullptr, nullptr},
        {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET b = 'x'; UPDATE t SET c = 'y'; END",
         json::array(), nullptr, nullptr},
    };
    // The cases that run mark the limits of the refusals. A comment after the last semicolon is no
    // second statement, semicolons inside a trigger body do not split it, and "SELECT ?3" takes
    // three values because the highest number sets the count. The trigger stays in place for the
    // rest of the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto reply = post({execute(sql(c.sql, c.args))});
        ASSERT_EQ(reply.status, 200);
        if (c.code == nullptr) {
            EXPECT_EQ(reply.result(0)["type"], "ok") << reply.body;
        } else {
            EXPECT_EQ(reply.result(0)["error"]["code"], c.code);
            EXPECT_EQ(reply.result(0)["error"]["message"], c.message);
        }
    }
    EXPECT_EQ(column_a(), "") << "no refused insert stored a row";

    // A batch is read whole before it runs: one step it refuses runs none.
    auto refused = post({{{"type", "batch"},
                          {"batch",
                           {{"steps",
                             {{{"stmt", sql("INSERT INTO t (a) VALUES ('kept?')")}},
                              {{"stmt", sql("SELECT 1; SELECT 2")}, {"condition", {{"type", "ok"}, {"step", 0}}}}}}}}}});
    ASSERT_EQ(refused.status, 200);
    EXPECT_EQ(refused.result(0)["error"]["code"], "SQL_MANY_STATEMENTS");
    EXPECT_EQ(column_a(), "");
    // A step's argument mismatch is that step's error.
    auto mismatched = post({{{"type", "batch"},
                             {"batch",
                              {{"steps",
                                {{{"stmt", sql("INSERT INTO t (a) VALUES ('kept')")}},
                                 {{"stmt", sql("INSERT INTO t (a) VALUES (?1)")}}}}}}}});
    ASSERT_EQ(mismatched.status, 200);
    EXPECT_EQ(mismatched.result(0)["response"]["result"]["step_errors"][1]["code"], "ARGS_INVALID");
    // One row: step 0 was kept although step 1 failed, and the trigger made in the loop above
    // filled b with x and c with y.
    EXPECT_EQ(column_a(), "kept/x/y");
}

TEST_F(FakeLibsqlServerTest, ProtocolViolationsAreHttpErrorsThatEndTheStream) {
    // BEGIN without COMMIT leaves this stream holding a transaction and the write lock while the
    // cases below run on streams of their own.
    auto opened = post({execute(sql("BEGIN")), execute(sql("INSERT INTO t (a) VALUES ('open')"))});
    ASSERT_EQ(opened.status, 200);
    const std::string baton = opened.baton();
    ASSERT_FALSE(baton.empty());

    struct Case {
        json request;
        const char* message;
    } cases[] = {
        {execute({{"sql", "SELECT 1"}, {"sql_id", 1}}), "Either `sql` or `sql_id` are required, but not both"},
        {execute({{"args", json::array()}}), "Either `sql` or `sql_id` are required"},
        {{{"type", "describe"}, {"sql_id", 3}}, "SQL text 3 not found"},
        {{{"type", "get_autocommit"}},
         "The `get_autocommit` request is only supported in protocol version hrana3 and higher"},
        {{{"type", "batch"},
          {"batch", {{"steps", {{{"stmt", sql("SELECT 1")}, {"condition", {{"type", "ok"}, {"step", 0}}}}}}}}},
         "Invalid reference to step in a batch condition"},
    };
    // Each case opens a fresh stream and gets plain text back. In the batch case step 0 names
    // itself in its condition, though it has no outcome yet at that point.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        auto reply = post({c.request});
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.message);
    }
    // On the open stream the violation drops it, and its transaction with it:
    // the write lock is free and the row it wrote is gone.
    EXPECT_EQ(post({execute({{"sql", "SELECT 1"}, {"sql_id", 1}})}, baton).status, 400);
    EXPECT_EQ(post({execute(sql("INSERT INTO t (a) VALUES ('after')"))}).result(0)["type"], "ok");
    EXPECT_EQ(column_a(), "after/NULL/NULL");
    // Five cases plus the one violation on the open stream make 6; the successful calls do not
    // count.
    EXPECT_EQ(server_.protocol_errors(), static_cast<int>(std::size(cases)) + 1);
}

TEST_F(FakeLibsqlServerTest, HttpErrorsCarryAnErrorObjectOrPlainText) {
    auto unauthorised = post({execute(sql("SELECT 1"))}, "", "wrong-token");
    EXPECT_EQ(unauthorised.status, 401);
    EXPECT_EQ(unauthorised.parsed["code"], "UNAUTHORIZED");
    EXPECT_TRUE(unauthorised.parsed["message"].is_string());

    auto missing = post({execute(sql("SELECT 1"))}, "", kFakeToken, "/nowhere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.parsed["message"], "Namespace `/nowhere` doesn't exist");

    // A baton is good for one request. next spends first and gets a new one, so sending first
    // again is told apart from a baton the server never issued.
    auto opened = post({execute(sql("SELECT 1"))});
    const std::string first = opened.baton();
    auto next = post({execute(sql("SELECT 1"))}, first);
    ASSERT_EQ(next.status, 200);
    auto reused = post({execute(sql("SELECT 1"))}, first);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.body, "Received a baton that has already been used");
    EXPECT_EQ(post({execute(sql("SELECT 1"))}, "forged-baton").body, "Received an invalid baton");

    server_.expire_streams();
    // next.baton() is the newest one and still unspent, so the expiry is what gets reported, as a
    // JSON object with status 500 unlike the plain-text baton errors above.
    auto expired = post({execute(sql("SELECT 1"))}, next.baton());
    EXPECT_EQ(expired.status, 500);
    EXPECT_EQ(expired.parsed, (json{{"message", "The stream has expired due to inactivity"}, {"code", "STREAM_EXPIRED"}}));
}

TEST_F(FakeLibsqlServerTest, AStreamWithABaseUrlIsOnlyKnownThere) {
    // Streams opened from here on report a base_url, and the client must send their next request
    // there. At the usual path the same baton counts as invalid.
    server_.set_stream_base_path("/node-3");
    auto opened = post({execute(sql("SELECT 1"))});
    ASSERT_EQ(opened.status, 200);
    EXPECT_EQ(opened.parsed["base_url"], server_.base_url() + "/node-3");
    EXPECT_EQ(post({execute(sql("SELECT 1"))}, opened.baton()).body, "Received an invalid baton");

    auto again = post({execute(sql("SELECT 1"))});
    auto there = post({execute(sql("SELECT 2"))}, again.baton(), kFakeToken, "/node-3");
    ASSERT_EQ(there.status, 200) << there.body;
    EXPECT_EQ(there.result(0)["response"]["result"]["rows"][0][0]["value"], "2");
}

}  // namespace
}  // namespace orvane::testing
