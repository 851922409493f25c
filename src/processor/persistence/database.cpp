// The database layer on the SQLite C API, and the helpers shared by every
// operation: location classification, pragmas, busy errors, the environment.
#include "processor/persistence/database.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>
#include <sys/stat.h>

#include "processor/persistence/remote_database.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::Null: return "NULL";
        case ValueType::Integer: return "INTEGER";
        case ValueType::Real: return "REAL";
        case ValueType::Text: return "TEXT";
        case ValueType::Blob: return "BLOB";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new type is added without a name.
    return "NULL";
}

// ---- Statement -------------------------------------------------------------

Status Statement::bind_all(std::span<const Value> values) {
    // SQLite numbers parameters from 1, so values[0] goes to ?1. The first failure stops the loop
    // and leaves the earlier values bound.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
    }
    return {};
}

Status Statement::bind_all(std::initializer_list<Value> values) {
    return bind_all(std::span<const Value>(values.begin(), values.size()));
}

// Words every mismatch of the readers below in one form. Text found in column 5 where a number was
// wanted reads: Invalid column type TEXT at index 5 (requested_downsample_fps), expected REAL.
std::string Statement::type_mismatch(int index, ValueType wanted, ValueType found) const {
    return "Invalid column type " + std::string(value_type_name(found)) + " at index " + std::to_string(index) +
           " (" + column_name(index) + "), expected " + std::string(value_type_name(wanted));
}

// NULL is a success without a value, while another type is an error. A real number is refused even
// when it is whole, so 3.0 does not read as 3.
Result<std::optional<std::int64_t>> Statement::read_optional_int64(int index) const {
    Value value = column_value(index);
    if (value.is_null()) return std::optional<std::int64_t>{};
    if (const auto* integer = value.if_integer()) return std::optional<std::int64_t>{*integer};
    return fail(type_mismatch(index, ValueType::Integer, value.type()));
}

// Integers are accepted as well, because SQLite may hold a whole number as an integer: a stored 5
// reads as 5.0. Integers beyond 2^53 may lose their last digits in the conversion.
Result<std::optional<double>> Statement::read_optional_double(int index) const {
    Value value = column_value(index);
    if (value.is_null()) return std::optional<double>{};
    if (const auto* real = value.if_real()) return std::optional<double>{*real};
    if (const auto* integer = value.if_integer()) return std::optional<double>{static_cast<double>(*integer)};
    return fail(type_mismatch(index, ValueType::Real, value.type()));
}

Result<std::optional<std::string>> Statement::read_optional_text(int index) const {
    Value value = column_value(index);
    if (value.is_null()) return std::optional<std::string>{};
    if (const auto* text = value.if_text()) return std::optional<std::string>{*text};
    return fail(type_mismatch(index, ValueType::Text, value.type()));
}

// The required readers build on the optional ones and turn the empty answer into a mismatch that
// reports NULL as the type found.
Result<std::int64_t> Statement::read_int64(int index) const {
    auto value = read_optional_int64(index);
    if (!value) return fail(value.error());
    if (!*value) return fail(type_mismatch(index, ValueType::Integer, ValueType::Null));
    return **value;
}

Result<double> Statement::read_double(int index) const {
    auto value = read_optional_double(index);
    if (!value) return fail(value.error());
    if (!*value) return fail(type_mismatch(index, ValueType::Real, ValueType::Null));
    return **value;
}

Result<std::string> Statement::read_text(int index) const {
    auto value = read_optional_text(index);
    if (!value) return fail(value.error());
    if (!*value) return fail(type_mismatch(index, ValueType::Text, ValueType::Null));
    return std::move(**value);
}

// Has no optional form beneath it: NULL is not a blob, so it ends in the same mismatch error as
// any other type.
Result<Blob> Statement::read_blob(int index) const {
    Value value = column_value(index);
    if (const auto* blob = value.if_blob()) return *blob;
    return fail(type_mismatch(index, ValueType::Blob, value.type()));
}

// ---- Connection and Transaction --------------------------------------------

Result<std::uint64_t> Connection::execute(std::string_view sql, std::span<const Value> params) {
    auto statement = query(sql, params);
    if (!statement) return fail(statement.error());
    // Taken after preparing and before the first step, so the difference covers just what this
    // statement changes.
    const std::uint64_t before = total_changes();
    // Steps to the end even though the rows are thrown away, since a statement that returns rows
    // is finished only when it reports that there are no more.
    for (;;) {
        auto row = (*statement)->step();
        if (!row) return fail(row.error());
        if (!*row) break;
    }
    // changes() keeps the count of the last data change, so a statement that
    // changed nothing would otherwise report an earlier statement's rows.
    return total_changes() == before ? 0 : changes();
}

Result<std::uint64_t> Connection::execute(std::string_view sql, std::initializer_list<Value> params) {
    return execute(sql, std::span<const Value>(params.begin(), params.size()));
}

Result<std::unique_ptr<Statement>> Connection::query(std::string_view sql, std::span<const Value> params) {
    // A read sent ahead is answered from memory, including its failure, which comes out here as if
    // the query had just been run. Starting a transaction or running a batch empties the kept
    // reads, because their answers could be out of date after it.
    if (!kept_reads_.empty()) {
        if (auto kept = kept_read(sql, params)) {
            if (!*kept) return fail(std::move(kept->error().message));
            return rows_of(std::move(**kept));
        }
    }
    return prepare_bound(sql, params);
}

namespace {

// Both ends of both lists are given to std::equal, so parameter lists of different length are
// unequal and are not read past their end.
bool same_statement(const BatchStatement& statement, std::string_view sql, std::span<const Value> params) {
    return statement.sql == sql &&
           std::equal(statement.params.begin(), statement.params.end(), params.begin(), params.end());
}

}  // namespace

std::optional<ReadOutcome> Connection::kept_read(std::string_view sql, std::span<const Value> params) const {
    const auto found = std::find_if(kept_reads_.begin(), kept_reads_.end(),
                                    [&](const KeptRead& kept) { return same_statement(kept.statement, sql, params); });
    if (found == kept_reads_.end()) return std::nullopt;
    // Hands out a copy and leaves the original in place, so the same read can be asked for again.
    return found->outcome;
}

// Runs reads early and keeps their outcomes for later calls of query with the same text and
// parameters. It is a hint: on a connection that does not gather batches nothing is sent, and the
// later queries run one by one with the same results.
void Connection::read_ahead(std::span<const BatchStatement> statements) {
    if (statements.empty() || !gathers_batches()) return;
    // A read kept already, or asked for twice, goes out once.
    std::vector<BatchStatement> wanted;
    // Compares with the reads kept from earlier calls and with those picked in this one. If B is
    // kept already and A, B, A is asked for, a single A is sent.
    for (const BatchStatement& statement : statements) {
        const auto same = [&](const BatchStatement& other) {
            return same_statement(other, statement.sql, statement.params);
        };
        const bool kept = std::any_of(kept_reads_.begin(), kept_reads_.end(),
                                      [&](const KeptRead& read) { return same(read.statement); });
        if (!kept && std::none_of(wanted.begin(), wanted.end(), same)) wanted.push_back(statement);
    }
    if (wanted.empty()) return;
    std::vector<ReadOutcome> outcomes = send_reads(wanted);
    // Pairs reads and outcomes by position and stops at the shorter list. A read without an
    // outcome is not kept, so it is simply run when it is asked for.
    for (std::size_t i = 0; i < wanted.size() && i < outcomes.size(); ++i) {
        kept_reads_.push_back(KeptRead{std::move(wanted[i]), std::move(outcomes[i])});
    }
}

