// The database layer of every processing-side and query-side operation: a
// database named by a location text, connections with prepared statements,
// bound parameters, typed row reads and transactions. A local location is an
// SQLite file; a remote backend implements the same interfaces.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace orvane::processor::persistence {

using Blob = std::vector<std::byte>;

enum class ValueType { Null, Integer, Real, Text, Blob };

//! One SQL value: a bound parameter or the cell of a result row.
class Value {
public:
    Value() = default;  //!< NULL
    Value(std::nullptr_t) {}
    Value(std::nullopt_t) {}
    //! Integers that fit a signed 64-bit value; bool binds as 0 or 1.
    template <std::integral I>
        requires(std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t))
    Value(I value) : data_(static_cast<std::int64_t>(value)) {}
    Value(double value) : data_(value) {}
    Value(std::string value) : data_(std::move(value)) {}
    Value(std::string_view value) : data_(std::string(value)) {}
    Value(const char* value) : data_(std::string(value)) {}
    Value(Blob value) : data_(std::move(value)) {}
    //! An absent optional binds as NULL.
    template <class T>
    Value(const std::optional<T>& value) : Value(value ? Value(*value) : Value()) {}

    [[nodiscard]] ValueType type() const { return static_cast<ValueType>(data_.index()); }
    [[nodiscard]] bool is_null() const { return data_.index() == 0; }
    [[nodiscard]] const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&data_); }
    [[nodiscard]] const double* if_real() const { return std::get_if<double>(&data_); }
    [[nodiscard]] const std::string* if_text() const { return std::get_if<std::string>(&data_); }
    [[nodiscard]] std::string* if_text() { return std::get_if<std::string>(&data_); }
    [[nodiscard]] const Blob* if_blob() const { return std::get_if<Blob>(&data_); }

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> data_;
};

//! "NULL", "INTEGER", "REAL", "TEXT" or "BLOB".
std::string_view value_type_name(ValueType type);

//! A prepared statement. Parameters are numbered from 1 (as "?1" in SQL),
//! result columns from 0. Column reads refer to the row of the last step().
class Statement {
public:
    virtual ~Statement() = default;

    virtual Status bind(int index, const Value& value) = 0;
    //! Binds values[0] to ?1, values[1] to ?2, and so on.
    Status bind_all(std::span<const Value> values);
    Status bind_all(std::initializer_list<Value> values);
    virtual Status clear_bindings() = 0;

    //! Runs to the next row: true when a row is ready, false when the statement is done.
    virtual Result<bool> step() = 0;
    //! Makes the statement ready to run again; bindings stay.
    virtual Status reset() = 0;

    [[nodiscard]] virtual int column_count() const = 0;
    [[nodiscard]] virtual std::string column_name(int index) const = 0;
    [[nodiscard]] virtual ValueType column_type(int index) const = 0;
    [[nodiscard]] virtual Value column_value(int index) const = 0;
    //! A text cell's bytes without a copy, valid until the next step or reset; nothing
    //! for a cell of another type or a statement that keeps no such view.
    [[nodiscard]] virtual std::optional<std::string_view> column_text_view(int /*index*/) const {
        return std::nullopt;
    }

    //! Typed reads: fail on NULL and on a value of another type (an integer
    //! is accepted where a REAL is read). The optional forms give nothing for NULL.
    [[nodiscard]] Result<std::int64_t> read_int64(int index) const;
    [[nodiscard]] Result<double> read_double(int index) const;
    [[nodiscard]] Result<std::string> read_text(int index) const;
    [[nodiscard]] Result<Blob> read_blob(int index) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> read_optional_int64(int index) const;
    [[nodiscard]] Result<std::optional<double>> read_optional_double(int index) const;
    [[nodiscard]] Result<std::optional<std::string>> read_optional_text(int index) const;

private:
    [[nodiscard]] std::string type_mismatch(int index, ValueType wanted, ValueType found) const;
};

enum class TransactionMode {
    Deferred,   //!< takes locks when the first statement needs them
    Immediate,  //!< takes the write lock at once
};

class Transaction;

