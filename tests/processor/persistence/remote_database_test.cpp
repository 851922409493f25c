/*
 * Checks remote database connections against a fake libSQL server that serves an SQLite file from
 * a temporary directory. Several tests write through the server's URL and then read the same file
 * through a local session, so a value altered on the way shows up on one side. Cost and cleanup
 * are judged from the server's own counters, such as pipeline requests and open streams. Requests
 * are counted as differences around an operation, because connecting sends requests too. The tests
 * without the fixture cover URL handling, a server that goes away and returns on the same port,
 * and a parameter counter compared with SQLite's.
 */
#include "processor/persistence/remote_database.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <sqlite3.h>

#include "processor/persistence/database.hpp"
#include "support/fake_libsql_server.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::persistence {
namespace {

// The fixture's server is built with this token and open_remote sends it by default, so a test
// that wants a refusal has to pass something else.
constexpr const char* kToken = "right-token-81aa";

class RemoteDatabaseTest : public ::testing::Test {
protected:
    // A failed open is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value. The caller then gets an empty session, so a test that goes on to
    // dereference its connection relies on the open having worked.
    DatabaseSession open_remote(std::optional<std::string_view> token = kToken) {
        auto session = open_session(url_, token);
        EXPECT_TRUE(session) << session.error();
        return session ? std::move(*session) : DatabaseSession{};
    }
    // Opens the served file by its path and without a token, bypassing the server. This gives
    // tests a second view of what was really committed.
    DatabaseSession open_local() {
        auto session = open_session(file().string(), std::nullopt);
        EXPECT_TRUE(session) << session.error();
        return session ? std::move(*session) : DatabaseSession{};
    }
    [[nodiscard]] std::filesystem::path file() const { return dir_.path() / "remote.db"; }

    // Reduces a query to the first column of its first row, as text. Integers become decimal
    // digits, which is why counts are compared with strings such as "1"; null, real and blob
    // values all become "other".
    static std::string single_text(Connection& db, const std::string& sql) {
        auto rows = db.query(sql);
        EXPECT_TRUE(rows) << rows.error();
        // A failing query is recorded as a test failure, but a failing step is folded into "no
        // row", the same answer as an empty result.
        if (!rows || !(*rows)->step().value_or(false)) return "no row";
        auto value = (*rows)->column_value(0);
        if (const auto* text = value.if_text()) return *text;
        if (const auto* integer = value.if_integer()) return std::to_string(*integer);
        return "other";
    }