// Runs the reads one after another, and a failed one does not stop those after it: its error takes
// its place in the result, marked with its position. The result therefore has one entry per
// statement, in the same order, as read_ahead expects.
std::vector<ReadOutcome> Connection::send_reads(std::span<const BatchStatement> statements) {
    std::vector<ReadOutcome> outcomes;
    outcomes.reserve(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        auto outcome = run_statement(statements[i]);
        if (!outcome) outcome.error().index = i;
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

Result<std::unique_ptr<Statement>> Connection::prepare_bound(std::string_view sql, std::span<const Value> params) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    // On a failed bind the prepared statement is dropped on return, so the caller gets either a
    // fully bound statement or an error.
    if (auto bound = (*statement)->bind_all(params); !bound) return fail(bound.error());
    return statement;
}

tl::expected<StatementOutcome, BatchError> Connection::run_statement(const BatchStatement& statement) {
    auto prepared = query(statement.sql, statement.params);
    // The last field tells a failure to prepare or bind, false here, from one while stepping,
    // which collect_rows marks true. The error wording of StatementBatch depends on that
    // difference.
    if (!prepared) return tl::unexpected(BatchError{BatchError::Stage::Statement, 0, prepared.error(), false});
    return collect_rows(**prepared);
}

// Runs a prepared statement to its end and copies rows, column names and the change count, so the
// outcome no longer depends on the statement. The index in its error is 0; callers that run
// several statements put the right position in.
tl::expected<StatementOutcome, BatchError> Connection::collect_rows(Statement& rows) {
    StatementOutcome outcome;
    const std::uint64_t before = total_changes();
    for (;;) {
        auto row = rows.step();
        if (!row) return tl::unexpected(BatchError{BatchError::Stage::Statement, 0, row.error(), true});
        if (!*row) break;
        std::vector<Value> cells;
        const int count = rows.column_count();
        cells.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) cells.push_back(rows.column_value(i));
        outcome.rows.push_back(std::move(cells));
    }
    // Names are read after the stepping and apart from the rows, so a result without rows still
    // tells its columns.
    const int count = rows.column_count();
    for (int i = 0; i < count; ++i) outcome.columns.push_back(rows.column_name(i));
    outcome.changes = total_changes() == before ? 0 : changes();
    return outcome;
}

// The common path of all batches: an optional opening statement, the statements in order, then an
// optional closing one. The first failure ends the batch and runs the plan's rollback. A plan
// without rollback statements leaves in place what the earlier statements did.
BatchOutcome Connection::send_batch(const BatchPlan& plan) {
    if (plan.begin) {
        // When the opening statement fails there is nothing of this batch to undo, so the rollback
        // is not run.
        if (auto begun = execute(*plan.begin); !begun) {
            return tl::unexpected(BatchError{BatchError::Stage::Begin, 0, begun.error()});
        }
    }
    const auto failed = [&](BatchError error) -> BatchOutcome {
        for (const auto& undo : plan.rollback) {
            // SQLite ends a transaction by itself after some errors, such as a full disk. Undoing
            // it again would just fail, so the loop stops. Errors of the undo are dropped, and the
            // caller sees the one that caused it.
            if (!in_transaction()) break;
            (void)execute(undo);
        }
        return tl::unexpected(std::move(error));
    };
    std::vector<StatementOutcome> outcomes;
    outcomes.reserve(plan.statements.size());
    // A statement with the same text as the one before it (a seed row after
    // another) runs on that one's prepared statement, bound anew.
    std::unique_ptr<Statement> previous;
    for (std::size_t i = 0; i < plan.statements.size(); ++i) {
        const BatchStatement& statement = plan.statements[i];
        std::unique_ptr<Statement> prepared;
        // previous belongs to statement i - 1 whenever it is set, because it is filled at the end
        // of the iteration before. Comparing with the text at i - 1 is therefore enough to know
        // what it was prepared from.
        if (previous && plan.statements[i - 1].sql == statement.sql) {
            prepared = std::move(previous);
            Status bound = prepared->reset();
            // The old values are cleared before binding, so a shorter parameter list leaves the
            // rest NULL instead of taking over the values of the row before.
            if (bound) bound = prepared->clear_bindings();
            if (bound) bound = prepared->bind_all(statement.params);
            if (!bound) return failed(BatchError{BatchError::Stage::Statement, i, bound.error(), false});
        } else {
            previous.reset();
            auto made = query(statement.sql, statement.params);
            if (!made) return failed(BatchError{BatchError::Stage::Statement, i, made.error(), false});
            prepared = std::move(*made);
        }
        auto outcome = collect_rows(*prepared);
        if (!outcome) {
            BatchError error = std::move(outcome.error());
            error.index = i;
            return failed(std::move(error));
        }
        outcomes.push_back(std::move(*outcome));
        previous = std::move(prepared);
    }
    // Lets go of the last statement before the closing one runs, so the batch holds no statement
    // of its own through the commit.
    previous.reset();
    if (plan.commit) {
        if (auto committed = execute(*plan.commit); !committed) {
            // A failed commit is rolled back at once. This differs from Transaction::commit, which
            // can leave the transaction open so that the caller may try again.
            return failed(BatchError{BatchError::Stage::Commit, 0, committed.error()});
        }
    }
    return outcomes;
}

// Opens no transaction of its own: inside one the statements belong to it, and outside one they
// take effect one by one, with those before a failure staying in place. The kept reads go first
// because the statements may change what was read.
BatchOutcome Connection::run_batch(std::span<const BatchStatement> statements) {
    kept_reads_.clear();
    if (statements.empty()) return std::vector<StatementOutcome>();
    return send_batch(BatchPlan{std::nullopt, statements, std::nullopt, {}});
}

namespace {

std::string savepoint_name(int depth) {
    return "orvane_savepoint_" + std::to_string(depth);
}

// Immediate asks for the write lock at the start, so a busy database shows up at BEGIN. Deferred
// takes its locks when the first statement needs them.
std::string_view begin_sql(TransactionMode mode) {
    return mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
}

}  // namespace

// Opens a transaction together with its first statements and leaves it open for the returned
// object to end. If one of the statements fails, the opening is undone too and no object is
// returned.
OpenedTransactionOutcome Connection::transaction_with(TransactionMode mode,
                                                      std::span<const BatchStatement> statements) {
    kept_reads_.clear();
    if (!in_transaction()) {
        // Level 0 stands for the outermost transaction, ended by COMMIT or ROLLBACK. Higher levels
        // are savepoints inside it, for which the mode has no effect.
        auto outcomes = send_batch(BatchPlan{std::string(begin_sql(mode)), statements, std::nullopt, {"ROLLBACK"}});
        if (!outcomes) return tl::unexpected(std::move(outcomes.error()));
        return OpenedTransaction{Transaction(*this, 0), std::move(*outcomes)};
    }
    const int depth = savepoint_depth_ + 1;
    const std::string name = savepoint_name(depth);
    // ROLLBACK TO undoes the changes but keeps the savepoint itself open, so a RELEASE has to
    // follow it.
    auto outcomes = send_batch(BatchPlan{"SAVEPOINT " + name, statements, std::nullopt,
                                         {"ROLLBACK TO SAVEPOINT " + name, "RELEASE SAVEPOINT " + name}});
    if (!outcomes) return tl::unexpected(std::move(outcomes.error()));
    // The depth is raised only once the savepoint stands. After a failure it still matches the
    // savepoints that are really open.
    savepoint_depth_ = depth;
    return OpenedTransaction{Transaction(*this, depth), std::move(*outcomes)};
}