//! One statement of a batch, with the values bound to ?1, ?2, and so on.
struct BatchStatement {
    std::string sql;
    std::vector<Value> params;
};

//! What one statement of a batch gave: its rows, and the rows it changed
//! (0 for a statement that changes none, such as a SELECT).
struct StatementOutcome {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
    std::uint64_t changes = 0;
};

//! Where a batch stopped: the opening of its transaction, one of its
//! statements (by index) or the commit, with the database's message.
struct BatchError {
    enum class Stage { Begin, Statement, Commit };
    Stage stage = Stage::Statement;
    std::size_t index = 0;
    std::string message;
    //! The statement was prepared and failed while its rows were read (only
    //! a local database tells these apart).
    bool while_stepping = false;
};

using BatchOutcome = tl::expected<std::vector<StatementOutcome>, BatchError>;

//! What one read sent with others gave: its rows, or its failure (the
//! index is the statement's place among those sent).
using ReadOutcome = tl::expected<StatementOutcome, BatchError>;

//! A transaction opened together with its first statements.
struct OpenedTransaction;
using OpenedTransactionOutcome = tl::expected<OpenedTransaction, BatchError>;

//! One row of "PRAGMA table_info".
struct TableColumn {
    std::string name;
    std::string type;
    bool not_null = false;
    std::int64_t primary_key = 0;  //!< position in the primary key, 0 when not part of it
};

//! Where a schema probe failed: its query, a row, or a column name.
struct ProbeError {
    enum class Stage { Query, Row, Name };
    Stage stage = Stage::Query;
    std::string message;
};

//! The statements a connection keeps prepared at most: every text of a persist and a
//! correction beside the schema step's.
inline constexpr std::size_t kKeptStatements = 96;

//! One connection, owned by one operation on one thread.
class Connection {
public:
    virtual ~Connection() = default;

    virtual Result<std::unique_ptr<Statement>> prepare(std::string_view sql) = 0;

