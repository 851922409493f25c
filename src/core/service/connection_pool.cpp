#include "core/service/connection_pool.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/service.hpp"
#include "util/allocator.hpp"
#include "util/process.hpp"

namespace orvane::core::service {
namespace {

using processor::persistence::Connection;
using processor::persistence::Database;
using processor::persistence::DatabaseSession;
using processor::persistence::Statement;

// Each pooled connection may cache up to this many KiB of pages.
constexpr int kCacheKib = 32 * 1024;
// Or this many while it reads without a mapping: such work reads most of the file once, and
// each page it keeps is the process's own memory.
constexpr int kUnmappedCacheKib = 4 * 1024;
// Pages past the cache are read through a mapping of the file rather than
// one system call each; the list of a large library touches more pages than
// the cache holds. Not while the thread reads without mappings.
constexpr long long kMapBytes = 1LL << 30;
// The statements each keeps prepared: a refresh's parts and a selection's reads come back
// with the same texts.
constexpr std::size_t kKeptStatementsEach = 32;
// Idle connections kept across all files; the oldest is closed first. A
// refresh reads on up to six at once, beside the stores of a selection.
constexpr std::size_t kMaxIdle = 8;
// Each connection maps the file apart, and what its reads touched stays resident once per
// connection: idle connections drop their mappings, and the pages their caches hold, once
// no connection was handed back for this long.
constexpr auto kUnmapAfterQuiet = std::chrono::seconds(2);

thread_local int reads_unmapped_depth = 0;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

struct Pooled {
    std::string path;
    FileIdentity identity;
    std::unique_ptr<Database> database;
    std::unique_ptr<Connection> connection;
    bool mapped = false;
    bool cache_released = true;  // nothing read since its cache was last emptied
    int cache_kib = kCacheKib;
};

void map_file(Pooled& pooled) {
    if (pooled.mapped) return;
    (void)pooled.connection->execute("PRAGMA mmap_size = " + std::to_string(kMapBytes));
    pooled.mapped = true;
}

void unmap_file(Pooled& pooled) {
    if (!pooled.mapped) return;
    (void)pooled.connection->execute("PRAGMA mmap_size = 0");
    pooled.mapped = false;
}

void set_cache(Pooled& pooled, int kib) {
    if (pooled.cache_kib == kib) return;
    (void)pooled.connection->execute("PRAGMA cache_size = -" + std::to_string(kib));
    pooled.cache_kib = kib;
}

//! Maps the file for the lease, or unmaps it while the thread reads without mappings.
void map_for_lease(Pooled& pooled) {
    if (reads_unmapped_depth > 0) {
        unmap_file(pooled);
        set_cache(pooled, kUnmappedCacheKib);
    } else {
        map_file(pooled);
        set_cache(pooled, kCacheKib);
    }
    pooled.cache_released = false;
}

class Pool {
public:
    std::unique_ptr<Pooled> take(const std::string& path, const FileIdentity& identity) {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Pooled> found;
        // The one handed back last: its cache holds what was read last, and work that leases
        // one connection after another fills one cache, not one each.
        for (auto it = idle_.end(); it != idle_.begin();) {
            --it;
            if ((*it)->path != path) continue;
            if ((*it)->identity != identity) {
                it = idle_.erase(it);  // the file was replaced
            } else if (!found) {
                found = std::move(*it);
                it = idle_.erase(it);
            } else if (reads_unmapped_depth > 0) {
                // Work that reads most of the file unmapped: what an idle connection's mapping
                // holds would stay resident beside it.
                unmap_file(**it);
            }
        }
        return found;
    }

    void give_back(std::unique_ptr<Pooled> pooled) {
        std::unique_ptr<Pooled> closed;
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(pooled));
        if (idle_.size() > kMaxIdle) {
            closed = std::move(idle_.front());
            idle_.pop_front();
        }
        last_give_back_ = std::chrono::steady_clock::now();
        if (!unmapper_started_) {
            unmapper_started_ = true;
            std::thread([this] { unmap_when_quiet(); }).detach();
        }
        wake_.notify_one();
    }