// Does the whole unit in one call, with either all statements in effect or none. The nested case
// borrows the next savepoint name without raising the depth, because the savepoint is closed again
// before the call returns.
BatchOutcome Connection::run_atomically(TransactionMode mode, std::span<const BatchStatement> statements) {
    kept_reads_.clear();
    if (!in_transaction()) {
        return send_batch(BatchPlan{std::string(begin_sql(mode)), statements, "COMMIT", {"ROLLBACK"}});
    }
    const std::string name = savepoint_name(savepoint_depth_ + 1);
    return send_batch(BatchPlan{"SAVEPOINT " + name, statements, "RELEASE SAVEPOINT " + name,
                                {"ROLLBACK TO SAVEPOINT " + name, "RELEASE SAVEPOINT " + name}});
}

tl::expected<std::vector<TableColumn>, ProbeError> Connection::table_columns(std::string_view table) {
    auto rows = query("PRAGMA table_info(" + std::string(table) + ")");
    if (!rows) return tl::unexpected(ProbeError{ProbeError::Stage::Query, rows.error()});
    std::vector<TableColumn> columns;
    for (;;) {
        auto row = (*rows)->step();
        if (!row) return tl::unexpected(ProbeError{ProbeError::Stage::Row, row.error()});
        if (!*row) break;
        // Column 1 of table_info is the name, the one field that must be readable. Type, NOT NULL
        // flag and key position at 2, 3 and 5 keep their defaults when they hold another type.
        auto name = (*rows)->read_text(1);
        if (!name) return tl::unexpected(ProbeError{ProbeError::Stage::Name, name.error()});
        TableColumn column;
        column.name = std::move(*name);
        if (auto type = (*rows)->column_value(2); const auto* text = type.if_text()) column.type = *text;
        if (auto not_null = (*rows)->column_value(3); const auto* flag = not_null.if_integer()) {
            column.not_null = *flag != 0;
        }
        if (auto key = (*rows)->column_value(5); const auto* position = key.if_integer()) {
            // 0 for a column outside the primary key, otherwise its place in the key counted from
            // 1, so a two-column key gives 1 and 2.
            column.primary_key = *position;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

tl::expected<bool, ProbeError> Connection::schema_object_exists(std::string_view type, std::string_view name) {
    auto rows = query("SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2 LIMIT 1", {type, name});
    if (!rows) return tl::unexpected(ProbeError{ProbeError::Stage::Query, rows.error()});
    auto row = (*rows)->step();
    if (!row) return tl::unexpected(ProbeError{ProbeError::Stage::Row, row.error()});
    // The query yields at most one row, so whether the step found a row is the answer.
    return *row;
}

Result<std::int64_t> Connection::schema_version() {
    auto rows = query("PRAGMA schema_version");
    if (!rows) return fail(rows.error());
    auto row = (*rows)->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("no schema version");
    return (*rows)->read_int64(0);
}

// The three lists grow together: entry i of the prefixes belongs to statement i. error_text relies
// on this, so code that adds to one list must add to all of them.
void StatementBatch::add(std::string sql, std::vector<Value> params, std::string error_prefix,
                         std::string row_prefix) {
    statements_.push_back(BatchStatement{std::move(sql), std::move(params)});
    prefixes_.push_back(std::move(error_prefix));
    row_prefixes_.push_back(std::move(row_prefix));
}

void StatementBatch::append(StatementBatch other) {
    for (std::size_t i = 0; i < other.statements_.size(); ++i) {
        statements_.push_back(std::move(other.statements_[i]));
        prefixes_.push_back(std::move(other.prefixes_[i]));
        row_prefixes_.push_back(std::move(other.row_prefixes_[i]));
    }
}

// Turns a batch error into the wording of the statement that failed. Begin and commit have no
// statement, so their prefixes come from the caller.
std::string StatementBatch::error_text(const BatchError& error, std::string_view begin_prefix,
                                       std::string_view commit_prefix) const {
    switch (error.stage) {
        case BatchError::Stage::Begin: return std::string(begin_prefix) + error.message;
        case BatchError::Stage::Commit: return std::string(commit_prefix) + error.message;
        case BatchError::Stage::Statement: break;
    }
    // An index beyond the list, such as in an empty batch, gives the bare message. The row prefix
    // is used just for a failure while stepping and only when one was given; otherwise the
    // statement's general prefix applies.
    if (error.index >= prefixes_.size()) return error.message;
    if (error.while_stepping && !row_prefixes_[error.index].empty()) return row_prefixes_[error.index] + error.message;
    return prefixes_[error.index] + error.message;
}

namespace {

// Presents rows that were already collected as a statement, so code that steps through a query
// does not notice whether it was answered from memory. It owns its data and needs no connection.
class OutcomeRows final : public Statement {
public:
    explicit OutcomeRows(StatementOutcome outcome) : outcome_(std::move(outcome)) {}

    Status bind(int, const Value&) override { return fail("the rows of a batch cannot be bound"); }
    Status clear_bindings() override { return {}; }
    Result<bool> step() override {
        // Past the last row the current position is emptied, so a column read after the end gives
        // NULL and not the last row again.
        if (next_ >= outcome_.rows.size()) {
            current_.reset();
            return false;
        }
        // The current row and the next one are kept apart: before the first step there is no
        // current row, and after it the current row is 0 and the next is 1.
        current_ = next_++;
        return true;
    }
    Status reset() override {
        next_ = 0;
        current_.reset();
        return {};
    }
    [[nodiscard]] int column_count() const override { return static_cast<int>(outcome_.columns.size()); }
    [[nodiscard]] std::string column_name(int index) const override {
        if (index < 0 || static_cast<std::size_t>(index) >= outcome_.columns.size()) return {};
        return outcome_.columns[static_cast<std::size_t>(index)];
    }
    [[nodiscard]] ValueType column_type(int index) const override { return column_value(index).type(); }
    [[nodiscard]] Value column_value(int index) const override {
        if (!current_ || index < 0) return {};
        const auto& row = outcome_.rows[*current_];
        if (static_cast<std::size_t>(index) >= row.size()) return {};
        return row[static_cast<std::size_t>(index)];
    }

private:
    StatementOutcome outcome_;
    std::size_t next_ = 0;
    std::optional<std::size_t> current_;
};

}  // namespace

std::unique_ptr<Statement> rows_of(StatementOutcome outcome) {
    return std::make_unique<OutcomeRows>(std::move(outcome));
}

Result<std::unique_ptr<Statement>> Connection::query(std::string_view sql, std::initializer_list<Value> params) {
    return query(sql, std::span<const Value>(params.begin(), params.size()));
}

Status Connection::begin_transaction(TransactionMode mode) {
    auto done = execute(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!done) return fail(done.error());
    return {};
}

Status Connection::commit_transaction() {
    auto done = execute("COMMIT");
    if (!done) return fail(done.error());
    return {};
}

Status Connection::rollback_transaction() {
    auto done = execute("ROLLBACK");
    if (!done) return fail(done.error());
    return {};
}

// Nests by savepoints: the first call begins a real transaction, and a call made while one is open
// adds a savepoint one level deeper. The inner ones have to be ended before the outer, since
// ending one sets the depth to the level just below it.
Result<Transaction> Connection::transaction(TransactionMode mode) {
    kept_reads_.clear();
    if (!in_transaction()) {
        if (auto begun = begin_transaction(mode); !begun) return fail(begun.error());
        return Transaction(*this, 0);
    }
    const int depth = savepoint_depth_ + 1;
    if (auto begun = execute("SAVEPOINT " + savepoint_name(depth)); !begun) return fail(begun.error());
    savepoint_depth_ = depth;
    return Transaction(*this, depth);
}

// The source loses its connection, which marks it as ended, so its destructor does not roll back
// what the new object now holds.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), savepoint_(other.savepoint_) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        // A transaction still open in the target is rolled back before it takes over the other
        // one.
        if (connection_ != nullptr) (void)finish(false);
        connection_ = std::exchange(other.connection_, nullptr);
        savepoint_ = other.savepoint_;
    }
    return *this;
}

Transaction::~Transaction() {
    // Dropping an object that was not committed undoes its work, which covers early returns on an
    // error. A destructor cannot report a failure, so the result is ignored.
    if (connection_ != nullptr) (void)finish(false);
}

Status Transaction::commit() {
    if (connection_ == nullptr) return fail("transaction is no longer open");
    return finish(true);
}

Status Transaction::rollback() {
    if (connection_ == nullptr) return fail("transaction is no longer open");
    return finish(false);
}

BatchOutcome Transaction::run(std::span<const BatchStatement> statements) const {
    if (connection_ == nullptr) {
        return tl::unexpected(BatchError{BatchError::Stage::Statement, 0, "transaction is no longer open"});
    }
    return connection_->run_batch(statements);
}

// Sends the last statements together with the commit. The object gives up its connection before
// anything is sent, so it is spent whatever the outcome. A failure rolls back the whole
// transaction or savepoint, and commit cannot be tried again.
BatchOutcome Transaction::commit_with(std::span<const BatchStatement> statements) {
    if (connection_ == nullptr) {
        return tl::unexpected(BatchError{BatchError::Stage::Commit, 0, "transaction is no longer open"});
    }
    Connection& connection = *std::exchange(connection_, nullptr);
    if (savepoint_ == 0) {
        return connection.send_batch(Connection::BatchPlan{std::nullopt, statements, "COMMIT", {"ROLLBACK"}});
    }
    const std::string name = savepoint_name(savepoint_);
    // Lowered before sending, because both the release and the undo of a failed batch close this
    // savepoint.
    connection.savepoint_depth_ = savepoint_ - 1;
    return connection.send_batch(Connection::BatchPlan{std::nullopt, statements, "RELEASE SAVEPOINT " + name,
                                                       {"ROLLBACK TO SAVEPOINT " + name, "RELEASE SAVEPOINT " + name}});
}

Status Transaction::finish(bool commit) {
    Connection& connection = *connection_;
    if (savepoint_ == 0) {
        if (commit) {
            // A failed COMMIT (a busy database) leaves the transaction open, to be
            // rolled back when this object is dropped.
            if (auto done = connection.commit_transaction(); !done) {
                // With the transaction still open the object keeps its connection, so commit can
                // be called again or the destructor rolls back. If the database has ended the
                // transaction, the object is marked as ended as well.
                if (connection.in_transaction()) return done;
                connection_ = nullptr;
                return done;
            }
            connection_ = nullptr;
            return {};
        }
        // Cleared before the rollback is tried, so a rollback that fails is not repeated by the
        // destructor.
        connection_ = nullptr;
        if (!connection.in_transaction()) return {};  // already ended by the database
        return connection.rollback_transaction();
    }
    const std::string name = savepoint_name(savepoint_);
    if (commit) {
        // When the release fails the object stays open, and dropping it then undoes the savepoint.
        if (auto done = connection.execute("RELEASE SAVEPOINT " + name); !done) return fail(done.error());
    } else if (connection.in_transaction()) {
        // Both statements run before either result is looked at. The savepoint is thus released
        // and the depth lowered even when the undo reports an error, which is then the one
        // returned.
        auto undone = connection.execute("ROLLBACK TO SAVEPOINT " + name);
        auto released = connection.execute("RELEASE SAVEPOINT " + name);
        connection_ = nullptr;
        connection.savepoint_depth_ = savepoint_ - 1;
        if (!undone) return fail(undone.error());
        if (!released) return fail(released.error());
        return {};
    }
    // Reached after a successful release, or when a rollback finds that the database has already
    // ended the whole transaction and the savepoint with it.
    connection_ = nullptr;
    connection.savepoint_depth_ = savepoint_ - 1;
    return {};
}

// ---- SQLite ----------------------------------------------------------------

namespace {

// Statements a connection keeps prepared between uses, by their SQL text:
// a write compiles the triggers it can fire into each statement, which costs
// more than running it. Only reset statements are kept, so a kept one holds
// no lock and no rows.
class StatementShelf {
public:
    // Past its capacity the statement unused the longest is finalised.
    explicit StatementShelf(std::size_t capacity) : capacity_(capacity) {}
    // The shelf owns raw statement handles and finalises them, so a copy would finalise the same
    // handles twice.
    StatementShelf(const StatementShelf&) = delete;
    StatementShelf& operator=(const StatementShelf&) = delete;
    ~StatementShelf() { close(); }

    //! A kept statement of that text prepared at this schema version, taken off the shelf;
    //! null when none is kept. One prepared at another version is finalised: prepared anew,
    //! it fails where a fresh one would, when it is prepared.
    sqlite3_stmt* take(std::string_view sql, std::int64_t schema_version) {
        const auto found = idle_.find(sql);
        if (found == idle_.end()) return nullptr;
        sqlite3_stmt* statement = found->second.statement;
        const bool current = found->second.schema_version == schema_version;
        // Taken off before it is handed out, so a statement is in use by one holder at a time. A
        // second query of the same text in the meantime prepares its own.
        idle_.erase(found);
        if (current) return statement;
        sqlite3_finalize(statement);
        return nullptr;
    }

    //! Keeps the statement, reset and unbound; finalises it when one of that
    //! text is kept already or the shelf is closed.
    void put_back(std::string sql, sqlite3_stmt* statement, std::int64_t schema_version) {
        // The result is ignored because a reset repeats the error of the last step, and it still
        // ends the statement's read or write.
        sqlite3_reset(statement);
        // Two statements of one text can be in use at the same time. The first to come back is
        // kept, and the second is finalised here.
        if (closed_ || idle_.contains(sql)) {
            sqlite3_finalize(statement);
            return;
        }
        // Frees the copies of text and blobs that SQLite made when they were bound, so a large
        // value does not stay in memory with an idle statement.
        sqlite3_clear_bindings(statement);
        if (idle_.size() >= capacity_) {
            // Looks through all kept statements for the smallest use number. This happens only
            // when the shelf is full.
            const auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            sqlite3_finalize(oldest->second.statement);
            idle_.erase(oldest);
        }
        idle_.emplace(std::move(sql), Kept{statement, ++uses_, schema_version});
    }

    //! Finalises what is kept; statements handed back later are finalised at once.
    void close() {
        // Stays set, because statements share ownership of the shelf and may come back after the
        // connection has closed it. put_back then finalises them.
        closed_ = true;
        for (auto& [sql, kept] : idle_) sqlite3_finalize(kept.statement);
        idle_.clear();
    }

private:
    std::size_t capacity_;
    struct Kept {
        sqlite3_stmt* statement = nullptr;
        std::uint64_t last_use = 0;
        std::int64_t schema_version = 0;
    };
    // Together with std::equal_to<> this lets the map be searched by a string_view without first
    // building a string.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> idle_;
    std::uint64_t uses_ = 0;
    bool closed_ = false;
};

// Wraps one SQLite statement handle, which it owns. Made with a shelf it returns the handle for
// another use when dropped; made without one it finalises it. The database handle is borrowed for
// error messages.
class SqliteStatement final : public Statement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    //! A statement prepared at `schema_version` that goes back to `shelf` under `sql` when dropped.
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement, std::shared_ptr<StatementShelf> shelf, std::string sql,
                    std::int64_t schema_version)
        : db_(db),
          statement_(statement),
          shelf_(std::move(shelf)),
          sql_(std::move(sql)),
          schema_version_(schema_version) {}
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() override {
        if (shelf_) {
            shelf_->put_back(std::move(sql_), statement_, schema_version_);
        } else {
            sqlite3_finalize(statement_);
        }
    }

    Status bind(int index, const Value& value) override {
        int rc = SQLITE_OK;
        switch (value.type()) {
            case ValueType::Null: rc = sqlite3_bind_null(statement_, index); break;
            case ValueType::Integer: rc = sqlite3_bind_int64(statement_, index, *value.if_integer()); break;
            case ValueType::Real: rc = sqlite3_bind_double(statement_, index, *value.if_real()); break;
            case ValueType::Text: {
                const std::string& text = *value.if_text();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the value may
                // be gone before the statement is stepped.
                rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case ValueType::Blob: {
                const Blob& blob = *value.if_blob();
                // An empty vector may give a null data pointer, which SQLite would bind as NULL. A
                // zeroblob of length 0 keeps it an empty blob.
                rc = blob.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                  : sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
                break;
            }
        }
        if (rc != SQLITE_OK) return fail(error_text(rc));
        return {};
    }

    Status clear_bindings() override {
        sqlite3_clear_bindings(statement_);
        return {};
    }

    Result<bool> step() override {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // The message belongs to the connection and later calls can replace it, so it is copied
        // before the reset. The reset lets go of the locks of the failed statement.
        std::string message = error_text(rc);
        sqlite3_reset(statement_);
        return fail(std::move(message));
    }

    Status reset() override {
        // sqlite3_reset repeats the error of the last step; that one was reported already.
        sqlite3_reset(statement_);
        return {};
    }

    [[nodiscard]] int column_count() const override { return sqlite3_column_count(statement_); }

    [[nodiscard]] std::string column_name(int index) const override {
        const char* name = sqlite3_column_name(statement_, index);
        return name != nullptr ? std::string(name) : std::string();
    }

    [[nodiscard]] ValueType column_type(int index) const override {
        switch (sqlite3_column_type(statement_, index)) {
            case SQLITE_INTEGER: return ValueType::Integer;
            case SQLITE_FLOAT: return ValueType::Real;
            case SQLITE_TEXT: return ValueType::Text;
            case SQLITE_BLOB: return ValueType::Blob;
            default: return ValueType::Null;
        }
    }

    [[nodiscard]] std::optional<std::string_view> column_text_view(int index) const override {
        // The type is checked before the text is asked for, since SQLite converts a number to text
        // in place on such a request. The view points into SQLite's own memory and is good only
        // until the statement moves on, is reset or has the column converted.
        if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
        if (text == nullptr) return std::string_view();
        return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
    }

    [[nodiscard]] Value column_value(int index) const override {
        switch (column_type(index)) {
            case ValueType::Null: return {};
            case ValueType::Integer: return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement_, index)));
            case ValueType::Real: return Value(sqlite3_column_double(statement_, index));
            case ValueType::Text: {
                // The text is fetched before its size, so that the size counts the bytes of this
                // UTF-8 form. Using the size also keeps NUL characters inside the text.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
                const int size = sqlite3_column_bytes(statement_, index);
                return Value(std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
            }
            case ValueType::Blob: {
                const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(statement_, index));
                const int size = sqlite3_column_bytes(statement_, index);
                // SQLite gives a null pointer for a blob of length zero, which becomes an empty
                // blob and not NULL.
                return Value(bytes != nullptr ? Blob(bytes, bytes + size) : Blob());
            }
        }
        return {};
    }