    // The order of these three members matters: file() needs dir_, and url_ is made by calling
    // server_. Destruction runs the other way, so the server is gone before the directory that
    // holds its database.
    TempDir dir_ = orvane::testing::make_test_dir();
    orvane::testing::FakeLibsqlServer server_{kToken};
    std::string url_ = server_.add_database(file());
};

TEST(RemoteLocationTest, PipelineUrlAndPlainHttpWarning) {
    EXPECT_EQ(remote_pipeline_url("libsql://db.example.org"), "https://db.example.org/v2/pipeline");
    EXPECT_EQ(remote_pipeline_url("https://db.example.org/"), "https://db.example.org/v2/pipeline");
    EXPECT_EQ(remote_pipeline_url("http://127.0.0.1:8080/db0"), "http://127.0.0.1:8080/db0/v2/pipeline");

    struct Case {
        const char* location;
        const char* token;
        bool warns;
    };
    const Case cases[] = {
        {"http://db.example.org", "t0k", true},     {"http://user@db.example.org:80/x", "t0k", true},
        {"http://10.0.0.5:8080", "t0k", true},      {"http://127.0.0.1:8080", "t0k", false},
        {"http://localhost:8080/x", "t0k", false},  {"http://[::1]:8080", "t0k", false},
        {"http://127.evil.example.org", "t0k", true}, {"https://db.example.org", "t0k", false},
        {"libsql://db.example.org", "t0k", false},  {"http://db.example.org", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto warning = plain_http_token_warning(c.location, c.token);
        ASSERT_EQ(warning.has_value(), c.warns);
        if (warning) {
            EXPECT_EQ(warning->find("t0k"), std::string::npos);
            EXPECT_EQ(warning->back(), '\n');
            // The first newline is also the last character, so the warning is exactly one line.
            EXPECT_EQ(warning->find('\n'), warning->size() - 1);
        }
    }
}

TEST(RemoteLocationTest, OpeningOverPlainHttpWarnsOnceWithoutTheToken) {
    ::testing::internal::CaptureStderr();
    // Names under .invalid never resolve, so success here shows that open_database does not need
    // an answer from the server. That differs from open_session, which reports a refused token or
    // an unreachable server itself.
    auto database = open_database("http://db.example.invalid", "secret-token-xyz");
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(database) << database.error();
    // Comparing the whole captured text, rather than searching it, proves both that the warning
    // appears once and that the token is not in it.
    EXPECT_EQ(written, "[warn] The database auth token is sent unencrypted over http:// to db.example.invalid; "
                       "use https:// for remote databases\n");

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_database("https://db.example.invalid", "secret-token-xyz"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RemoteDatabaseTest, WrongOrMissingTokenIsRefusedAndWritesNothing) {
    for (std::optional<std::string_view> token : {std::optional<std::string_view>("wrong-token"),
                                                  std::optional<std::string_view>()}) {
        // The refusal already surfaces here, before any statement is run, because opening a new
        // session contacts the server.
        auto session = open_session(url_, token);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(),
                  "Failed connecting to Turso database: remote database refused the auth token (HTTP 401 Unauthorized)");
    }
    // The second round sent no token, so the last header seen is empty instead of the wrong token
    // from the first round.
    EXPECT_EQ(server_.last_authorization(), "");
    // Two opens give two rejections, so a refused token is not tried again.
    EXPECT_EQ(server_.rejected_requests(), 2);
    // Read straight from the file: a count of 0 means the refused sessions left no table behind.
    // The same query gives 1 once an accepted session has created one.
    EXPECT_EQ(single_text(*open_local().connection, "SELECT count(*) FROM sqlite_schema"), "0");

    auto session = open_remote();
    EXPECT_EQ(server_.last_authorization(), std::string("Bearer ") + kToken);
    ASSERT_TRUE(session.connection->execute("CREATE TABLE t (v)"));
    EXPECT_EQ(single_text(*open_local().connection, "SELECT count(*) FROM sqlite_schema"), "1");
}

TEST_F(RemoteDatabaseTest, ValuesTravelBothWaysWithoutLoss) {
    auto remote = open_remote();
    Connection& db = *remote.connection;
    ASSERT_TRUE(db.execute("CREATE TABLE v (id INTEGER PRIMARY KEY, x)"));
    Blob all_bytes;
    // Covers all 256 byte values, including zero and those that are not valid UTF-8 on their own.
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<std::byte>(b));
    // The values sit at the edges where a text encoding tends to lose something. For example,
    // 9007199254740993 is 2^53 + 1 and would turn into 9007199254740992 if it passed through a
    // double. Null, the empty string and the smallest denormal are there for the same reason.
    const std::vector<Value> values = {
        Value(),
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::int64_t{9'007'199'254'740'993},  // beyond a double's exact integers
        0.1,
        -1e308,
        std::numeric_limits<double>::denorm_min(),
        3.0,
        std::string_view("nul \0 and \xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x81 \"quoted\"\n", 32),
        "",
        all_bytes,
        Blob{std::byte{1}},
        Blob{std::byte{1}, std::byte{2}},
    };
    for (const auto& value : values) {
        auto inserted = db.execute("INSERT INTO v (x) VALUES (?1)", {value});
        ASSERT_TRUE(inserted) << inserted.error();
    }
    // The table is new, so row ids run from 1 and the last one equals the number of inserts. The
    // later lookup by id and the ORDER BY id both rest on this numbering.
    EXPECT_EQ(db.last_insert_rowid(), static_cast<std::int64_t>(values.size()));

    auto local = open_local();
    // Reading the rows both through the server and directly from the file tells a value damaged
    // while being written from one damaged while being read back.
    for (Connection* reader : {&db, local.connection.get()}) {
        auto rows = reader->query("SELECT x FROM v ORDER BY id");
        ASSERT_TRUE(rows) << rows.error();
        for (const auto& expected : values) {
            ASSERT_TRUE((*rows)->step().value());
            EXPECT_EQ((*rows)->column_value(0), expected);
        }
        EXPECT_FALSE((*rows)->step().value());
    }
    // Row 4 holds 2^53 + 1. SQLite itself names the stored type here, so an integer that had been
    // sent as a real number would be caught.
    EXPECT_EQ(single_text(db, "SELECT typeof(x) FROM v WHERE id = 4"), "integer");

    // What SQLite cannot tell apart or JSON cannot carry is refused, not altered.
    auto statement = db.prepare("INSERT INTO v (x) VALUES (?1)");
    ASSERT_TRUE(statement);
    EXPECT_FALSE((*statement)->bind(1, std::string("\xff\xfe")));
    EXPECT_FALSE((*statement)->bind(1, std::numeric_limits<double>::infinity()));
    // The text has a single parameter, so index 2 is out of range and bind reports it without the
    // statement being run.
    EXPECT_FALSE((*statement)->bind(2, 1));
}

TEST_F(RemoteDatabaseTest, TransactionKeepsOneStreamUntilItEnds) {
    auto remote = open_remote();
    Connection& db = *remote.connection;
    auto local = open_local();
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    // A statement outside a transaction leaves no stream open once it has finished.
    EXPECT_EQ(server_.open_streams(), 0u);
    {
        auto transaction = db.transaction(TransactionMode::Immediate);
        ASSERT_TRUE(transaction) << transaction.error();
        ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES (1)"));
        EXPECT_EQ(server_.open_streams(), 1u);
        // Only the transaction's own stream sees its row.
        EXPECT_EQ(single_text(db, "SELECT count(*) FROM t"), "1");
        // The local session reads the file itself and must not see the uncommitted row, while the
        // connection that owns the transaction already counts it.
        EXPECT_EQ(single_text(*local.connection, "SELECT count(*) FROM t"), "0");
        ASSERT_TRUE(transaction->commit());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(server_.open_streams(), 0u);
    EXPECT_EQ(single_text(*local.connection, "SELECT count(*) FROM t"), "1");

    // A connection dropped inside a transaction closes its stream, which rolls back.
    {
        auto other = open_remote();
        // A BEGIN sent as ordinary SQL has to be noticed as well: in_transaction() turns true and
        // the stream stays open, just as with transaction().
        ASSERT_TRUE(other.connection->execute("BEGIN"));
        ASSERT_TRUE(other.connection->execute("INSERT INTO t VALUES (2)"));
        EXPECT_TRUE(other.connection->in_transaction());
        EXPECT_EQ(server_.open_streams(), 1u);
        other.connection.reset();
        // The count is checked right after reset(), so closing the stream must be finished by the
        // time the connection's destructor returns.
        EXPECT_EQ(server_.open_streams(), 0u);
    }
    EXPECT_EQ(single_text(*local.connection, "SELECT count(*) FROM t"), "1");
}

// Each case loses the stream in the middle of a transaction, then checks three things: the error
// text of the first failing statement, the refusal of those after it, and that the connection
// works again once the transaction object is gone.
TEST_F(RemoteDatabaseTest, ALostStreamFailsTheRestOfItsTransaction) {
    auto remote = open_remote();
    Connection& db = *remote.connection;
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    // The server says why in an Error object or in plain text: either goes into the error text.
    struct Case {
        std::function<void()> lose;
        const char* error;
    } cases[] = {
        {[&] { server_.expire_streams(); },
         "remote database answered HTTP 500 Internal Server Error: The stream has expired due to inactivity"},
        {[&] { server_.set_stream_base_path("/elsewhere"); },
         "remote database answered HTTP 400 Bad Request: Received an invalid baton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        {
            auto transaction = db.transaction();
            ASSERT_TRUE(transaction);
            ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES (1)"));
            // One insert has already succeeded at this point, so there is an open stream to lose
            // and a row that must vanish with it.
            c.lose();
            auto lost = transaction->execute("INSERT INTO t VALUES (2)");
            ASSERT_FALSE(lost);
            EXPECT_EQ(lost.error(), c.error);
            // Nothing may run outside the transaction the caller believes open.
            auto after = transaction->execute("INSERT INTO t VALUES (3)");
            ASSERT_FALSE(after);
            EXPECT_NE(after.error().find("transaction was lost"), std::string::npos);
            // The flag stays true after the loss, since the caller still holds a transaction
            // object. It is cleared when that object goes out of scope, which the check after the
            // block confirms.
            EXPECT_TRUE(db.in_transaction());
        }
        server_.set_stream_base_path(std::nullopt);
        EXPECT_FALSE(db.in_transaction());
        // The query succeeding shows that the connection recovered, and a count of 0 shows that
        // the first insert was undone and the third never ran on its own.
        EXPECT_EQ(single_text(db, "SELECT count(*) FROM t"), "0");
    }
}

TEST_F(RemoteDatabaseTest, AStreamFollowsTheBaseUrlItsServerNames) {
    auto remote = open_remote();
    Connection& db = *remote.connection;
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    struct Case {
        std::string path;
        bool only_when_opened;
    } cases[] = {{"/node-2", false}, {"", false}, {"/node-5", true}};
    int value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_.set_stream_base_path(c.path, c.only_when_opened);
        // Several requests on one stream: each after the first goes where the server said.
        auto transaction = db.transaction(TransactionMode::Immediate);
        ASSERT_TRUE(transaction) << transaction.error();
        // The counter runs on across the cases, so the three cases insert the values 1 to 6, two
        // per transaction.
        ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES (?1)", {++value}));
        ASSERT_TRUE(transaction->execute("INSERT INTO t VALUES (?1)", {++value}));
        auto committed = transaction->commit();
        ASSERT_TRUE(committed) << committed.error();
    }
    server_.set_stream_base_path(std::nullopt);
    EXPECT_EQ(server_.protocol_errors(), 0);
    // Three cases with two inserts each make 6 rows. Reading them from the file proves that the
    // commits, too, reached the right database.
    EXPECT_EQ(single_text(*open_local().connection, "SELECT count(*) FROM t"), "6");
}

TEST_F(RemoteDatabaseTest, AnErrorObjectInAnHttpErrorIsReadIntoTheErrorText) {
    // The changed path names a database the server does not have. With a URL ending in /db0 the
    // request goes to /db0-gone, and the expected text is built from the part of the URL starting
    // at its last slash.
    auto missing = open_session(url_ + "-gone", kToken);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed connecting to Turso database: remote database answered HTTP 404 Not Found: "
                               "Namespace `" + url_.substr(url_.rfind('/')) + "-gone` doesn't exist");
}

TEST_F(RemoteDatabaseTest, ErrorsAreSqlitesOwnTexts) {
    auto first = open_remote();
    auto second = open_remote();
    ASSERT_TRUE(first.connection->execute_batch("CREATE TABLE k (id TEXT PRIMARY KEY); INSERT INTO k VALUES ('a');"));
    // The message must arrive without any prefix, unlike a failed open, because callers recognise
    // conditions by SQLite's wording.
    auto duplicate = first.connection->execute("INSERT INTO k VALUES (?1)", {"a"});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: k.id");
    auto missing = first.connection->query("SELECT * FROM nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such table: nowhere");

    // An immediate transaction takes the write lock at once, before any write. It has to stay
    // alive until the other connection's insert has been tried, and being declared after both
    // sessions it is also destroyed before them.
    auto held = first.connection->transaction(TransactionMode::Immediate);
    ASSERT_TRUE(held);
    auto blocked = second.connection->execute("INSERT INTO k VALUES ('b')");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "database is locked");
    // The busy check works on the text alone, so a lock error that came from the server is
    // recognised only if its wording is kept.
    EXPECT_TRUE(is_busy_error(blocked.error()));
    EXPECT_FALSE(second.connection->in_transaction());
}