    //! Prepares one statement, binds the parameters and runs it to the end,
    //! discarding any rows. Returns the number of rows it changed (0 for a
    //! statement that changes no rows, such as CREATE TABLE).
    Result<std::uint64_t> execute(std::string_view sql, std::span<const Value> params);
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Value> params = {});

    //! Prepares one statement and binds the parameters; the caller steps the rows.
    Result<std::unique_ptr<Statement>> query(std::string_view sql, std::span<const Value> params);
    Result<std::unique_ptr<Statement>> query(std::string_view sql, std::initializer_list<Value> params = {});

    //! Runs statements separated by ";", without parameters.
    virtual Status execute_batch(std::string_view sql) = 0;

    //! Runs the statements one after another and gives each one's rows,
    //! stopping at the first that fails (the ones before it keep their
    //! effect). A remote database gets them all in one request.
    BatchOutcome run_batch(std::span<const BatchStatement> statements);

    //! Opens a transaction and runs `statements` in it, in one request on a
    //! remote database. On a failure nothing stays open: the transaction is
    //! rolled back. Within an open transaction this opens a savepoint.
    OpenedTransactionOutcome transaction_with(TransactionMode mode, std::span<const BatchStatement> statements);

    //! Runs `statements` in a transaction of their own (a savepoint within an
    //! open one) and commits it, all in one request on a remote database:
    //! all of them or, on a failure, none.
    BatchOutcome run_atomically(TransactionMode mode, std::span<const BatchStatement> statements);

    //! Reads an operation is about to make, each with its values: on a
    //! database that gathers batches they run now, all in one request, each
    //! by itself (one failing stops none of the others), and every later
    //! `query` of the same text with the same values gets the rows kept from
    //! then instead of running again. Elsewhere this does nothing and the
    //! queries run when they come. Only for reads made before the operation
    //! writes: `run_batch`, `run_atomically` and opening a transaction drop
    //! what is kept.
    void read_ahead(std::span<const BatchStatement> statements);

    //! The columns of `table` (a name from our own code) as "PRAGMA
    //! table_info" lists them; none for a table that does not exist. A
    //! remote database answers from a copy of its schema, read once and
    //! kept while the schema stays as it was.
    virtual tl::expected<std::vector<TableColumn>, ProbeError> table_columns(std::string_view table);
    //! Whether sqlite_master lists an object of that type ("table", "index")
    //! and name, answered like `table_columns`.
    virtual tl::expected<bool, ProbeError> schema_object_exists(std::string_view type, std::string_view name);
    //! "PRAGMA schema_version": it changes whenever any connection changes
    //! the schema. A remote database reads it once per use of a connection.
    virtual Result<std::int64_t> schema_version();
    //! What tells this database apart from every other one the process opens
    //! (a local file by its path and identity on disk, a remote one by its
    //! URL); empty when nothing does, as for an in-memory database.
    [[nodiscard]] virtual std::string database_key() const { return {}; }
    //! True when every round trip to the database is a request worth
    //! saving, so that statements are best gathered into batches; a local
    //! database runs them one by one at no such cost.
    [[nodiscard]] virtual bool gathers_batches() const { return false; }
    //! True when `table_columns` and `schema_object_exists` answer for the
    //! database as it is now; a remote connection answers from its copy,
    //! known current once it has read the schema version in this use.
    [[nodiscard]] virtual bool schema_known_current() const { return true; }

    [[nodiscard]] virtual std::int64_t last_insert_rowid() const = 0;
    //! Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] virtual std::uint64_t changes() const = 0;
    //! Rows changed by every statement since the connection was opened.
    [[nodiscard]] virtual std::uint64_t total_changes() const = 0;
    //! True while a transaction is open on this connection.
    [[nodiscard]] virtual bool in_transaction() const = 0;

    //! From now on a local connection keeps up to `capacity` of its statements
    //! prepared once dropped, by their text and the schema version they were
    //! prepared at, for the next statement of the same text at that version
    //! (one whose tables another connection changes during a use is compiled
    //! again when it runs, so it fails there rather than when it is prepared).
    //! Elsewhere nothing.
    virtual void keep_prepared_statements(std::size_t capacity = kKeptStatements) { static_cast<void>(capacity); }
    //! A new operation takes up this connection: a local connection that answers its schema
    //! probes from what it read reads the schema version again before it does so.
    virtual void begin_use() {}

    //! Opens a transaction. Within an open transaction this opens a nested one
    //! (a savepoint) that commits into, or rolls back within, the outer one.
    Result<Transaction> transaction(TransactionMode mode = TransactionMode::Deferred);

protected:
    //! Statements that open and close transactions; a backend may override them.
    virtual Status begin_transaction(TransactionMode mode);
    virtual Status commit_transaction();
    virtual Status rollback_transaction();

    //! What `query` does: prepares and binds. A backend may run the
    //! statement here already, as long as its rows and its effect on the
    //! change counters show only from the first step on.
    virtual Result<std::unique_ptr<Statement>> prepare_bound(std::string_view sql, std::span<const Value> params);

    //! A batch with the statements that open and end its transaction (or
    //! savepoint) around it: `begin` before the statements, `commit` after
    //! them, and `rollback` when a statement or the commit failed. The
    //! default runs each in turn; a remote database sends them in one request.
    struct BatchPlan {
        std::optional<std::string> begin;
        std::span<const BatchStatement> statements;
        std::optional<std::string> commit;
        std::vector<std::string> rollback;
    };
    virtual BatchOutcome send_batch(const BatchPlan& plan);

    //! Runs each statement by itself and gives every one's outcome; the
    //! default runs them one after another, a remote database in one request.
    virtual std::vector<ReadOutcome> send_reads(std::span<const BatchStatement> statements);

    //! Runs one statement to its end and collects its rows.
    tl::expected<StatementOutcome, BatchError> run_statement(const BatchStatement& statement);
    //! Steps a bound statement to its end and collects its rows.
    tl::expected<StatementOutcome, BatchError> collect_rows(Statement& rows);