private:
    [[nodiscard]] std::string error_text(int rc) const {
        const char* message = sqlite3_errmsg(db_);
        if (message != nullptr && *message != '\0') return message;
        return sqlite3_errstr(rc);
    }

    sqlite3* db_;
    sqlite3_stmt* statement_;
    std::shared_ptr<StatementShelf> shelf_;
    std::string sql_;
    std::int64_t schema_version_ = 0;
};

//! Whether running the statement may change the schema, or undo a change of it: anything
//! but a read, a row change or the start, end or keeping of a transaction.
bool may_change_schema(sqlite3_stmt* statement) {
    // SQLite also calls BEGIN, COMMIT and ROLLBACK read-only, though they return no columns. The
    // column count separates real reads from them, and the others are judged by their first word.
    if (sqlite3_stmt_readonly(statement) != 0 && sqlite3_column_count(statement) > 0) return false;
    const char* sql = sqlite3_sql(statement);
    if (sql == nullptr) return true;
    std::string_view text = sql;
    // Skips blanks and line comments before the first word. A text that opens with a block comment
    // leaves an empty word and counts as changing the schema, which costs just one more read of
    // the version.
    while (!text.empty()) {
        if (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r') {
            text.remove_prefix(1);
        } else if (text.starts_with("--")) {
            const auto end = text.find('\n');
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        } else {
            break;
        }
    }
    std::size_t length = 0;
    while (length < text.size() && std::isalpha(static_cast<unsigned char>(text[length]))) ++length;
    const std::string word = to_ascii_lower(text.substr(0, length));
    // ROLLBACK is left out on purpose, as it can undo a CREATE made in the transaction. Words not
    // named here, such as create, alter and drop, count as changing too, so a new kind of
    // statement errs towards checking again.
    for (const std::string_view keeps : {"select", "with", "values", "insert", "replace", "update", "delete", "pragma",
                                         "begin", "commit", "end", "savepoint", "release"}) {
        if (word == keeps) return false;
    }
    return true;
}