TEST_F(RemoteDatabaseTest, APreparedTextIsDescribedOnceUntilTheSchemaChanges) {
    auto db = open_remote();
    ASSERT_TRUE(db.connection->execute("CREATE TABLE t (a)"));
    ASSERT_TRUE(db.connection->execute("INSERT INTO t VALUES (1)"));
    const int before = server_.pipeline_requests();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(single_text(*db.connection, "SELECT * FROM t"), "1");
    // Three requests: the describe goes with the first execute.
    EXPECT_EQ(server_.pipeline_requests() - before, 3);

    ASSERT_TRUE(db.connection->execute("ALTER TABLE t ADD COLUMN b DEFAULT 'new'"));
    auto rows = db.connection->query("SELECT * FROM t");
    ASSERT_TRUE(rows) << rows.error();
    // The same text had one column before the ALTER. A description kept from then would still
    // report 1, so the kept one must have been dropped.
    EXPECT_EQ((*rows)->column_count(), 2);
    ASSERT_TRUE((*rows)->step().value_or(false));
    EXPECT_EQ((*rows)->column_value(1).if_text() ? *(*rows)->column_value(1).if_text() : "", "new");
    // Dropped by another client: the error still comes, at the step.
    auto other = open_remote();
    ASSERT_TRUE(other.connection->execute("DROP TABLE t"));
    auto stale = db.connection->query("SELECT * FROM t");
    // The error may come from the query or from its first step, and either is accepted. Negating
    // the step's result tests for an error, not for the end of the rows, so an empty result would
    // not pass.
    const bool failed = !stale || !(*stale)->step();
    EXPECT_TRUE(failed);
}