private:
    friend class Transaction;
    struct KeptRead {
        BatchStatement statement;
        ReadOutcome outcome;
    };
    //! The outcome of a read kept with this text and these values.
    [[nodiscard]] std::optional<ReadOutcome> kept_read(std::string_view sql, std::span<const Value> params) const;

    int savepoint_depth_ = 0;
    std::vector<KeptRead> kept_reads_;
};

//! An open transaction; rolled back when dropped before commit().
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    //! On failure the transaction stays open and is rolled back when dropped.
    Status commit();
    Status rollback();

    //! Runs the statements in the transaction, stopping at the first that
    //! fails; the transaction stays open either way.
    BatchOutcome run(std::span<const BatchStatement> statements) const;
    //! Runs the statements and commits, in one request on a remote database.
    //! On a failure of a statement or of the commit the transaction is
    //! rolled back; either way it is no longer open afterwards.
    BatchOutcome commit_with(std::span<const BatchStatement> statements);
    [[nodiscard]] bool is_open() const { return connection_ != nullptr; }

    [[nodiscard]] Connection& connection() const { return *connection_; }
    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) const { return connection_->prepare(sql); }
    Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<Value> params = {}) const {
        return connection_->execute(sql, params);
    }
    Result<std::uint64_t> execute(std::string_view sql, std::span<const Value> params) const {
        return connection_->execute(sql, params);
    }
    Result<std::unique_ptr<Statement>> query(std::string_view sql, std::initializer_list<Value> params = {}) const {
        return connection_->query(sql, params);
    }
    Result<std::unique_ptr<Statement>> query(std::string_view sql, std::span<const Value> params) const {
        return connection_->query(sql, params);
    }

private:
    friend class Connection;
    Transaction(Connection& connection, int savepoint) : connection_(&connection), savepoint_(savepoint) {}
    Status finish(bool commit);

    Connection* connection_ = nullptr;
    int savepoint_ = 0;  //!< 0 for the outermost transaction
};

struct OpenedTransaction {
    Transaction transaction;
    std::vector<StatementOutcome> results;
};

//! Statements gathered for one batch, each with the words its failure
//! message begins with.
class StatementBatch {
public:
    //! `row_prefix`, when given, words a failure while the rows are read.
    void add(std::string sql, std::vector<Value> params, std::string error_prefix, std::string row_prefix = {});
    //! Appends the statements of `other` after these.
    void append(StatementBatch other);
    [[nodiscard]] std::span<const BatchStatement> statements() const { return statements_; }
    [[nodiscard]] bool empty() const { return statements_.empty(); }
    [[nodiscard]] std::size_t size() const { return statements_.size(); }
    //! The failure as one text: the failing statement's prefix (or the given
    //! ones for the opening and the commit) and the database's message.
    [[nodiscard]] std::string error_text(const BatchError& error, std::string_view begin_prefix = {},
                                         std::string_view commit_prefix = {}) const;

private:
    std::vector<BatchStatement> statements_;
    std::vector<std::string> prefixes_;
    std::vector<std::string> row_prefixes_;
};

//! The rows of a batch statement as a statement that has run: step() walks
//! them, the column reads read them; it cannot be bound or run again.
std::unique_ptr<Statement> rows_of(StatementOutcome outcome);

//! An opened database; hands out connections.
class Database {
public:
    virtual ~Database() = default;
    virtual Result<std::unique_ptr<Connection>> connect() = 0;
};

//! True when the location begins, case-sensitively, with "libsql://", "https://" or "http://".
bool is_remote_location(std::string_view location);

//! The location as it may be logged: a remote or "file:" location loses its
//! user part and its query, so no credential reaches a log line.
std::string database_location_for_log(std::string_view location);

//! Opens the database named by `location` without connecting and without pragmas.
//! A local location is an SQLite file path used verbatim, opened read-write and
//! created when missing (its folder is not created). An empty location fails.
//! A remote location is a libSQL server spoken to over HTTP; the token (the
//! empty text when absent) is only used there. Reads no environment variable.
Result<std::unique_ptr<Database>> open_database(std::string_view location,
                                                std::optional<std::string_view> auth_token);