// A connection on a local SQLite file that remembers prepared statements and found tables. Both
// depend on the schema version, which is read once per use and again after a statement that may
// change it; begin_use starts a new use.
class SqliteConnection final : public Connection {
public:
    SqliteConnection(sqlite3* db, std::string key) : db_(db), key_(std::move(key)) {}
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    // The kept statements are finalised first. Statements must be dropped
    // before their connection; close_v2 keeps the handle alive until the
    // last one is finalised should one outlive it.
    ~SqliteConnection() override {
        if (shelf_) shelf_->close();
        sqlite3_finalize(schema_version_);
        sqlite3_close_v2(db_);
    }

    // What the probes found is answered again while the schema version stays.
    // It is read once in each use of the connection and again after a
    // statement of its own that may change the schema or undo a change of it.
    // Only a table found is kept: one that is missing is looked for again,
    // since another connection may make it at any moment (the schema only
    // grows, so a table found stays).
    tl::expected<std::vector<TableColumn>, ProbeError> table_columns(std::string_view table) override {
        const bool current = probes_current();
        if (current) {
            if (const auto found = probed_columns_.find(table); found != probed_columns_.end()) return found->second;
        }
        auto columns = Connection::table_columns(table);
        // Kept only when the version was readable, because without it there would be no way to
        // tell later that the columns are out of date. An empty list means a missing table and is
        // not kept.
        if (current && columns && !columns->empty()) probed_columns_.emplace(std::string(table), *columns);
        return columns;
    }

