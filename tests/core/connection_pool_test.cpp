// Connections kept between queries: reused for the same file only, never
// with a transaction left open, and never for a replaced file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/service/connection_pool.hpp"
#include "library_fixture.hpp"
#include "support/process_maps.hpp"

namespace orvane::core::service {
namespace {

using orvane::testing::maps_file;

// Gives each test the fixture's database file and an empty pool to leave behind, so that
// connections kept by one test cannot affect the leases or the memory figures of the next.
class ConnectionPoolTest : public testing::LibraryFixture {
protected:
    void TearDown() override {
        // Comes before the base class teardown, so no pooled connection still has the database
        // open while the fixture cleans up. The tests' sessions are locals and have been given
        // back by now.
        close_idle_connections();
        LibraryFixture::TearDown();
    }

    // Returns the first column of the first row as text, or "NULL" if it has no text form. A
    // failed query is recorded as a test failure and gives an empty string, which avoids touching
    // rows that do not exist. Further rows are not read.
    std::string single(processor::persistence::Connection& connection, std::string_view sql) {
        auto rows = connection.query(sql);
        EXPECT_TRUE(rows) << rows.error();
        if (!rows) return {};
        auto row = (*rows)->step();
        EXPECT_TRUE(row && *row);
        return as_string((*rows)->column_value(0)).value_or("NULL");
    }
};

TEST_F(ConnectionPoolTest, AnEndedSessionsConnectionServesTheNextOne) {
    exec("CREATE TABLE t (x)");
    {
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        // A temporary table belongs to one SQLite connection and disappears with it, so finding
        // the marker later proves that the same connection was handed out again.
        ASSERT_TRUE(session->connection->execute("CREATE TEMP TABLE marker (x)"));
    }
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(single(*next->connection, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'"), "1");
    // Two sessions at once get two connections.
    auto other = lease_connection(location());
    ASSERT_TRUE(other) << other.error();
    // `next` is still held, so this lease must have its own connection, on which the marker was
    // not created.
    EXPECT_EQ(single(*other->connection, "SELECT count(*) FROM temp.sqlite_master WHERE name = 'marker'"), "0");
    // Writes of other connections are seen.
    exec("INSERT INTO t VALUES (7)");
    EXPECT_EQ(single(*next->connection, "SELECT x FROM t"), "7");
}

TEST_F(ConnectionPoolTest, ALeaseSeesTheSchemaAsItIsNow) {
    exec("CREATE TABLE t (x)");
    const auto columns = [](processor::persistence::Connection& connection) {
        auto found = connection.table_columns("t");
        EXPECT_TRUE(found);
        return found ? found->size() : 0;
    };
    {
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(columns(*session->connection), 1u);
    }
    // Changes the table while the leased connection lies idle in the pool, so anything that
    // connection remembered about the columns is out of date at the next lease.
    exec("ALTER TABLE t ADD COLUMN y");
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(columns(*next->connection), 2u);
}

TEST_F(ConnectionPoolTest, IdleConnectionsDropTheirMappingOnceQuietAndMapAgainWhenLeased) {
    exec("CREATE TABLE t (x)");
    exec("INSERT INTO t VALUES (randomblob(100000))");
    const std::filesystem::path file = location().url;
    {
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(single(*session->connection, "SELECT length(x) FROM t"), "100000");
        EXPECT_EQ(single(*session->connection, "PRAGMA mmap_size"), "1073741824");
    }
    EXPECT_TRUE(maps_file(file)) << "kept mapped right after the read";
    // The mapping goes some time after the connection is returned, so the test polls every 50 ms
    // and gives up after 10 s. The steady clock keeps the deadline unaffected by changes to the
    // system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (maps_file(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(maps_file(file)) << "unmapped once no connection came back for a while";
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(single(*next->connection, "PRAGMA mmap_size"), "1073741824");
    EXPECT_EQ(single(*next->connection, "SELECT length(x) FROM t"), "100000");
}

TEST_F(ConnectionPoolTest, ReadsWithoutMappingsUnmapTheConnectionTheyLeaseAndLaterLeasesMapItAgain) {
    exec("CREATE TABLE t (x)");
    exec("INSERT INTO t VALUES (randomblob(100000))");
    const std::filesystem::path file = location().url;
    {
        auto mapped = lease_connection(location());
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(single(*mapped->connection, "SELECT length(x) FROM t"), "100000");
    }
    // Needed for the checks below: if the idle connection did not map the file at this point,
    // finding it unmapped later would show nothing.
    ASSERT_TRUE(maps_file(file));
    {
        // While this object lives, leases come with a mapping limit of 0, even on a connection
        // that was mapped before. The block's end matters, as the lease after it must be mapped
        // again.
        const UnmappedReads unmapped;
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(single(*session->connection, "PRAGMA mmap_size"), "0");
        EXPECT_FALSE(maps_file(file)) << "the connection the earlier read mapped the file on is the one leased";
        EXPECT_EQ(single(*session->connection, "SELECT length(x) FROM t"), "100000");
        EXPECT_FALSE(maps_file(file)) << "read through the page cache";
    }
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(single(*next->connection, "PRAGMA mmap_size"), "1073741824");
    EXPECT_EQ(single(*next->connection, "SELECT length(x) FROM t"), "100000");
    EXPECT_TRUE(maps_file(file));
}

TEST_F(ConnectionPoolTest, IdleConnectionsEmptyTheirPageCachesOnceQuiet) {
    exec("CREATE TABLE t (x)");
    for (int i = 0; i < 64; ++i) exec("INSERT INTO t VALUES (randomblob(65536))");
    // The change in memory that counts as a filled or emptied cache: 2 MiB, half of the 64 * 64
    // KiB = 4 MiB stored above. The margin absorbs other memory SQLite takes or frees meanwhile.
    constexpr sqlite3_int64 kRead = 2 << 20;
    sqlite3_int64 filled = 0;
    {
        const UnmappedReads unmapped;  // the pages are then held in the connection's cache
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        // Run before the baseline is taken, because the first query makes SQLite load the schema,
        // and that memory is not page cache.
        EXPECT_EQ(single(*session->connection, "SELECT count(*) FROM t"), "64");
        // This counter covers all SQLite memory in the process, not one connection, so the test
        // compares differences.
        const sqlite3_int64 before = sqlite3_memory_used();
        // hex() makes SQLite read every byte, whereas length() alone can be answered from the
        // record header. Each byte gives two digits, so the sum is 64 * 2 * 65536 = 8388608.
        EXPECT_EQ(single(*session->connection, "SELECT sum(length(hex(x))) FROM t"), std::to_string(64 * 2 * 65536));
        filled = sqlite3_memory_used();
        ASSERT_GT(filled, before + kRead) << "the read filled the cache";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sqlite3_memory_used() > filled - kRead && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(sqlite3_memory_used(), filled - kRead) << "emptied once no connection came back for a while";
    // The connection reads on as before.
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(single(*next->connection, "SELECT count(*) FROM t"), "64");
}

TEST_F(ConnectionPoolTest, AConnectionLeftInATransactionIsClosed) {
    exec("CREATE TABLE t (x)");
    {
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        // IMMEDIATE takes the write lock at once. Pooled in this state, the connection would keep
        // other writers out and show its uncommitted row to the next session.
        ASSERT_TRUE(session->connection->execute("BEGIN IMMEDIATE"));
        ASSERT_TRUE(session->connection->execute("INSERT INTO t VALUES (1)"));
    }
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(next->connection->in_transaction());
    EXPECT_EQ(single(*next->connection, "SELECT count(*) FROM t"), "0");  // rolled back on close
    // Fails if the abandoned transaction still holds the write lock on another connection.
    EXPECT_TRUE(next->connection->execute("INSERT INTO t VALUES (2)"));
}

TEST_F(ConnectionPoolTest, AReplacedFileIsReadThroughANewConnection) {
    exec("CREATE TABLE t (x)");
    exec("INSERT INTO t VALUES ('old')");
    {
        auto session = lease_connection(location());
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(single(*session->connection, "SELECT x FROM t"), "old");
    }
    const std::filesystem::path replacement = path() + ".new";
    {
        // Opened directly, not leased, so that the replacement file does not itself put a
        // connection into the pool.
        auto fresh = processor::persistence::open_session(replacement.string(), std::nullopt);
        ASSERT_TRUE(fresh) << fresh.error();
        ASSERT_TRUE(fresh->connection->execute("CREATE TABLE t (x)"));
        ASSERT_TRUE(fresh->connection->execute("INSERT INTO t VALUES ('new')"));
        // Moves all content into the main file. In WAL mode, committed rows could still sit in a
        // separate "-wal" file, which the rename would leave behind.
        ASSERT_TRUE(fresh->connection->execute("PRAGMA journal_mode = DELETE"));
    }
    // Puts a different file under the same path while the idle connection still has the old one
    // open; a lease matched by path alone would go on reading 'old'.
    std::filesystem::rename(replacement, path());
    auto next = lease_connection(location());
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(single(*next->connection, "SELECT x FROM t"), "new");
}

}  // namespace
}  // namespace orvane::core::service