TEST(RemoteReachTest, AConnectionAfterAFailedRequestTriesTheServerAgain) {
    TempDir dir = orvane::testing::make_test_dir();
    int port = 0;
    {
        orvane::testing::SilentPeer unused;  // a free port, closed again
        port = unused.port;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/reach-db";
    auto server = std::make_unique<orvane::testing::FakeLibsqlServer>(kToken, port);
    // The URL was put together before the server existed, so this makes sure that the server
    // really answers there.
    ASSERT_EQ(server->add_database_at("/reach-db", dir.path() / "reach.db"), url);
    {
        // The session ends with this block and its connection is kept. The first open after the
        // shutdown depends on that.
        auto up = open_session(url, kToken);
        ASSERT_TRUE(up) << up.error();
        ASSERT_TRUE(up->connection->execute("CREATE TABLE t (v)"));
    }

    // The server goes away: a request fails, and so does every connection
    // made while it is away, each after trying it.
    server.reset();
    {
        auto session = open_session(url, kToken);
        ASSERT_TRUE(session) << "a kept connection is handed out";
        auto lost = session->connection->execute("INSERT INTO t VALUES (1)");
        ASSERT_FALSE(lost);
        EXPECT_NE(lost.error().find("remote database unreachable"), std::string::npos) << lost.error();
    }
    // The request that failed in the block above must have taken its connection out of use. If it
    // were kept, this open would succeed without contacting anything.
    auto away = open_session(url, kToken);
    ASSERT_FALSE(away);
    EXPECT_NE(away.error().find("remote database unreachable"), std::string::npos) << away.error();

    // Back at once: the next connection reaches it.
    server = std::make_unique<orvane::testing::FakeLibsqlServer>(kToken, port);
    server->add_database_at("/reach-db", dir.path() / "reach.db");
    auto back = open_session(url, kToken);
    ASSERT_TRUE(back) << back.error();
    // Table t was created before the outage and lives in the file, not in the server object, so
    // the insert works after the restart.
    auto inserted = back->connection->execute("INSERT INTO t VALUES (2)");
    EXPECT_TRUE(inserted) << inserted.error();
}

TEST(SqlParameterCountTest, CountsAsSqliteDoes) {
    // SQLite reports the highest parameter number, not how many there are: "?3" alone counts 3,
    // and in "?2, ?" the bare mark takes number 3. A repeated name shares one number, so :a, @b,
    // $c, :a counts 3. Marks inside strings, quoted names and comments do not count, which leaves
    // 1 for the text with ?1 to ?6 hidden in them. The $ in a$b belongs to the name.
    const char* texts[] = {
        "SELECT 1",
        "SELECT ?1, ?2, ?1",
        "SELECT ?, ?, ?",
        "SELECT ?3",
        "SELECT ?2, ?",
        "SELECT :a, @b, $c, :a",
        "SELECT '?1' AS \"?2\", 1 AS [?3], 2 AS `?4` -- ?5\n /* ?6 */ , ?",
        "SELECT 'it''s ?', ?7",
        "UPDATE t SET a = CASE WHEN ?3 IS NOT NULL AND trim(?3) <> '' THEN ?3 ELSE a END WHERE b = ?1 AND c = ?2",
        "SELECT a$b FROM t WHERE x = ?",
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Preparing a statement resolves its tables and columns, so the ones named in the texts have
    // to exist.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (a, b, c, \"a$b\", x)", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, text, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(count_sql_parameters(text), sqlite3_bind_parameter_count(statement));
        // sqlite3_close refuses to close a connection that still has unfinalized statements.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

TEST_F(RemoteDatabaseTest, ABatchIsOneRequestAndStopsAtTheFirstFailure) {
    auto remote = open_remote();
    Connection& db = *remote.connection;
    ASSERT_TRUE(db.execute("CREATE TABLE k (id TEXT PRIMARY KEY)"));
    const std::vector<BatchStatement> statements = {
        {"INSERT INTO k VALUES (?1)", {"a"}},
        {"INSERT INTO k VALUES (?1)", {"b"}},
        {"SELECT count(*) FROM k", {}},
    };
    int before = server_.pipeline_requests();
    // BEGIN and the three statements travel together, and the transaction stays open afterwards.
    // Results keep the order of the statements, so index 2 is the count, which already sees both
    // inserted rows.
    auto opened = db.transaction_with(TransactionMode::Immediate, statements);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->results[0].changes, 1u);
    ASSERT_EQ(opened->results[2].rows.size(), 1u);
    EXPECT_EQ(opened->results[2].rows[0][0], Value(2));
    EXPECT_TRUE(db.in_transaction());
    auto committed = opened->transaction.commit_with(std::vector<BatchStatement>{{"DELETE FROM k WHERE id = 'a'", {}}});
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ((*committed)[0].changes, 1u);
    EXPECT_FALSE(db.in_transaction());
    // One request opened the transaction with its statements and one carried the delete with the
    // commit.
    EXPECT_EQ(server_.pipeline_requests() - before, 2);
    EXPECT_EQ(server_.open_streams(), 0u);

    // A failing statement: the ones after it do not run and the transaction is undone.
    before = server_.pipeline_requests();
    // The table holds only 'b' by now. 'c' goes in, the second 'b' violates the key and 'd' is not
    // reached. The undo takes 'c' away again, which leaves "b" in the file.
    auto failed = db.run_atomically(TransactionMode::Immediate,
                                    std::vector<BatchStatement>{{"INSERT INTO k VALUES ('c')", {}},
                                                                {"INSERT INTO k VALUES ('b')", {}},
                                                                {"INSERT INTO k VALUES ('d')", {}}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().stage, BatchError::Stage::Statement);
    // The index counts from zero over the caller's statements and leaves out the BEGIN, so 1 is
    // the duplicate 'b'.
    EXPECT_EQ(failed.error().index, 1u);
    EXPECT_EQ(failed.error().message, "UNIQUE constraint failed: k.id");
    // Even a failing batch costs a single request: the rollback needs no second trip.
    EXPECT_EQ(server_.pipeline_requests() - before, 1);
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(server_.open_streams(), 0u);
    EXPECT_EQ(single_text(*open_local().connection, "SELECT group_concat(id) FROM k"), "b");

    // Outside a transaction each statement keeps its effect.
    auto loose = db.run_batch(std::vector<BatchStatement>{{"INSERT INTO k VALUES ('e')", {}},
                                                          {"INSERT INTO nowhere VALUES (1)", {}}});
    ASSERT_FALSE(loose);
    EXPECT_EQ(loose.error().index, 1u);
    EXPECT_EQ(loose.error().message, "no such table: nowhere");
    EXPECT_EQ(single_text(*open_local().connection, "SELECT count(*) FROM k WHERE id = 'e'"), "1");
}

TEST_F(RemoteDatabaseTest, ReadsAheadGoInOneRequestAndAnswerTheQueriesThatFollow) {
    ASSERT_TRUE(open_local().connection->execute_batch(
        "CREATE TABLE k (id TEXT PRIMARY KEY, n INTEGER); INSERT INTO k VALUES ('a', 1), ('b', 2)"));
    const std::vector<BatchStatement> reads = {
        {"SELECT n FROM k WHERE id = ?1", {"a"}},
        {"SELECT n FROM nowhere", {}},
        {"SELECT n FROM k WHERE id = ?1", {"b"}},
    };
    auto remote = open_remote();
    Connection& db = *remote.connection;
    int before = server_.pipeline_requests();
    db.read_ahead(reads);
    EXPECT_EQ(server_.pipeline_requests() - before, 1);
    // What another client writes meanwhile does not show in the kept rows.
    ASSERT_TRUE(open_local().connection->execute("UPDATE k SET n = n + 10"));

    before = server_.pipeline_requests();
    // A kept answer belongs to a text together with its values. Without a value ?1 is null, and
    // comparing id with null matches nothing, so this query goes to the server and finds no row.
    EXPECT_EQ(single_text(db, "SELECT n FROM k WHERE id = ?1"), "no row") << "no values, not the same read";
    EXPECT_EQ(server_.pipeline_requests() - before, 1);
    before = server_.pipeline_requests();
    // Asking twice shows that a kept answer is not used up by the first query. The value is still
    // 2, although the file has held 12 since the update.
    for (int round = 0; round < 2; ++round) {
        auto b = db.query("SELECT n FROM k WHERE id = ?1", {"b"});
        ASSERT_TRUE(b) << b.error();
        ASSERT_TRUE((*b)->step().value_or(false));
        EXPECT_EQ((*b)->column_name(0), "n");
        EXPECT_EQ((*b)->column_value(0), Value(2));
        EXPECT_FALSE((*b)->step().value_or(true));
    }
    // A failed read fails its query, the reads beside it stand.
    auto missing = db.query("SELECT n FROM nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such table: nowhere");
    EXPECT_EQ(single_text(db, "SELECT n FROM k WHERE id = 'a'"), "11") << "a text of its own runs";
    // Of all the queries since the counter was read, only the one with 'a' written into its text
    // went out. It returned 11, which is 1 plus the 10 added by the other client.
    EXPECT_EQ(server_.pipeline_requests() - before, 1);

    // A transaction drops what was read ahead; the same read then runs again.
    db.read_ahead(reads);
    before = server_.pipeline_requests();
    ASSERT_TRUE(db.run_atomically(TransactionMode::Immediate,
                                  std::vector<BatchStatement>{{"UPDATE k SET n = 0 WHERE id = 'a'", {}}}));
    auto a = db.query("SELECT n FROM k WHERE id = ?1", {"a"});
    ASSERT_TRUE(a && (*a)->step().value_or(false));
    EXPECT_EQ((*a)->column_value(0), Value(0));
    // One request for the atomic update and one for the query, which no longer has a kept answer
    // and therefore sees 0.
    EXPECT_EQ(server_.pipeline_requests() - before, 2);

    // A local database runs nothing ahead: each query reads what is there when it runs.
    auto local = open_local();
    local.connection->read_ahead(reads);
    ASSERT_TRUE(local.connection->execute("UPDATE k SET n = 5 WHERE id = 'b'"));
    auto b = local.connection->query("SELECT n FROM k WHERE id = ?1", {"b"});
    ASSERT_TRUE(b && (*b)->step().value_or(false));
    EXPECT_EQ((*b)->column_value(0), Value(5));
}

TEST_F(RemoteDatabaseTest, ConnectionsAreKeptAndSchemaProbesReadOneCopyOfTheSchema) {
    {
        auto first = open_remote();
        ASSERT_TRUE(first.connection->execute("CREATE TABLE t (a INTEGER NOT NULL, b TEXT, PRIMARY KEY (a))"));
    }
    // A kept connection is handed out again without a first request.
    int before = server_.pipeline_requests();
    auto remote = open_remote();
    EXPECT_EQ(server_.pipeline_requests() - before, 0);
    Connection& db = *remote.connection;

    before = server_.pipeline_requests();
    auto columns = db.table_columns("t");
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[0].name, "a");
    EXPECT_TRUE((*columns)[0].not_null);
    EXPECT_EQ((*columns)[0].primary_key, 1);
    EXPECT_EQ((*columns)[1].type, "TEXT");
    // An unknown table gives an empty list, not an error, so callers must test for emptiness.
    EXPECT_TRUE(db.table_columns("nowhere")->empty());
    EXPECT_TRUE(*db.schema_object_exists("table", "t"));
    EXPECT_FALSE(*db.schema_object_exists("index", "t"));
    // Four probes, including the two that find nothing, are answered from one copy of the schema.
    EXPECT_EQ(server_.pipeline_requests() - before, 1);

    // Another client changes the schema. The next use of the kept connection
    // answers from the copy and reads the version along with its first
    // statement; the use after it sees the change.
    ASSERT_TRUE(open_local().connection->execute("ALTER TABLE t ADD COLUMN c"));
    // The connection has to be given back before the next open, otherwise that open could not be
    // handed the same one with its copy of the schema.
    remote.connection.reset();
    auto again = open_remote();
    before = server_.pipeline_requests();
    // The table already has three columns in the file. The answer of 2 is the accepted delay of
    // one use.
    EXPECT_EQ(again.connection->table_columns("t")->size(), 2u);
    EXPECT_EQ(single_text(*again.connection, "SELECT 'x'"), "x");
    EXPECT_EQ(server_.pipeline_requests() - before, 1);
    again.connection.reset();
    auto changed = open_remote();
    before = server_.pipeline_requests();
    EXPECT_EQ(changed.connection->table_columns("t")->size(), 3u);
    EXPECT_TRUE(*changed.connection->schema_object_exists("table", "t"));
    // The version, read with a new copy in one request.
    EXPECT_EQ(server_.pipeline_requests() - before, 1);
    changed.connection.reset();
    auto unchanged = open_remote();
    before = server_.pipeline_requests();
    EXPECT_EQ(unchanged.connection->table_columns("t")->size(), 3u);
    // The copy was refreshed during the previous use, so this probe is answered without contacting
    // the server.
    EXPECT_EQ(server_.pipeline_requests() - before, 0);

    // A statement that misses a column makes the next use read the version again.
    ASSERT_TRUE(open_local().connection->execute("ALTER TABLE t DROP COLUMN c"));
    // The kept copy still lists column c, but the statement runs against the real table and fails.
    // After that the next use must report two columns again.
    EXPECT_FALSE(unchanged.connection->query("SELECT c FROM t"));
    unchanged.connection.reset();
    auto dropped = open_remote();
    EXPECT_EQ(dropped.connection->table_columns("t")->size(), 2u);
}

}  // namespace
}  // namespace orvane::processor::persistence