    tl::expected<bool, ProbeError> schema_object_exists(std::string_view type, std::string_view name) override {
        std::string key;
        // The NUL between the two parts keeps pairs apart that would read the same when simply
        // joined.
        key.append(type).push_back('\0');
        key.append(name);
        const bool current = probes_current();
        if (current && probed_objects_.contains(key)) return true;
        auto exists = Connection::schema_object_exists(type, name);
        if (current && exists && *exists) probed_objects_.insert(std::move(key));
        return exists;
    }

    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) override {
        // Kept statements serve the schema version they were prepared at.
        const std::optional<std::int64_t> version = shelf_ ? schema_version_in_use() : std::nullopt;
        if (sqlite3_stmt* kept = version ? shelf_->take(sql, *version) : nullptr) {
            // Noted for a kept statement as well: running a ROLLBACK again can undo a schema
            // change just as it could the first time.
            note_prepared(kept);
            return std::unique_ptr<Statement>(
                std::make_unique<SqliteStatement>(db_, kept, shelf_, std::string(sql), *version));
        }
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        // Compiles the first statement of the text and does not look at the rest; execute_batch is
        // the way to run several. The persistent flag tells SQLite that the statement is likely to
        // be held for long.
        const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &statement, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            return fail(sqlite3_errmsg(db_));
        }
        // SQLite reports success without a statement for a text that is empty or holds just
        // comments. Without this check a null handle would be wrapped and stepped.
        if (statement == nullptr) return fail("SQL text holds no statement");
        note_prepared(statement);
        // Without a shelf, or with a version that could not be read, the statement is not meant
        // for another use and is finalised when dropped.
        if (!version) return std::unique_ptr<Statement>(std::make_unique<SqliteStatement>(db_, statement));
        return std::unique_ptr<Statement>(
            std::make_unique<SqliteStatement>(db_, statement, shelf_, std::string(sql), *version));
    }

    Status execute_batch(std::string_view sql) override {
        // The script may hold any statement, so the schema version is read again at the next
        // probe, even if the script fails halfway.
        probes_checked_ = false;
        const std::string text(sql);
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            // The message is allocated by SQLite, so it is copied first and then given back with
            // sqlite3_free.
            std::string error = message != nullptr ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            return fail(std::move(error));
        }
        return {};
    }

    [[nodiscard]] std::int64_t last_insert_rowid() const override { return sqlite3_last_insert_rowid(db_); }
    [[nodiscard]] std::uint64_t changes() const override {
        return static_cast<std::uint64_t>(sqlite3_changes64(db_));
    }
    [[nodiscard]] std::uint64_t total_changes() const override {
        return static_cast<std::uint64_t>(sqlite3_total_changes64(db_));
    }
    // SQLite leaves autocommit while a transaction is open, including one that was started by a
    // savepoint alone.
    [[nodiscard]] bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }
    [[nodiscard]] std::string database_key() const override { return key_; }
    void keep_prepared_statements(std::size_t capacity) override {
        // A second call changes nothing: the first capacity stays and the statements already kept
        // remain.
        if (!shelf_) shelf_ = std::make_shared<StatementShelf>(capacity);
    }
    // Between two uses another connection may have changed the schema, so what was remembered must
    // be checked against the version again.
    void begin_use() override { probes_checked_ = false; }

private:
    void note_prepared(sqlite3_stmt* statement) {
        if (may_change_schema(statement)) probes_checked_ = false;
    }

    std::optional<std::int64_t> schema_version_in_use() {
        (void)probes_current();
        return probed_version_;
    }

    //! Whether the probes may be answered from what they read, reading the schema version
    //! when it is not checked in this use yet and dropping what was read when it moved;
    //! false (and nothing kept) when it cannot be read.
    bool probes_current() {
        if (probes_checked_) return probed_version_.has_value();
        // Set before the version is read, so a read that fails is not repeated on every probe; the
        // next try comes with the next use or after a statement that may change the schema.
        probes_checked_ = true;
        // The statement is prepared on first need and kept for the life of the connection. It goes
        // straight to SQLite, since prepare itself asks for this version. After a failure the
        // handle is null, so a later check prepares it again.
        if (schema_version_ == nullptr &&
            sqlite3_prepare_v3(db_, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &schema_version_,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(schema_version_);
            schema_version_ = nullptr;
        }
        std::optional<std::int64_t> version;
        if (schema_version_ != nullptr) {
            if (sqlite3_step(schema_version_) == SQLITE_ROW) version = sqlite3_column_int64(schema_version_, 0);
            // Without the reset the statement would stay active and keep its read lock on the
            // database.
            sqlite3_reset(schema_version_);
        }
        // A move from 7 to 8 drops the remembered tables, and so does a version that can no longer
        // be read, as the empty value differs from 7 too.
        if (version != probed_version_) {
            probed_columns_.clear();
            probed_objects_.clear();
            probed_version_ = version;
        }
        return version.has_value();
    }

    sqlite3* db_;
    std::string key_;
    std::shared_ptr<StatementShelf> shelf_;
    sqlite3_stmt* schema_version_ = nullptr;
    bool probes_checked_ = false;
    std::optional<std::int64_t> probed_version_;
    std::map<std::string, std::vector<TableColumn>, std::less<>> probed_columns_;
    std::set<std::string, std::less<>> probed_objects_;  // found, as type, NUL, name
};

