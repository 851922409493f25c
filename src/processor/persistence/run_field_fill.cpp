/*
 * Builds SQL text only: nothing here runs a statement or binds a value. fill_empty_run_columns_sql
 * turns each fill into one CASE assignment guarded by the condition empty_condition picks for it.
 * Column names are pasted in unquoted, while new values appear as numbered parameters the caller
 * must bind, with ?1 and ?2 naming the row.
 */
#include "processor/persistence/run_field_fill.hpp"

namespace orvane::processor::persistence {
namespace {

// Appended, not concatenated: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
std::string parameter(int index) {
    std::string text = "?";
    text += std::to_string(index);
    return text;
}

std::string empty_condition(const ColumnFill& fill) {
    const std::string column(fill.column);
    switch (fill.empty_when) {
        case EmptyWhen::Null:
            return column + " IS NULL";
        case EmptyWhen::Blank:
            return blank_sql(column);
        case EmptyWhen::UnusableDroneName:
            return unusable_drone_name_sql(column);
        // The date test runs in SQL at execution: with dated_by 7, a stored " Unavailable " is
        // replaced if ?7 holds a value and kept if ?7 is NULL.
        case EmptyWhen::BlankOrUnavailable: {
            std::string text = "(";
            text += blank_sql(column);
            text += " OR (lower(trim(";
            text += column;
            text += ")) = 'unavailable' AND ";
            text += parameter(fill.dated_by);
            text += " IS NOT NULL))";
            return text;
        }
    }
    // Reached only by a value outside the enum; 0 is false in SQL, so the column keeps its value.
    return "0";
}

bool held_by_keyframe_edit(std::string_view column) {
    return column == "keyframe_timestamp" || column == "thumbnail_uri";
}

}  // namespace

std::string blank_sql(std::string_view column) {
    const std::string name(column);
    return "(" + name + " IS NULL OR trim(" + name + ") = '')";
}

std::string unusable_drone_name_sql(std::string_view column) {
    const std::string name(column);
    return "(" + name + " IS NULL OR trim(" + name + ") = '' OR lower(trim(" + name + ")) = 'null' OR instr(lower(" +
           name + "), '\"overall_flight_time_seconds\"') > 0 OR instr(lower(" + name + "), '\"events\"') > 0)";
}

std::string fill_empty_run_columns_sql(std::span<const ColumnFill> fills, std::string_view also_set) {
    std::string sql = "UPDATE video_outputs SET ";
    bool first = true;
    for (const ColumnFill& fill : fills) {
        if (!first) sql += ", ";
        first = false;
        std::string when = empty_condition(fill);
        // IS NOT also holds for NULL, where <> would not. The AND is sound because every condition
        // is parenthesised or a single test.
        if (held_by_keyframe_edit(fill.column)) when = "keyframe_edited IS NOT 1 AND " + when;
        const std::string column(fill.column);
        // SQLite reads the right-hand sides from the row as it was before the update, so the order
        // of the fills does not matter.
        sql += column + " = CASE WHEN " + when + " THEN " + parameter(fill.parameter) + " ELSE " + column + " END";
    }
    if (!also_set.empty()) {
        if (!first) sql += ", ";
        sql.append(also_set);
    }
    sql += " WHERE video_id = ?1 AND run_id = ?2";
    return sql;
}

}  // namespace orvane::processor::persistence
