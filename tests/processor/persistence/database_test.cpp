#include "processor/persistence/database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace orvane::processor::persistence {
namespace {

class DatabaseTest : public ::testing::Test {
protected:
    // Each call opens a further connection to the same file, which is how the lock tests get two
    // sides.
    DatabaseSession open() {
        auto session = orvane::testing::open_test_session(path());
        EXPECT_TRUE(session) << session.error();
        return session ? std::move(*session) : DatabaseSession{};
    }
    [[nodiscard]] std::filesystem::path path() const { return dir_.path() / "test.db"; }

    TempDir dir_ = orvane::testing::make_test_dir();
};

TEST(DatabaseLocationTest, OnlyThreeLowerCaseSchemesAreRemote) {
    struct Case {
        const char* location;
        bool remote;
    };
    const Case cases[] = {
        {"libsql://db.example.org", true}, {"https://db.example.org", true}, {"http://", true},
        {"https://", true},                {"http:/x", false},               {"HTTPS://db.example.org", false},
        {"LibSQL://db", false},            {"file:library.db", false},       {"relative/library.db", false},
        {"", false},                       {"ws://db", false},               {"libsql:/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(is_remote_location(c.location), c.remote);
    }
}

TEST(DatabaseLocationTest, LoggedLocationsLoseTheirUserPartAndQuery) {
    struct Case {
        const char* location;
        const char* logged;
    };
    // The user part is cut only in front of the first slash of the path, so "a@b" within a path
    // survives. A plain path keeps its '?', which can be part of a file name, whereas a file:
    // location loses its query.
    const Case cases[] = {
        {"libsql://db.example.org?authToken=secret", "libsql://db.example.org"},
        {"https://user:pw@db.example.org/x?y#z", "https://db.example.org/x"},
        {"http://db.example.org/a@b", "http://db.example.org/a@b"},
        {"file:/data/library.db?mode=rwc", "file:/data/library.db"},
        {"/data/why?.db", "/data/why?.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(database_location_for_log(c.location), c.logged);
    }
}

TEST_F(DatabaseTest, OpenFailuresUseTheOperationsWording) {
    // SQLite creates a missing file but not a missing folder, which makes this a dependable way to
    // fail.
    const std::string missing_folder = (dir_.path() / "no-such-folder" / "x.db").string();
    auto turso = open_session(missing_folder, std::nullopt);
    ASSERT_FALSE(turso);
    EXPECT_EQ(turso.error(), "Failed opening Turso database: unable to open database file");

    // The first argument is put into the message, so an error tells which action could not start.
    auto removal = open_session_for("video removal", missing_folder, std::nullopt);
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), "Failed opening database for video removal: unable to open database file");

    // An empty location never becomes SQLite's throw-away temporary database.
    EXPECT_FALSE(open_database("", std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "no-such-folder"));
}

TEST_F(DatabaseTest, StatementsBindEveryTypeAndReadItBack) {
    auto session = open();
    Connection& db = *session.connection;
    // Columns without a declared type have no affinity that converts values, so what is read back
    // has the type that was bound. id is an alias of the rowid, which last_insert_rowid returns.
    ASSERT_TRUE(db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, n, r, s, b)"));
    const Blob bytes = {std::byte{0}, std::byte{0xff}, std::byte{7}};
    // The explicit length 18 counts 10 characters, the NUL and 7 more. Without it the text would
    // end at the NUL, and a binding that relied on C strings would go unnoticed.
    auto inserted = db.execute("INSERT INTO t (n, r, s, b) VALUES (?1, ?2, ?3, ?4)",
                               {Value(), 2.5, std::string_view("text with \0 inside", 18), bytes});
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(*inserted, 1u);
    EXPECT_EQ(db.last_insert_rowid(), 1);
    // Covers the conversions: a number too large for 32 bits, an int for a real column, an empty
    // optional stored as NULL, and true stored as 1.
    ASSERT_TRUE(db.execute("INSERT INTO t (n, r, s, b) VALUES (?1, ?2, ?3, ?4)",
                           {std::int64_t{-9'000'000'000}, 3, std::optional<std::string>{}, true}));
    EXPECT_EQ(db.last_insert_rowid(), 2);

    auto rows = db.query("SELECT n, r, s, b AS bytes FROM t ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    // Refers to the statement that rows owns, so it is valid only as long as rows is.
    Statement& row = **rows;
    ASSERT_EQ(row.column_count(), 4);
    EXPECT_EQ(row.column_name(3), "bytes");

    ASSERT_TRUE(row.step().value());
    EXPECT_EQ(row.column_type(0), ValueType::Null);
    EXPECT_EQ(row.read_optional_int64(0).value(), std::nullopt);
    EXPECT_EQ(row.read_double(1).value(), 2.5);
    EXPECT_EQ(row.read_text(2).value(), std::string("text with \0 inside", 18));
    EXPECT_EQ(row.read_blob(3).value(), bytes);
    // A plain read of NULL is an error rather than an empty text; a column that may be NULL needs
    // the read_optional_ form, as above.
    auto null_as_text = row.read_text(0);
    ASSERT_FALSE(null_as_text);
    EXPECT_NE(null_as_text.error().find("NULL"), std::string::npos);
    EXPECT_FALSE(row.read_int64(2));  // text is not an integer

    ASSERT_TRUE(row.step().value());
    EXPECT_EQ(row.read_int64(0).value(), -9'000'000'000);
    EXPECT_EQ(row.read_double(1).value(), 3.0);  // an integer widens to a real
    EXPECT_EQ(row.read_optional_text(2).value(), std::nullopt);
    EXPECT_EQ(row.read_int64(3).value(), 1);
    // false without an error means that the rows are used up; a failing step would carry an error
    // instead.
    EXPECT_FALSE(row.step().value());

    auto changed = db.execute("UPDATE t SET n = 0");
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2u);
    EXPECT_EQ(db.changes(), 2u);
    auto created = db.execute("CREATE TABLE u (x)");
    ASSERT_TRUE(created);
    // SQLite's own change counter keeps the 2 of the UPDATE after a CREATE TABLE. The 0 here shows
    // that execute does not simply pass that counter on.
    EXPECT_EQ(*created, 0u);
    auto none = db.execute("DELETE FROM t WHERE id = 99");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
}

TEST_F(DatabaseTest, ErrorsKeepTheDatabaseMessage) {
    auto session = open();
    auto missing = session.connection->query("SELECT * FROM nowhere");
    ASSERT_FALSE(missing);
    // The connection adds no wording of its own; callers put their context in front of it.
    EXPECT_EQ(missing.error(), "no such table: nowhere");

    ASSERT_TRUE(session.connection->execute("CREATE TABLE k (id TEXT PRIMARY KEY)"));
    ASSERT_TRUE(session.connection->execute("INSERT INTO k VALUES (?1)", {"a"}));
    auto duplicate = session.connection->execute("INSERT INTO k VALUES (?1)", {"a"});
    ASSERT_FALSE(duplicate);
    // Preparing this insert succeeds and running it fails, so the message must also survive an
    // error raised while stepping.
    EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: k.id");
}

TEST_F(DatabaseTest, TransactionsCommitRollBackAndNest) {
    auto session = open();
    Connection& db = *session.connection;
    ASSERT_TRUE(db.execute("CREATE TABLE t (v TEXT)"));
    // Lists the table's values in one text. group_concat over no rows gives NULL, which becomes
    // the empty text.
    auto count = [&db] {
        auto rows = db.query("SELECT group_concat(v, ',') FROM t");
        EXPECT_TRUE(rows && (*rows)->step().value());
        auto text = (*rows)->read_optional_text(0).value();
        return text.value_or("");
    };
    {
        // Goes out of scope without a commit, and that alone must roll it back.
        auto dropped = db.transaction();
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->execute("INSERT INTO t VALUES ('lost')"));
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(), "");
    {
        auto outer = db.transaction(TransactionMode::Immediate);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(outer->execute("INSERT INTO t VALUES ('a')"));
        {
            auto inner = db.transaction();
            ASSERT_TRUE(inner);
            ASSERT_TRUE(inner->execute("INSERT INTO t VALUES ('undone')"));
            // Undoes the inner insert and nothing else: 'a', written by the outer transaction, is
            // still there at the end.
            ASSERT_TRUE(inner->rollback());
        }
        {
            auto inner = db.transaction();
            ASSERT_TRUE(inner);
            ASSERT_TRUE(inner->execute("INSERT INTO t VALUES ('b')"));
            ASSERT_TRUE(inner->commit());
        }
        // An inner commit does not end the outer transaction; its rows become permanent with the
        // outer commit.
        EXPECT_TRUE(db.in_transaction());
        ASSERT_TRUE(outer->commit());
        EXPECT_FALSE(outer->is_open());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(), "a,b");
}

TEST_F(DatabaseTest, ImmediateTransactionHoldsTheWriteLockAgainstOthers) {
    auto writer = open();
    auto other = open();
    // The table has to exist before the lock is taken, or the insert at the end would fail for the
    // wrong reason.
    ASSERT_TRUE(writer.connection->execute("CREATE TABLE t (v)"));
    auto held = writer.connection->transaction(TransactionMode::Immediate);
    ASSERT_TRUE(held);

    // Comes back with an error instead of waiting for the lock, since nothing in this test would
    // release it.
    auto blocked = other.connection->transaction(TransactionMode::Immediate);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "database is locked");
    // Ties the real message to the text check that retry code depends on.
    EXPECT_TRUE(is_busy_error(blocked.error()));
    // A deferred transaction takes no lock until it writes.
    auto deferred = other.connection->transaction(TransactionMode::Deferred);
    ASSERT_TRUE(deferred);
    // The first write asks for the lock that the other connection still holds, so the failure
    // moves from the start of the transaction to here.
    EXPECT_FALSE(deferred->execute("INSERT INTO t VALUES (1)"));
}

TEST_F(DatabaseTest, LocalPragmasEnableWalAndRemoteLocationsAreLeftAlone) {
    // Uses open_session directly, so the subject is a local file whatever database the test helper
    // would choose.
    auto opened = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    auto session = std::move(*opened);
    ASSERT_TRUE(apply_local_pragmas(*session.connection, path().string()));
    auto mode = session.connection->query("PRAGMA journal_mode");
    ASSERT_TRUE(mode && (*mode)->step().value());
    EXPECT_EQ((*mode)->read_text(0).value(), "wal");
    auto timeout = session.connection->query("PRAGMA busy_timeout");
    ASSERT_TRUE(timeout && (*timeout)->step().value());
    // In milliseconds: a statement that meets a lock keeps trying for up to five seconds before it
    // reports one.
    EXPECT_EQ((*timeout)->read_int64(0).value(), 5000);

    // NORMAL once in WAL mode, on this connection and on every later one to the file;
    // a file in another journal mode keeps SQLite's FULL.
    auto synchronous = [](Connection& connection) {
        // Gives -1 when the query fails, which is none of SQLite's levels, so a failure cannot
        // pass for an expected one. NORMAL is 1 and FULL is 2.
        auto level = connection.query("PRAGMA synchronous");
        return level && (*level)->step().value_or(false) ? (*level)->read_int64(0).value_or(-1) : -1;
    };
    EXPECT_EQ(synchronous(*session.connection), 1);
    auto later = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(later) << later.error();
    // WAL mode is recorded in the file, but the synchronous level belongs to a connection. The
    // later one therefore has to set it on opening, without a call to apply_local_pragmas.
    EXPECT_EQ(synchronous(*later->connection), 1);
    auto plain = open_session((path().parent_path() / "plain.db").string(), std::nullopt);
    // Writing a table makes this a real file in rollback-journal mode, so the second open meets an
    // existing database.
    ASSERT_TRUE(plain && plain->connection->execute_batch("CREATE TABLE t (x)"));
    auto plain_again = open_session((path().parent_path() / "plain.db").string(), std::nullopt);
    ASSERT_TRUE(plain_again);
    EXPECT_EQ(synchronous(*plain_again->connection), 2);

    // A connection that fails every statement: the remote case must not use it.
    struct FailingConnection final : Connection {
        Result<std::unique_ptr<Statement>> prepare(std::string_view) override { return fail("used"); }
        Status execute_batch(std::string_view) override { return fail("used"); }
        [[nodiscard]] std::int64_t last_insert_rowid() const override { return 0; }
        [[nodiscard]] std::uint64_t changes() const override { return 0; }
        [[nodiscard]] std::uint64_t total_changes() const override { return 0; }
        [[nodiscard]] bool in_transaction() const override { return false; }
    } failing;
    // Success means that no statement was sent, as each one would have returned "used".
    EXPECT_TRUE(apply_local_pragmas(failing, "libsql://db.example.org"));
    auto local = apply_local_pragmas(failing, "local.db");
    ASSERT_FALSE(local);
    // Also fixes the order: the busy timeout is set first, so that the switch to WAL after it can
    // wait for a lock.
    EXPECT_EQ(local.error(), "Failed setting SQLite busy_timeout: used");
    EXPECT_EQ(local_pragmas_warning_line("video removal", local.error()),
              "[warn] Unable to apply local SQLite pragmas before video removal: Failed setting SQLite busy_timeout: used\n");
}

// Another connection holding the file's lock while a new one switches it to WAL: the new one
// waits for the lock instead of failing at once and being left without its busy timeout.
TEST_F(DatabaseTest, LocalPragmasWaitForALockHeldByAnotherConnection) {
    auto holder = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(holder) << holder.error();
    // EXCLUSIVE in rollback-journal mode shuts out readers as well as writers, so the new
    // connection cannot get past the lock by only reading.
    ASSERT_TRUE(holder->connection->execute_batch("CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"));
    // Holds the lock for 300 ms, well inside the five seconds of the busy timeout but long enough
    // that an attempt without waiting would fail.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)holder->connection->execute_batch("COMMIT");
    });
    auto opened = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    const Status applied = apply_local_pragmas(*opened->connection, path().string());
    release.join();
    ASSERT_TRUE(applied) << applied.error();
    auto count = opened->connection->query("SELECT count(*) FROM t");
    ASSERT_TRUE(count && (*count)->step().value());
    // The one row was committed by the holder, so the new connection works on the state after the
    // lock was released.
    EXPECT_EQ((*count)->read_int64(0).value(), 1);
}

// Statements of one text come from one kept statement once the earlier one is
// dropped: each starts unbound, holds no lock once dropped, and one still in
// use is not handed out twice.
TEST_F(DatabaseTest, KeptStatementsStartAfreshAndHoldNoLock) {
    auto reader = open_session(path().string(), std::nullopt);
    auto writer = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(reader && writer);
    Connection& db = *reader->connection;
    // Keeping statements has to be switched on for a connection; writer does without it.
    db.keep_prepared_statements();
    ASSERT_TRUE(db.execute("CREATE TABLE t (a, b)"));
    constexpr std::string_view kInsert = "INSERT INTO t VALUES (?1, ?2)";
    ASSERT_TRUE(db.execute(kInsert, {1, "one"}));
    {
        auto unbound = db.prepare(kInsert);
        // Binds the first parameter only. The second must be NULL, as SQLite defines for an
        // unbound one; a kept statement that was not cleared would store "one" again.
        ASSERT_TRUE(unbound && (*unbound)->bind(1, 2));
        ASSERT_TRUE((*unbound)->step());
    }
    constexpr std::string_view kRead = "SELECT a, b FROM t ORDER BY a";
    auto first = db.query(kRead);
    ASSERT_TRUE(first && (*first)->step().value());
    auto second = db.query(kRead);
    // Two steps take this one to its second row while first stays on row 1. Had both shared one
    // statement, the reads below would give the same row.
    ASSERT_TRUE(second && (*second)->step().value() && (*second)->step().value());
    EXPECT_EQ((*first)->read_int64(0).value(), 1);
    EXPECT_EQ((*second)->read_int64(0).value(), 2);
    // Confirms the unbound insert from above: row 2 has NULL in b.
    EXPECT_TRUE((*second)->column_value(1).is_null());
    // Dropped in the middle of their rows: the file is free for a writer
    // that does not wait (the journal is the rollback one).
    *first = nullptr;
    *second = nullptr;
    // Takes the kept statement up once more and leaves it in the middle of its rows, so the reuse
    // is checked for locks as well as the first use.
    auto again = db.query(kRead);
    ASSERT_TRUE(again && (*again)->step().value());
    *again = nullptr;
    // With no waiting time, a read lock left behind by reader turns into an error at once instead
    // of a delay.
    ASSERT_TRUE(writer->connection->execute("PRAGMA busy_timeout = 0"));
    EXPECT_TRUE(writer->connection->execute("DELETE FROM t WHERE a = 1"));
    // A kept statement is compiled again when the table changes under it.
    ASSERT_TRUE(writer->connection->execute("ALTER TABLE t ADD COLUMN c DEFAULT 'new'"));
    auto widened = db.query("SELECT * FROM t ORDER BY a");
    ASSERT_TRUE(widened && (*widened)->step().value());
    EXPECT_EQ((*widened)->column_count(), 3);
    // A statement that outlives its connection is finalised after it.
    auto outliving = db.query(kRead);
    ASSERT_TRUE(outliving);
    reader->connection.reset();
    *outliving = nullptr;
}

// Answers about tables and columns can be remembered between calls, so the test changes the schema
// from each side in turn and asks again. begin_use marks the point from which another connection's
// changes must be seen.
TEST_F(DatabaseTest, SchemaProbesFollowEveryChangeOfTheSchema) {
    auto session = open_session(path().string(), std::nullopt);
    auto other = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(session && other);
    Connection& db = *session->connection;
    const auto columns_of_t = [&] {
        std::vector<std::string> names;
        auto columns = db.table_columns("t");
        EXPECT_TRUE(columns);
        if (columns) {
            for (const auto& column : *columns) names.push_back(column.name);
        }
        return names;
    };
    // An error counts as false here, so only the checks that expect true also prove that the probe
    // worked.
    const auto table_u = [&] { return db.schema_object_exists("table", "u").value_or(false); };
    using Names = std::vector<std::string>;
    ASSERT_TRUE(db.execute("CREATE TABLE t (a)"));
    EXPECT_EQ(columns_of_t(), Names{"a"});
    EXPECT_FALSE(table_u());
    // Its own changes, within one use.
    ASSERT_TRUE(db.execute("ALTER TABLE t ADD COLUMN b"));
    // No begin_use is needed after the connection's own ALTER TABLE.
    EXPECT_EQ(columns_of_t(), Names({"a", "b"}));
    {
        auto tx = db.transaction(TransactionMode::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("CREATE TABLE u (x)"));
        // Asked inside the transaction, so a true answer now exists that the rollback has to make
        // invalid.
        EXPECT_TRUE(table_u());
        ASSERT_TRUE(tx->rollback());
    }
    EXPECT_FALSE(table_u());
    EXPECT_EQ(columns_of_t(), Names({"a", "b"}));
    // Another connection's: a table it makes shows at once, a change of one found in the next use.
    ASSERT_TRUE(other->connection->execute("CREATE TABLE u (x)"));
    // "Not there" was the last answer, and still the new table shows without begin_use: an absent
    // object is not taken as settled.
    EXPECT_TRUE(table_u());
    ASSERT_TRUE(other->connection->execute("ALTER TABLE t ADD COLUMN c"));
    db.begin_use();
    // The old list a, b would still be a valid memory of the earlier use; c has to appear once a
    // new use begins.
    EXPECT_EQ(columns_of_t(), Names({"a", "b", "c"}));
    ASSERT_TRUE(other->connection->execute("DROP TABLE u"));
    db.begin_use();
    // The remembered answer was true, so a dropped table is noticed from the next use on.
    EXPECT_FALSE(table_u());
}

// Adds a mark that shows whether two sessions had the same connection. Sessions dropped in these
// tests hand their connection to a store shared by the whole process, not by the fixture.
class KeptSessionTest : public DatabaseTest {
protected:
    KeptSession open_kept() {
        auto session = open_kept_session(path().string(), std::nullopt);
        EXPECT_TRUE(session) << session.error();
        return std::move(*session);
    }
    // A temporary table lives as long as its connection.
    static void mark(const KeptSession& session) {
        ASSERT_TRUE(session.connection().execute("CREATE TEMP TABLE connection_marker (x)"));
    }
    // Asks temp.sqlite_master, which lists the temporary objects of this connection alone, so a
    // mark made on another connection is not seen.
    static bool marked(const KeptSession& session) {
        auto rows = session.connection().query("SELECT count(*) FROM temp.sqlite_master WHERE name = 'connection_marker'");
        EXPECT_TRUE(rows && (*rows)->step().value());
        return rows && (*rows)->read_int64(0).value_or(0) == 1;
    }
    static std::int64_t rows_in(const KeptSession& session) {
        auto rows = session.connection().query("SELECT count(*) FROM t");
        EXPECT_TRUE(rows && (*rows)->step().value());
        // -1 cannot be mistaken for an empty table.
        return rows ? (*rows)->read_int64(0).value_or(-1) : -1;
    }

    // Empties the shared store before dir_ is destroyed, so no connection outlives its file and
    // none is carried over into the next test.
    void TearDown() override { close_kept_sessions(); }
};

TEST_F(KeptSessionTest, ADroppedSessionIsTakenUpByTheNextOpenOfTheFile) {
    {
        auto first = open_kept();
        ASSERT_TRUE(first.connection().execute("CREATE TABLE t (v)"));
        mark(first);
        // Two at once get two connections.
        auto second = open_kept();
        EXPECT_FALSE(marked(second));
    }
    // Locals are destroyed in reverse order, so second was given back before first. The next open
    // is expected to get the marked connection of first.
    auto again = open_kept();
    EXPECT_TRUE(marked(again));
}

TEST_F(KeptSessionTest, ASessionWithAnOpenTransactionIsNotKept) {
    {
        auto session = open_kept();
        ASSERT_TRUE(session.connection().execute("CREATE TABLE t (v)"));
        mark(session);
        // Begins with plain SQL instead of transaction(), so no object exists that would roll back
        // when the block ends; the check has to ask the connection itself.
        ASSERT_TRUE(session.connection().execute("BEGIN"));
        ASSERT_TRUE(session.connection().execute("INSERT INTO t VALUES (1)"));
    }
    auto next = open_kept();
    EXPECT_FALSE(marked(next));
    EXPECT_FALSE(next.connection().in_transaction());
    // The table was created before BEGIN and is committed, so the query works, but the uncommitted
    // row is gone.
    EXPECT_EQ(rows_in(next), 0);
}

TEST_F(KeptSessionTest, AFileReplacedOnDiskGetsANewConnection) {
    {
        auto session = open_kept();
        ASSERT_TRUE(session.connection().execute("CREATE TABLE t (v)"));
        mark(session);
    }
    // Built under another name, then moved over the path, so the path leads to a different file
    // while the kept connection still has the old one open.
    const auto replacement = dir_.path() / "replacement.db";
    {
        auto other = open_session(replacement.string(), std::nullopt);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->connection->execute("CREATE TABLE t (v)"));
        ASSERT_TRUE(other->connection->execute("INSERT INTO t VALUES (1), (2)"));
    }
    std::filesystem::rename(replacement, path());
    {
        auto session = open_kept();
        EXPECT_FALSE(marked(session));
        // Two rows come from the replacement; the table in the old file was empty.
        EXPECT_EQ(rows_in(session), 2);
        ASSERT_TRUE(session.connection().execute("INSERT INTO t VALUES (3)"));
    }
    std::filesystem::remove(path());
    auto recreated = open_kept();
    // Opening made a new, empty database at the path, so t is unknown. On the old connection to
    // the removed file the count would have worked.
    EXPECT_FALSE(recreated.connection().execute("SELECT count(*) FROM t"));
}

TEST_F(KeptSessionTest, ASessionForAnActionTakesUpAndGivesBackTheKeptConnection) {
    {
        auto first = open_kept();
        ASSERT_TRUE(first.connection().execute("CREATE TABLE t (v)"));
        mark(first);
    }
    {
        // Returns a session with a connection member like open_session does, yet takes that
        // connection from the kept ones and hands it back when dropped.
        auto edit = open_kept_session_for("manual edit", path().string(), std::nullopt);
        ASSERT_TRUE(edit) << edit.error();
        auto rows = edit->connection->query("SELECT count(*) FROM temp.sqlite_master WHERE name = 'connection_marker'");
        ASSERT_TRUE(rows && (*rows)->step().value());
        EXPECT_EQ((*rows)->read_int64(0).value_or(0), 1) << "the kept connection";
        *rows = nullptr;
        ASSERT_TRUE(edit->connection->execute("INSERT INTO t VALUES (1)"));
    }
    auto again = open_kept();
    EXPECT_TRUE(marked(again)) << "given back";
    // The row written through the action's session is visible, so it was committed before the
    // connection changed hands.
    EXPECT_EQ(rows_in(again), 1);

    const auto missing = open_kept_session_for("manual edit", (dir_.path() / "no" / "such.db").string(), std::nullopt);
    ASSERT_FALSE(missing);
    // Either wording is accepted, since the failure can show when the database is opened or when
    // it is connected.
    EXPECT_TRUE(missing.error().starts_with("Failed opening database for manual edit: ") ||
                missing.error().starts_with("Failed connecting database for manual edit: "))
        << missing.error();
}

TEST_F(KeptSessionTest, ClosingOneKeptOnARemovedFileKeepsTheNewFilesLatestCommits) {
    {
        auto session = open_kept();
        ASSERT_TRUE(session.connection().execute("PRAGMA journal_mode = WAL"));
        ASSERT_TRUE(session.connection().execute("CREATE TABLE t (v)"));
        ASSERT_TRUE(session.connection().execute("INSERT INTO t VALUES (1)"));
    }
    // Removes the database, its log and its shared-memory file by name. The kept connection still
    // has the removed ones open.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path().string() + suffix);
    // The new file's commits stay in its log while its writer is open.
    auto writer = open_session(path().string(), std::nullopt);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->connection->execute("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(writer->connection->execute("CREATE TABLE t (v)"));
    // Three rows against the old file's one, so the count below tells which file a session reads.
    ASSERT_TRUE(writer->connection->execute("INSERT INTO t VALUES (1), (2), (3)"));
    {
        auto session = open_kept();  // closes the one kept on the removed file
        // SQLite deletes the -wal file by its path when the last connection to a database closes.
        // Closing the old connection must not take the new file's log along, or these three
        // commits would be lost.
        EXPECT_EQ(rows_in(session), 3);
    }
    close_kept_sessions();
    auto reader = open_kept();
    EXPECT_EQ(rows_in(reader), 3);
    ASSERT_TRUE(writer->connection->execute("INSERT INTO t VALUES (4)"));
    // reader stays open while writer adds a row. It would still count 3 if the two had ended up on
    // separate logs.
    EXPECT_EQ(rows_in(reader), 4) << "one log for every connection to the file";
}

TEST(BusyErrorTest, RecognisesLockedDatabasesInAnyCase) {
    // Errors travel as plain text, so a lock is recognised by its wording, anywhere in the message
    // and in any case. Context that callers put in front, as in the second line, must not hide it.
    EXPECT_TRUE(is_busy_error("database is locked"));
    EXPECT_TRUE(is_busy_error("Failed writing: Database Is Locked"));
    EXPECT_TRUE(is_busy_error("database table is locked: t"));
    EXPECT_TRUE(is_busy_error("SqliteFailure(SQLITE_BUSY)"));
    // Not a lock, so code that retries on busy errors gives up at once here.
    EXPECT_FALSE(is_busy_error("disk I/O error"));
    EXPECT_FALSE(is_busy_error(""));
}

TEST(TimestampTest, UnixSecondsAsDigits) {
    using namespace std::chrono;
    // Despite the function's name the text is a count of seconds, not a formatted date. The 999 ms
    // are cut off, not rounded up to ...124.
    EXPECT_EQ(iso8601_utc_at(system_clock::time_point(seconds(1'700'000'123) + milliseconds(999))), "1700000123");
    // Times before the epoch become "0", which keeps the text free of a minus sign.
    EXPECT_EQ(iso8601_utc_at(system_clock::time_point(seconds(-5))), "0");
    const std::string now = iso8601_utc_now();
    ASSERT_FALSE(now.empty());
    // The current time cannot be compared with a fixed value, so only its form is checked: digits
    // and nothing else.
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

// Environment variables belong to the whole process, so both are removed at the start and again at
// the end; otherwise the outcome would depend on the caller's shell and could affect later tests.
TEST(EnvironmentFallbackTest, EmptyLocationsCountAsAbsent) {
    ::unsetenv("TURSO_DATABASE_URL");
    ::unsetenv("TURSO_AUTH_TOKEN");
    EXPECT_EQ(resolve_database_location(std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_database_location("given.db"), "given.db");
    EXPECT_EQ(resolve_auth_token(std::nullopt), std::nullopt);

    ::setenv("TURSO_DATABASE_URL", "", 1);
    EXPECT_EQ(resolve_database_location(std::nullopt), std::nullopt);
    ::setenv("TURSO_DATABASE_URL", "libsql://env.example.org", 1);
    EXPECT_EQ(resolve_database_location(std::nullopt), "libsql://env.example.org");
    // An empty argument does not count as given and falls through to the variable.
    EXPECT_EQ(resolve_database_location(""), "libsql://env.example.org");
    // A given location wins even while the variable is set.
    EXPECT_EQ(resolve_database_location("given.db"), "given.db");
    ::setenv("TURSO_DATABASE_URL", "\xff\xfe", 1);
    // The two bytes are not valid UTF-8, and such a value is treated as if the variable were not
    // set.
    EXPECT_EQ(resolve_database_location(std::nullopt), std::nullopt);

    ::setenv("TURSO_AUTH_TOKEN", "", 1);
    EXPECT_EQ(resolve_auth_token(std::nullopt), "");
    // The argument takes precedence for the token too.
    EXPECT_EQ(resolve_auth_token("given"), "given");
    ::unsetenv("TURSO_DATABASE_URL");
    ::unsetenv("TURSO_AUTH_TOKEN");
}

}  // namespace
}  // namespace orvane::processor::persistence