// A file by its path and its device and inode, so that a file put in the
// place of another is another database; nothing for what is not a file.
std::string file_database_key(const std::string& path) {
    struct stat info {};
    // An empty key means that the session is not kept for later. This holds for a file: location,
    // for a path that does not exist and for anything but a regular file, such as an in-memory
    // database.
    if (path.starts_with("file:") || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return "file:" + path + "#" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

Result<sqlite3*> open_sqlite_handle(const std::string& path) {
    sqlite3* db = nullptr;
    // A connection is used by one operation at a time (the pools hand each to one holder), so
    // SQLite's lock around every call on it is left out.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. It carries the message and has
        // to be closed as well, so the text is copied before the close.
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(std::move(message));
    }
    return db;
}

// SQLite's default here syncs the log on every commit (FULL). In WAL mode
// NORMAL keeps every commit through a crash of the application and loses at
// most the last ones on a power cut, never the file; in the other journal
// modes it could, so those keep the default. Nothing here fails an open: a
// file that cannot be read yet just keeps the default.
void use_normal_sync_under_wal(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    bool wal = false;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        wal = mode != nullptr && std::string_view(mode) == "wal";
    }
    sqlite3_finalize(statement);
    // Run after the statement above is finalised. The result is ignored, because the connection
    // works with the default too.
    if (wal) sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
}

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(std::string path, sqlite3* first) : path_(std::move(path)), first_(first) {}
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase() override { sqlite3_close_v2(first_); }

    // The handle opened by open_database serves the first connection, so an
    // operation opens the file once; later connections open their own.
    Result<std::unique_ptr<Connection>> connect() override {
        // Ownership of the first handle passes to the connection made here. The member becomes
        // null, so the destructor closes the handle only if connect was not called; closing a null
        // handle does nothing.
        sqlite3* db = std::exchange(first_, nullptr);
        if (db == nullptr) {
            auto opened = open_sqlite_handle(path_);
            if (!opened) return fail(opened.error());
            db = *opened;
        }
        use_normal_sync_under_wal(db);
        return std::unique_ptr<Connection>(std::make_unique<SqliteConnection>(db, file_database_key(path_)));
    }

private:
    std::string path_;
    sqlite3* first_;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> environment_text(std::string_view name) {
    auto raw = env_value(std::string(name));
    if (!raw) return std::nullopt;
    std::string value = std::move(*raw);
    // A value that is not valid UTF-8 counts as not set, so the callers fall back as if the
    // variable were missing.
    if (!is_valid_utf8(value)) return std::nullopt;
    return value;
}

}  // namespace

bool is_remote_location(std::string_view location) {
    return starts_with(location, "libsql://") || starts_with(location, "https://") ||
           starts_with(location, "http://");
}

Result<std::unique_ptr<Database>> open_database(std::string_view location,
                                                std::optional<std::string_view> auth_token) {
    if (is_remote_location(location)) return open_remote_database(location, auth_token.value_or(""));
    // SQLite would open an empty name as a private temporary database that is gone after closing,
    // so it is refused here.
    if (location.empty()) return fail("database location is empty");
    std::string path(location);
    // Opened now and not at connect, so a path that cannot be opened is reported as a failure to
    // open.
    auto handle = open_sqlite_handle(path);
    if (!handle) return fail(handle.error());
    return std::unique_ptr<Database>(std::make_unique<SqliteDatabase>(std::move(path), *handle));
}

namespace {

Result<DatabaseSession> open_session_worded(std::string_view location, std::optional<std::string_view> auth_token,
                                            const std::string& open_prefix, const std::string& connect_prefix) {
    DatabaseSession session;
    auto database = open_database(location, auth_token);
    if (!database) return fail(open_prefix + database.error());
    // The database goes into the session before connecting, so that it is held together with the
    // connection made from it.
    session.database = std::move(*database);
    auto connection = session.database->connect();
    if (!connection) return fail(connect_prefix + connection.error());
    session.connection = std::move(*connection);
    return session;
}

}  // namespace

Result<DatabaseSession> open_session(std::string_view location, std::optional<std::string_view> auth_token) {
    return open_session_worded(location, auth_token, "Failed opening Turso database: ",
                               "Failed connecting to Turso database: ");
}

namespace {

// Idle local connections kept across all files; the oldest is closed first.
constexpr std::size_t kMaxKeptSessions = 4;

struct IdleSession {
    std::string location;
    DatabaseSession session;
};

// Holds idle sessions between operations, guarded by one mutex. Sessions are added at the back and
// the one handed back last is taken first, so the front is the one idle for longest.
class SessionKeeper {
public:
    //! The idle session on `location` handed back last, opened on the file
    //! known by `key` now; those opened on a file since replaced are closed.
    std::optional<DatabaseSession> take(std::string_view location, const std::string& key) {
        // Declared before the lock and so destroyed after it is released: closing a connection can
        // take a while, and other threads need not wait for it.
        std::vector<IdleSession> replaced;
        std::optional<DatabaseSession> found;
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            // An empty key means that there is no regular file at the path now, so the sessions
            // opened on the earlier file are dropped as well.
            if (it->location == location && (key.empty() || it->session.connection->database_key() != key)) {
                replaced.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
        const auto last = std::find_if(idle_.rbegin(), idle_.rend(),
                                       [&](const IdleSession& idle) { return idle.location == location; });
        if (last != idle_.rend()) {
            found = std::move(last->session);
            // The base of a reverse iterator points one place behind its element. Going one
            // further and then taking the base gives the element itself, as erase needs it.
            idle_.erase(std::next(last).base());
        }
        return found;
    }

    void give_back(std::string location, DatabaseSession session) {
        std::optional<IdleSession> closed;
        std::lock_guard lock(mutex_);
        idle_.push_back(IdleSession{std::move(location), std::move(session)});
        // One session is added per call, so removing one restores the bound of four. The removed
        // session closes after the lock is released, as in take.
        if (idle_.size() > kMaxKeptSessions) {
            closed = std::move(idle_.front());
            idle_.pop_front();
        }
    }

    void clear() {
        std::deque<IdleSession> closed;
        std::lock_guard lock(mutex_);
        // Swapping empties the list under the lock, while the sessions themselves close after it
        // is released.
        closed.swap(idle_);
    }

private:
    std::mutex mutex_;
    std::deque<IdleSession> idle_;
};

SessionKeeper& session_keeper() {
    // Never destroyed: a worker may still hand a session back while the
    // process exits. Those idle at exit are closed, so the last connection
    // to a file folds its log into it.
    static SessionKeeper* const keeper = [] {
        auto* made = new SessionKeeper;
        std::atexit([] { session_keeper().clear(); });
        return made;
    }();
    return *keeper;
}

}  // namespace

KeptSession& KeptSession::operator=(KeptSession&& other) noexcept {
    if (this != &other) {
        // The session held so far goes back to the keeper before it is replaced; otherwise the
        // assignment would close it.
        give_back();
        location_ = std::move(other.location_);
        session_ = std::move(other.session_);
    }
    return *this;
}

KeptSession::~KeptSession() { give_back(); }

void KeptSession::give_back() {
    // Moved out first, so a session whose connection has gone elsewhere is seen as empty below and
    // a second call does nothing.
    DatabaseSession session = std::move(session_);
    // A session with an open transaction is not kept, as the next user would land inside it. It
    // closes when this function returns, and SQLite then rolls the transaction back.
    if (!session.connection || session.connection->in_transaction()) return;
    if (is_remote_location(location_) || session.connection->database_key().empty()) return;
    session_keeper().give_back(std::move(location_), std::move(session));
}

Result<KeptSession> open_kept_session(std::string_view location, std::optional<std::string_view> auth_token) {
    return open_kept_session_with(location, [&] { return open_session(location, auth_token); });
}

Result<KeptSession> open_kept_session_with(std::string_view location,
                                           const std::function<Result<DatabaseSession>()>& open_new) {
    if (!is_remote_location(location)) {
        // The key is worked out anew at each opening, which is how a file put in the place of
        // another at the same path is noticed.
        const std::string key = file_database_key(std::string(location));
        if (auto kept = session_keeper().take(location, key)) {
            // Makes the connection read the schema version again before it trusts the tables and
            // statements remembered from its last use.
            kept->connection->begin_use();
            return KeptSession(std::string(location), std::move(*kept));
        }
    }
    auto session = open_new();
    if (!session) return fail(session.error());
    session->connection->keep_prepared_statements();
    return KeptSession(std::string(location), std::move(*session));
}

namespace {

// A kept session's connection as a session's own: it goes back to be kept when dropped.
class KeptConnection final : public Connection {
public:
    // Forwards to the kept connection. The probes are passed on too, so they are answered from
    // what that connection remembers and not by the plain queries of the base class.
    explicit KeptConnection(KeptSession kept) : kept_(std::move(kept)) {}