//! A database and one connection, kept for one operation. The connection is
//! dropped before the database.
struct DatabaseSession {
    std::unique_ptr<Database> database;
    std::unique_ptr<Connection> connection;
};

//! Opens and connects, reporting "Failed opening Turso database: {}" and
//! "Failed connecting to Turso database: {}".
Result<DatabaseSession> open_session(std::string_view location, std::optional<std::string_view> auth_token);

//! A session on a local file that is kept for the next operation on that
//! file, with its prepared statements: once dropped, its connection waits to
//! be taken up again, unless a transaction is still open on it. A file put
//! in the place of the one it was opened on is never written through it.
class KeptSession {
public:
    KeptSession(KeptSession&&) noexcept = default;
    KeptSession& operator=(KeptSession&&) noexcept;
    KeptSession(const KeptSession&) = delete;
    KeptSession& operator=(const KeptSession&) = delete;
    ~KeptSession();

    [[nodiscard]] Connection& connection() const { return *session_.connection; }

private:
    friend Result<KeptSession> open_kept_session_with(std::string_view,
                                                      const std::function<Result<DatabaseSession>()>&);
    KeptSession(std::string location, DatabaseSession session)
        : location_(std::move(location)), session_(std::move(session)) {}
    void give_back();

    std::string location_;
    DatabaseSession session_;
};

//! A kept connection to the local file at `location` when one is idle and
//! the file is still the one it was opened on, else a new session as
//! open_session opens it (a remote location always opens a new one).
Result<KeptSession> open_kept_session(std::string_view location, std::optional<std::string_view> auth_token);

//! open_kept_session, opening a new session with `open_new`.
Result<KeptSession> open_kept_session_with(std::string_view location,
                                           const std::function<Result<DatabaseSession>()>& open_new);

//! A kept connection as a session's, given back to be kept when the session
//! ends; a new one is opened as open_session_for opens it, and a remote
//! location gets its own session.
Result<DatabaseSession> open_kept_session_for(std::string_view action, std::string_view location,
                                              std::optional<std::string_view> auth_token);

//! Closes every idle kept connection.
void close_kept_sessions();

//! Opens and connects, reporting "Failed opening database for {action}: {}" and
//! "Failed connecting database for {action}: {}".
Result<DatabaseSession> open_session_for(std::string_view action, std::string_view location,
                                         std::optional<std::string_view> auth_token);

//! Milliseconds a local connection waits for a lock before reporting it.
inline constexpr int kLocalBusyTimeoutMs = 5000;

//! On a local location: "PRAGMA journal_mode = WAL" then "PRAGMA busy_timeout = 5000",
//! each read to its first row. On a remote location: nothing.
Status apply_local_pragmas(Connection& connection, std::string_view location);

//! "[warn] Unable to apply local SQLite pragmas before {action}: {error}\n".
std::string local_pragmas_warning_line(std::string_view action, std::string_view error);

//! apply_local_pragmas, with a failure written to standard error as a warning.
void apply_local_pragmas_or_warn(Connection& connection, std::string_view location, std::string_view action);

//! True when the ASCII-lowered text holds "database is locked",
//! "database table is locked" or "sqlite_busy".
bool is_busy_error(std::string_view error);

//! Whole Unix seconds as digits; "0" before the epoch.
std::string iso8601_utc_now();
std::string iso8601_utc_at(std::chrono::system_clock::time_point now);

inline constexpr std::string_view kDatabaseUrlVariable = "TURSO_DATABASE_URL";
inline constexpr std::string_view kAuthTokenVariable = "TURSO_AUTH_TOKEN";

//! `location` when given and not empty, else TURSO_DATABASE_URL when set to
//! valid UTF-8 that is not empty; absent otherwise. An empty location never
//! reaches SQLite, which would open a throw-away temporary database.
std::optional<std::string> resolve_database_location(std::optional<std::string> location);

//! `token` when given, else TURSO_AUTH_TOKEN when set to valid UTF-8 (the empty text included).
std::optional<std::string> resolve_auth_token(std::optional<std::string> token);

}  // namespace orvane::processor::persistence