    void clear() {
        std::deque<std::unique_ptr<Pooled>> closed;
        std::lock_guard lock(mutex_);
        closed.swap(idle_);
    }

private:
    // Runs for the life of the process, like the pool itself.
    void unmap_when_quiet() {
        // The trim below takes the allocator's locks, which the UI thread must not wait for
        // behind a thread that gets no processor: back to the usual priority, where allowed,
        // when the thread that started this one had lowered its own.
        set_thread_nice(0);
        std::unique_lock lock(mutex_);
        while (true) {
            const bool any_held = std::any_of(idle_.begin(), idle_.end(), [](const auto& pooled) {
                return pooled->mapped || !pooled->cache_released;
            });
            if (!any_held) {
                wake_.wait(lock);
                continue;
            }
            const auto due = last_give_back_ + kUnmapAfterQuiet;
            if (std::chrono::steady_clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            for (auto& pooled : idle_) {
                unmap_file(*pooled);
                if (pooled->cache_released) continue;
                (void)pooled->connection->execute("PRAGMA shrink_memory");
                pooled->cache_released = true;
            }
            // The pages come back to the allocator, which keeps them unless told.
            lock.unlock();
            return_freed_memory_to_system();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Pooled>> idle_;
    std::chrono::steady_clock::time_point last_give_back_;
    bool unmapper_started_ = false;
};

Pool& pool() {
    // Never destroyed: a detached worker thread may still hand a connection back while the
    // process exits, after the destructors of statics have run.
    static Pool* const instance = new Pool;
    return *instance;
}

//! The session's connection: forwards to the pooled one and returns it on
//! destruction, unless a transaction is still open on it.
class LeasedConnection final : public Connection {
public:
    explicit LeasedConnection(std::unique_ptr<Pooled> pooled) : pooled_(std::move(pooled)) {
        pooled_->connection->begin_use();
    }
    LeasedConnection(const LeasedConnection&) = delete;
    LeasedConnection& operator=(const LeasedConnection&) = delete;
    ~LeasedConnection() override {
        if (!pooled_->connection->in_transaction()) pool().give_back(std::move(pooled_));
    }

    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
        return pooled_->connection->prepare(sql);
    }
    Status execute_batch(std::string_view sql) override { return pooled_->connection->execute_batch(sql); }
    tl::expected<std::vector<processor::persistence::TableColumn>, processor::persistence::ProbeError> table_columns(
        std::string_view table) override {
        return pooled_->connection->table_columns(table);
    }
    tl::expected<bool, processor::persistence::ProbeError> schema_object_exists(std::string_view type,
                                                                                std::string_view name) override {
        return pooled_->connection->schema_object_exists(type, name);
    }
    [[nodiscard]] std::int64_t last_insert_rowid() const override { return pooled_->connection->last_insert_rowid(); }
    [[nodiscard]] std::uint64_t changes() const override { return pooled_->connection->changes(); }
    [[nodiscard]] std::uint64_t total_changes() const override { return pooled_->connection->total_changes(); }
    [[nodiscard]] bool in_transaction() const override { return pooled_->connection->in_transaction(); }
    [[nodiscard]] std::string database_key() const override { return pooled_->connection->database_key(); }

private:
    std::unique_ptr<Pooled> pooled_;
};

bool poolable(const std::string& path) {
    return !path.empty() && !processor::persistence::is_remote_location(path) && !path.starts_with("file:") &&
           !path.starts_with(":memory:");
}

Result<DatabaseSession> open_plain(const processor::persistence::DatabaseLocation& location) {
    DatabaseSession session;
    auto database = connect_database(location);
    if (!database) return fail("Failed connecting to database: " + database.error());
    session.database = std::move(*database);
    auto connection = session.database->connect();
    if (!connection) return fail("Failed opening DB connection: " + connection.error());
    session.connection = std::move(*connection);
    // Without the busy timeout a read that meets another connection's lock (a switch to WAL,
    // a schema change) fails at once with "database is locked". The journal mode is the
    // writers' to switch: readers switching it at once would hold each other up.
    if (!processor::persistence::is_remote_location(location.url)) {
        (void)session.connection->execute("PRAGMA busy_timeout = " +
                                          std::to_string(processor::persistence::kLocalBusyTimeoutMs));
    }
    return session;
}

//! The connections that only read their file's data version, one a file.
class DataVersionWatches {
public:
    std::optional<DataVersion> read(const processor::persistence::DatabaseLocation& location) {
        const auto identity = poolable(location.url) ? identity_of(location.url) : std::nullopt;
        if (!identity) return std::nullopt;
        std::lock_guard lock(mutex_);
        auto found = std::find_if(watches_.begin(), watches_.end(),
                                  [&](const Watch& w) { return w.file.path == location.url; });
        if (found != watches_.end() && found->file.identity != *identity) {
            watches_.erase(found);  // the file was replaced
            found = watches_.end();
        }
        if (found == watches_.end()) {
            auto session = open_plain(location);
            if (!session) return std::nullopt;
            if (watches_.size() >= kMaxWatched) watches_.erase(watches_.begin());
            watches_.push_back(Watch{
                Pooled{location.url, *identity, std::move(session->database), std::move(session->connection)},
                ++last_id_});
            found = std::prev(watches_.end());
        }
        std::optional<std::int64_t> value;
        if (auto rows = found->file.connection->query("PRAGMA data_version")) {
            auto more = (*rows)->step();
            if (more && *more) value = processor::persistence::as_i64((*rows)->column_value(0));
        }
        if (!value) {
            watches_.erase(found);
            return std::nullopt;
        }
        return DataVersion{found->id, *value};
    }

private:
    static constexpr std::size_t kMaxWatched = 4;
    struct Watch {
        Pooled file;
        std::uint64_t id = 0;
    };
    std::mutex mutex_;
    std::vector<Watch> watches_;
    std::uint64_t last_id_ = 0;
};

DataVersionWatches& watches() {
    // Never destroyed, as the pool.
    static DataVersionWatches* const instance = new DataVersionWatches;
    return *instance;
}

}  // namespace

Result<DatabaseSession> lease_connection(const processor::persistence::DatabaseLocation& location) {
    const auto identity = poolable(location.url) ? identity_of(location.url) : std::nullopt;
    if (!identity) return open_plain(location);
    auto pooled = pool().take(location.url, *identity);
    if (!pooled) {
        auto session = open_plain(location);
        if (!session) return fail(session.error());
        // Kept only when the path named the same file before and after the open.
        if (identity_of(location.url) != identity) return session;
        (void)session->connection->execute("PRAGMA cache_size = -" + std::to_string(kCacheKib));
        // The latest runs of a large library and their sort stay in memory
        // instead of spilling to temporary files.
        (void)session->connection->execute("PRAGMA temp_store = MEMORY");
        session->connection->keep_prepared_statements(kKeptStatementsEach);
        pooled = std::make_unique<Pooled>(
            Pooled{location.url, *identity, std::move(session->database), std::move(session->connection)});
    }
    map_for_lease(*pooled);
    DatabaseSession session;
    session.connection = std::make_unique<LeasedConnection>(std::move(pooled));
    return session;
}

void close_idle_connections() { pool().clear(); }

UnmappedReads::UnmappedReads() { ++reads_unmapped_depth; }

UnmappedReads::~UnmappedReads() { --reads_unmapped_depth; }

std::optional<DataVersion> read_data_version(const processor::persistence::DatabaseLocation& location) {
    return watches().read(location);
}

}  // namespace orvane::core::service