    Result<std::unique_ptr<Statement>> prepare(std::string_view sql) override { return inner().prepare(sql); }
    Status execute_batch(std::string_view sql) override { return inner().execute_batch(sql); }
    tl::expected<std::vector<TableColumn>, ProbeError> table_columns(std::string_view table) override {
        return inner().table_columns(table);
    }
    tl::expected<bool, ProbeError> schema_object_exists(std::string_view type, std::string_view name) override {
        return inner().schema_object_exists(type, name);
    }
    [[nodiscard]] std::int64_t last_insert_rowid() const override { return inner().last_insert_rowid(); }
    [[nodiscard]] std::uint64_t changes() const override { return inner().changes(); }
    [[nodiscard]] std::uint64_t total_changes() const override { return inner().total_changes(); }
    [[nodiscard]] bool in_transaction() const override { return inner().in_transaction(); }
    [[nodiscard]] std::string database_key() const override { return inner().database_key(); }

private:
    [[nodiscard]] Connection& inner() const { return kept_.connection(); }

    KeptSession kept_;
};

}  // namespace

Result<DatabaseSession> open_kept_session_for(std::string_view action, std::string_view location,
                                              std::optional<std::string_view> auth_token) {
    if (is_remote_location(location)) return open_session_for(action, location, auth_token);
    auto kept = open_kept_session_with(location, [&] { return open_session_for(action, location, auth_token); });
    if (!kept) return fail(kept.error());
    DatabaseSession session;
    // The session's own database member is left unset, because the wrapped kept session already
    // holds its database. Dropping this connection drops the kept session, which hands itself back
    // to the keeper.
    session.connection = std::make_unique<KeptConnection>(std::move(*kept));
    return session;
}

void close_kept_sessions() { session_keeper().clear(); }

Result<DatabaseSession> open_session_for(std::string_view action, std::string_view location,
                                         std::optional<std::string_view> auth_token) {
    // An action of "backfill" gives "Failed opening database for backfill: " and "Failed
    // connecting database for backfill: ", each followed by the cause.
    const std::string suffix = std::string(action) + ": ";
    return open_session_worded(location, auth_token, "Failed opening database for " + suffix,
                               "Failed connecting database for " + suffix);
}

namespace {

Status run_pragma(Connection& connection, std::string_view sql, std::string_view query_error,
                  std::string_view read_error) {
    auto statement = connection.query(sql);
    if (!statement) return fail(std::string(query_error) + statement.error());
    // The first row is read and not inspected: an in-memory database, say,
    // answers "memory" to the journal mode.
    if (auto row = (*statement)->step(); !row) return fail(std::string(read_error) + row.error());
    return {};
}

}  // namespace

Status apply_local_pragmas(Connection& connection, std::string_view location) {
    if (is_remote_location(location)) return {};
    // The busy timeout first: switching to WAL needs a lock that another connection may hold for
    // a moment, and a failed switch must not leave the connection without its timeout.
    const std::string busy = "PRAGMA busy_timeout = " + std::to_string(kLocalBusyTimeoutMs);
    if (auto timeout = run_pragma(connection, busy, "Failed setting SQLite busy_timeout: ",
                                  "Failed reading busy_timeout pragma result: ");
        !timeout) {
        return timeout;
    }
    auto mode = connection.query("PRAGMA journal_mode = WAL");
    if (!mode) return fail("Failed enabling WAL mode: " + mode.error());
    // The row is read; what it says decides only the sync level (an
    // in-memory database, say, answers "memory").
    auto row = (*mode)->step();
    if (!row) return fail("Failed reading WAL mode pragma result: " + row.error());
    // The mode in effect decides, not the one asked for, since SQLite answers with the old mode
    // when it cannot switch.
    const bool wal = *row && (*mode)->read_text(0).value_or("") == "wal";
    mode->reset();
    // As on opening a file that is in WAL mode already; a failure keeps the safer default.
    if (wal) (void)connection.execute("PRAGMA synchronous = NORMAL");
    return {};
}

std::string database_location_for_log(std::string_view location) {
    if (!is_remote_location(location) && !location.starts_with("file:")) return std::string(location);
    // Cuts off the query and the fragment, which may carry a token. Plain local paths have
    // returned above unchanged, so a # in a file name stays.
    std::string_view kept = location.substr(0, location.find_first_of("?#"));
    const std::size_t scheme_end = kept.find("://");
    if (scheme_end == std::string_view::npos) return std::string(kept);
    const std::size_t authority = scheme_end + 3;
    const std::size_t at = kept.substr(0, kept.find('/', authority)).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(kept);
    return std::string(kept.substr(0, authority)).append(kept.substr(at + 1));
}

std::string local_pragmas_warning_line(std::string_view action, std::string_view error) {
    std::string line = "[warn] Unable to apply local SQLite pragmas before ";
    line.append(action).append(": ").append(error).append("\n");
    return line;
}

void apply_local_pragmas_or_warn(Connection& connection, std::string_view location, std::string_view action) {
    if (auto applied = apply_local_pragmas(connection, location); !applied) {
        std::cerr << local_pragmas_warning_line(action, applied.error()) << std::flush;
    }
}

bool is_busy_error(std::string_view error) {
    // Compares in lower case and anywhere in the text, so errors with a prefix added by other code
    // are recognised too.
    const std::string lowered = to_ascii_lower(error);
    return lowered.find("database is locked") != std::string::npos ||
           lowered.find("database table is locked") != std::string::npos ||
           lowered.find("sqlite_busy") != std::string::npos;
}

// Gives whole Unix seconds as decimal digits, for example 1700000000, with 0 for times before
// 1970. Code that sorts by such a column has to compare numbers, as the corrections listing does
// with its cast.
std::string iso8601_utc_at(std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? std::string("0") : std::to_string(seconds);
}

std::string iso8601_utc_now() {
    return iso8601_utc_at(std::chrono::system_clock::now());
}

std::optional<std::string> resolve_database_location(std::optional<std::string> location) {
    // An empty location counts as not given and falls back to the environment variable, where an
    // empty value counts as unset as well.
    if (location && !location->empty()) return location;
    auto from_environment = environment_text(kDatabaseUrlVariable);
    if (from_environment && !from_environment->empty()) return from_environment;
    return std::nullopt;
}

std::optional<std::string> resolve_auth_token(std::optional<std::string> token) {
    // Unlike the location, a token given as empty text is kept as it is, so a caller can ask for
    // no token even when the variable is set.
    if (token) return token;
    return environment_text(kAuthTokenVariable);
}

}  // namespace orvane::processor::persistence
