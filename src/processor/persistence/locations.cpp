/*
 * Stores and reads saved video locations, frame anchors, location suggestions and match skips
 * through SQL, and turns result rows into records. Each operation that takes a DatabaseLocation
 * opens its own session, makes sure of the tables it needs, then runs its statements and returns
 * the first failure as text; functions that take a Connection leave those first steps to the
 * caller. A manual save and an accepted suggestion share one upsert that validates, writes and
 * reloads. A new suggestion is active until it is accepted, replaced by a newer one, or retired by
 * a manual save. Rows are read by column position, so a SELECT list and its reader must change
 * together.
 */
#include "processor/persistence/locations.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <limits>

#include <nlohmann/json.hpp>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::locations {
namespace {

// An SQL expression spliced into the statement text, because a bound parameter would be stored as
// plain text instead of being evaluated. strftime returns text, so the cast is what makes the
// stored time an integer.
constexpr std::string_view kNow = "CAST(strftime('%s', 'now') AS INTEGER)";

// The order is a contract with location_suggestion_from_row, which reads these columns as 0 to 11.
// The text ends in a newline so that callers append their WHERE line directly.
constexpr std::string_view kSuggestionColumns =
    "SELECT id, video_id, run_id, latitude, longitude, place_label, confidence,\n"
    "                    evidence_count, matched_anchor_ids_json, status, created_at, reviewed_at\n"
    "             FROM video_location_suggestions\n";

//! Opens the database and one connection. `open_error` names the second step;
//! the anchor operations report both steps as a failed connection.
Result<DatabaseSession> open_location_session(const DatabaseLocation& database, std::string_view open_error) {
    // The view borrows the characters held by `database`, and a missing token stays absent instead
    // of turning into empty text.
    const std::optional<std::string_view> token =
        database.auth_token ? std::optional<std::string_view>(*database.auth_token) : std::nullopt;
    auto opened = open_database(database.url, token);
    if (!opened) return fail("Failed connecting to database: " + opened.error());
    DatabaseSession session;
    // The session takes ownership of the database before connecting, so the connection is made
    // from the object that is returned with it.
    session.database = std::move(*opened);
    auto connection = session.database->connect();
    if (!connection) return fail(std::string(open_error) + connection.error());
    session.connection = std::move(*connection);
    return session;
}

Result<DatabaseSession> open_for_anchors(const DatabaseLocation& database) {
    return open_location_session(database, "Failed connecting to database: ");
}

//! A failing existence check counts as a missing table.
bool table_present(Connection& connection, std::string_view table) {
    auto exists = table_exists(connection, table);
    // A reader that gets false here returns an empty result, and save_video_location skips its
    // suggestion step; neither reports an error.
    return exists && *exists;
}

// Gives optional text columns a single form of "no value": a value without text, an empty one and
// a blank one all become absent, while " Pier 4 " becomes "Pier 4". `trimmed` points into `text`,
// so it is copied before `text` goes away.
std::optional<std::string> trimmed_or_absent(Value value) {
    auto text = as_string(std::move(value));
    if (!text) return std::nullopt;
    std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// All or nothing: "[12,7,-3]" gives three ids, but "[12,1.5]" or malformed text gives an empty
// list, not the part that could be read. Because it reports no error, location_suggestion_from_row
// can return a plain record.
std::vector<std::int64_t> parse_anchor_ids(const std::optional<std::string>& text) {
    if (!text) return {};
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    if (!parsed.is_array()) return {};
    std::vector<std::int64_t> ids;
    ids.reserve(parsed.size());
    for (const auto& element : parsed) {
        // The JSON library parses non-negative integers as unsigned and negative ones as signed,
        // and is_number_integer is true for both. The second test therefore sends -3 through this
        // branch and 12 through the next one, where the upper limit is checked.
        if (element.is_number_integer() && !element.is_number_unsigned()) {
            ids.push_back(element.get<std::int64_t>());
        } else if (element.is_number_unsigned()) {
            const auto value = element.get<std::uint64_t>();
            // An id above 9223372036854775807 does not fit the signed type and would turn negative
            // in the cast, so the whole list is dropped.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
            ids.push_back(static_cast<std::int64_t>(value));
        } else {
            return {};
        }
    }
    return ids;
}

//! A number beyond the float range becomes infinite (and fails the finite check).
float narrow_to_float(double value) {
    // Converting a double outside the float range is undefined behaviour in C++, so that case is
    // settled before the cast: 1e39 becomes positive infinity and -1e39 negative infinity.
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
        return (value < 0 ? -1.0F : 1.0F) * std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// These four are the only white space JSON permits. std::isspace would also take vertical tab and
// form feed, and would depend on the locale.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

//! Reads a JSON array of numbers; false for anything else (the caller then
//! asks the full parser for its message). An anchor table holds thousands of
//! these, so this avoids building a JSON tree for each.
bool parse_number_array(std::string_view text, std::vector<float>& out) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() && is_json_space(text[i])) ++i;
    };
    skip_space();
    if (i >= text.size() || text[i] != '[') return false;
    ++i;
    skip_space();
    // The empty array needs its own branch because the loop demands a number after '[' and after
    // each comma. That demand is also what refuses a trailing comma, as in "[1,]".
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        while (true) {
            skip_space();
            // from_chars reads more forms than JSON allows ("inf", "01", ".5",
            // "5."); those are refused here and left to the full parser.
            const char* start = text.data() + i;
            const char* stop = text.data() + text.size();
            // Steps past an optional minus so that the digit checks treat -0.5 and 0.5 alike;
            // from_chars still gets `start`, with the sign.
            const char* digits = start + (start < stop && *start == '-' ? 1 : 0);
            if (digits >= stop || *digits < '0' || *digits > '9') return false;
            // A lone zero and "0.5" pass, since the character after the zero is not a digit; "01"
            // and "-01" do not.
            if (*digits == '0' && digits + 1 < stop && digits[1] >= '0' && digits[1] <= '9') return false;
            double value = 0.0;
            // from_chars ignores the locale and needs no terminating null, so it can read straight
            // from the view. `end` is the first character it did not use.
            const auto [end, error] = std::from_chars(start, stop, value);
            // Out of range: leave the verdict to the full parser as well.
            if (error != std::errc() || end[-1] == '.') return false;
            // The check above catches a number that ends in a dot, such as "5."; this loop catches
            // a dot inside one that lacks a following digit, such as "1.e5".
            for (const char* c = digits; c < end; ++c) {
                if (*c == '.' && (c + 1 >= end || c[1] < '0' || c[1] > '9')) return false;
            }
            // Numbers are appended as they are read, so after a false return `out` may hold the
            // first part of the array. The caller has to clear it before using it again.
            out.push_back(narrow_to_float(value));
            i = static_cast<std::size_t>(end - text.data());
            skip_space();
            // The text ended before a comma or closing bracket, as in "[1".
            if (i >= text.size()) return false;
            if (text[i] == ']') {
                ++i;
                break;
            }
            if (text[i] != ',') return false;
            ++i;
        }
    }
    // Only white space may follow the closing bracket, so "[1] 2" is refused even though the array
    // itself was complete.
    skip_space();
    return i == text.size();
}

//! Steps shared by a manual save and an accepted suggestion: validation, the
//! upsert and the reload.
Result<VideoLocation> upsert_video_location(Connection& connection, std::string_view video_id,
                                            std::string_view run_id, double latitude, double longitude,
                                            const std::optional<std::string>& place_label) {
    // Every check comes before the write, so rejected input leaves the table as it was.
    if (auto valid = validate_video_location_coordinates(latitude, longitude); !valid) return fail(valid.error());
    // The trimmed ids form the stored key, and the reload below must use these same strings to
    // find the row again.
    const std::string video(trim(video_id));
    const std::string run(trim(run_id));
    if (video.empty()) return fail("Video id is required to save a location.");
    if (run.empty()) return fail("Run id is required to save a location.");
    const std::optional<std::string> label = normalize_video_location_label(place_label);
    // The conflict clause relies on a unique key over (video_id, run_id), which keeps one row per
    // run. `excluded` is the row that the insert tried to add. The label is overwritten along with
    // the coordinates, so saving without a label does not keep the earlier one.
    const std::string upsert =
        "INSERT INTO video_locations (video_id, run_id, latitude, longitude, place_label, updated_at)\n"
        "             VALUES (?, ?, ?, ?, ?, " +
        std::string(kNow) +
        ")\n"
        "             ON CONFLICT(video_id, run_id) DO UPDATE SET\n"
        "                 latitude = excluded.latitude,\n"
        "                 longitude = excluded.longitude,\n"
        "                 place_label = excluded.place_label,\n"
        "                 updated_at = excluded.updated_at";
    if (auto done = connection.execute(upsert, {Value(video), Value(run), Value(latitude), Value(longitude),
                                                Value(label)});
        !done) {
        return fail("Failed saving video location: " + done.error());
    }
    // Reading the row back picks up updated_at, which the database sets, and repeats the
    // coordinate check on what was stored. An absent row is normal for other callers but an error
    // here, right after the upsert.
    auto reloaded = load_video_location(connection, video, run);
    if (!reloaded) return fail(reloaded.error());
    if (!*reloaded) return fail("Saved video location could not be reloaded.");
    // The first dereference opens the Result, the second the optional inside it; both were checked
    // above.
    return std::move(**reloaded);
}

// Touches active rows only, so suggestions already accepted or rejected keep their review time. A
// run without active suggestions is a success, not an error. The prefix lets each caller say in
// the message which operation was under way.
Status retire_active_suggestions(Connection& connection, std::string_view video_id, std::string_view run_id,
                                 std::string_view error_prefix) {
    const std::string sql = "UPDATE video_location_suggestions\n"
                            "             SET status = 'rejected', reviewed_at = " +
                            std::string(kNow) +
                            "\n"
                            "             WHERE video_id = ? AND run_id = ? AND status = 'active'";
    if (auto done = connection.execute(sql, {Value(video_id), Value(run_id)}); !done) {
        return fail(std::string(error_prefix) + done.error());
    }
    return {};
}

//! Runs a suggestion query and reads its first row, if any.
Result<std::optional<LocationSuggestion>> query_one_suggestion(Connection& connection, const std::string& sql,
                                                               std::initializer_list<Value> params) {
    auto statement = connection.query(sql, params);
    if (!statement) return fail("Failed querying location suggestion: " + statement.error());
    // step() has three outcomes: an error, false when no row is left, and true when the statement
    // stands on a row whose columns can be read.
    auto row = (*statement)->step();
    if (!row) return fail("Failed reading location suggestion row: " + row.error());
    if (!*row) return std::optional<LocationSuggestion>();
    // The record is built while the statement still stands on its row; the statement goes away
    // when this function returns.
    return std::optional<LocationSuggestion>(location_suggestion_from_row(**statement));
}

}  // namespace

// The words must agree with those that location_suggestion_from_row recognises and with the
// literals in the SQL statements here. Active leaves the switch for the shared return, so a value
// outside the enum also gives "active"; without a default label, compilers can warn when a new
// enumerator is not handled.
std::string_view location_suggestion_status_text(LocationSuggestionStatus status) {
    switch (status) {
    case LocationSuggestionStatus::Accepted: return "accepted";
    case LocationSuggestionStatus::Rejected: return "rejected";
    case LocationSuggestionStatus::Active: break;
    }
    return "active";
}

// record_location_match_skip writes this text to the reason column, so a changed word would no
// longer match rows stored earlier. A value outside the enum falls through to the last return.
std::string_view location_match_skip_reason_text(LocationMatchSkipReason reason) {
    switch (reason) {
    case LocationMatchSkipReason::NoAnchors: return "no_anchors";
    case LocationMatchSkipReason::EmbeddingUnavailable: return "embedding_unavailable";
    case LocationMatchSkipReason::InsufficientMatches: return "insufficient_matches";
    case LocationMatchSkipReason::AmbiguousMatches: return "ambiguous_matches";
    case LocationMatchSkipReason::RecoverableError: break;
    }
    return "recoverable_error";
}

// Builds a fresh string for a single lookup or insert; a loop over many runs can call run_key_into
// with one buffer instead.
std::string run_key(std::string_view video_id, std::string_view run_id) {
    std::string key;
    run_key_into(key, video_id, run_id);
    return key;
}

// The old content of `key` is replaced first, so `run_id` must not be a view into `key`: its
// characters would be overwritten before they are appended.
const std::string& run_key_into(std::string& key, std::string_view video_id, std::string_view run_id) {
    key.assign(video_id);
    // The separator keeps different pairs apart: without it, ("a", "bc") and ("ab", "c") would
    // both give "abc". This holds as long as the ids do not contain the separator themselves.
    key.push_back('\x1f');
    key.append(run_id);
    return key;
}

// The finite test is needed besides the range test, because a NaN compares false with 90.0 and
// would pass. The limits themselves are valid: a latitude of 90 or a longitude of -180 is
// accepted.
Status validate_video_location_coordinates(double latitude, double longitude) {
    if (!std::isfinite(latitude) || std::fabs(latitude) > 90.0) {
        return fail("Latitude must be a finite value between -90 and 90.");
    }
    if (!std::isfinite(longitude) || std::fabs(longitude) > 180.0) {
        return fail("Longitude must be a finite value between -180 and 180.");
    }
    return {};
}

// Also used by record_location_match_skip for its message, so a change made for labels alters the
// stored skip messages too.
std::optional<std::string> normalize_video_location_label(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    std::string_view trimmed = trim(*label);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Integers need no JSON escaping, so the text is put together directly. parse_anchor_ids reads it
// back to the same ids in the same order.
Result<std::string> anchor_ids_to_json(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += std::to_string(ids[i]);
    }
    out.push_back(']');
    return out;
}

// Reads the columns in the order selected by load_active_location_anchors. The embedding is
// handled first because it alone can make the row fail; a missing embedding counts as empty text,
// which neither parser accepts.
Result<LocationAnchor> location_anchor_from_row(const Statement& row) {
    const std::string embedding_text = as_string(row.column_value(7)).value_or(std::string());
    std::vector<float> embedding;
    if (!parse_number_array(embedding_text, embedding)) {
        // The fast reader may have stored numbers before it gave up. If it stopped at the second
        // number after reading a 3, a slow parse that succeeds would otherwise leave that 3 in the
        // embedding twice.
        embedding.clear();
        // The slow path only runs for text the fast reader refused, for the parser's message.
        try {
            const nlohmann::json parsed = nlohmann::json::parse(embedding_text);
            if (!parsed.is_array()) {
                return fail("Failed parsing location anchor embedding: expected an array of numbers");
            }
            embedding.reserve(parsed.size());
            for (const auto& element : parsed) {
                if (!element.is_number()) {
                    return fail("Failed parsing location anchor embedding: expected a number, found " +
                                std::string(element.type_name()));
                }
                // The same narrowing as in the fast reader, so the path taken does not change the
                // resulting values.
                embedding.push_back(narrow_to_float(element.get<double>()));
            }
        } catch (const nlohmann::json::exception& e) {
            return fail(std::string("Failed parsing location anchor embedding: ") + e.what());
        }
    }
    // "[]" is valid for both parsers but has no length to scale by.
    if (embedding.empty()) return fail("Location anchor embedding must not be empty.");
    // The sum is kept in double because a square can exceed the float range: 1e20 is a valid
    // float, but its square, 1e40, is not.
    double squared = 0.0;
    for (const float value : embedding) {
        // This is where the infinities made by narrow_to_float are turned into an error.
        if (!std::isfinite(value)) return fail("Location anchor embedding must contain only finite values.");
        squared += static_cast<double>(value) * static_cast<double>(value);
    }
    const double length = std::sqrt(squared);
    // Lengths up to about 2.2e-16 count as zero, so the division below does not blow up a vector
    // that is practically nothing. Written as a negated comparison, the test would refuse a NaN as
    // well.
    if (!(length > std::numeric_limits<double>::epsilon())) {
        return fail("Location anchor embedding must not be all zeros.");
    }
    // Scales the embedding to length 1, within float rounding: [3, 4] has length 5 and becomes
    // [0.6, 0.8]. For two such vectors the dot product equals their cosine similarity.
    for (float& value : embedding) value = static_cast<float>(static_cast<double>(value) / length);

    LocationAnchor anchor;
    // From here on a missing value falls back to zero, empty or absent instead of failing the row.
    // The coordinates are taken as stored, without a range check.
    anchor.id = as_i64(row.column_value(0)).value_or(0);
    anchor.video_id = as_string(row.column_value(1)).value_or(std::string());
    anchor.run_id = as_string(row.column_value(2)).value_or(std::string());
    anchor.timestamp_ms = as_i64(row.column_value(3)).value_or(0);
    anchor.latitude = as_f64(row.column_value(4)).value_or(0.0);
    anchor.longitude = as_f64(row.column_value(5)).value_or(0.0);
    anchor.place_label = trimmed_or_absent(row.column_value(6));
    anchor.embedding = std::move(embedding);
    anchor.thumbnail_uri = trimmed_or_absent(row.column_value(8));
    anchor.frame_hash = trimmed_or_absent(row.column_value(9));
    // Comparing optionals covers a missing value without a separate test: absent text, like any
    // text other than "accepted_suggestion", reads as MarkedLocation.
    anchor.trust_source = as_string(row.column_value(10)) == std::optional<std::string>("accepted_suggestion")
                              ? LocationAnchorTrustSource::AcceptedSuggestion
                              : LocationAnchorTrustSource::MarkedLocation;
    // A missing flag reads as inactive, and any non-zero number as active.
    const auto active = as_i64(row.column_value(11));
    anchor.active = active && *active != 0;
    anchor.created_at = as_i64(row.column_value(12));
    return anchor;
}

// Depends on the column order of kSuggestionColumns. Missing values become zero, empty or absent,
// and the coordinates are not checked here; when a suggestion is accepted, upsert_video_location
// checks them.
LocationSuggestion location_suggestion_from_row(const Statement& row) {
    LocationSuggestion suggestion;
    suggestion.id = as_i64(row.column_value(0)).value_or(0);
    suggestion.video_id = as_string(row.column_value(1)).value_or(std::string());
    suggestion.run_id = as_string(row.column_value(2)).value_or(std::string());
    suggestion.latitude = as_f64(row.column_value(3)).value_or(0.0);
    suggestion.longitude = as_f64(row.column_value(4)).value_or(0.0);
    suggestion.place_label = trimmed_or_absent(row.column_value(5));
    suggestion.confidence = static_cast<float>(as_f64(row.column_value(6)).value_or(0.0));
    suggestion.evidence_count = as_i64(row.column_value(7)).value_or(0);
    suggestion.matched_anchor_ids = parse_anchor_ids(as_string(row.column_value(8)));
    const auto status = as_string(row.column_value(9));
    // Missing or unknown status text reads as Active.
    suggestion.status = status == std::optional<std::string>("accepted")   ? LocationSuggestionStatus::Accepted
                        : status == std::optional<std::string>("rejected") ? LocationSuggestionStatus::Rejected
                                                                           : LocationSuggestionStatus::Active;
    suggestion.created_at = as_i64(row.column_value(10));
    suggestion.reviewed_at = as_i64(row.column_value(11));
    return suggestion;
}

// Copies the record's ids into the source ids, so both must already be set when this is called.
VideoLocation explicit_video_location(VideoLocation location) {
    location.source = VideoLocationSource::Explicit;
    location.source_video_id = location.video_id;
    location.source_run_id = location.run_id;
    return location;
}

// Only the run's ids and the marker change; coordinates, label, updated_at and source ids come
// along from `source`. If B inherits from A and C then inherits from B, C still names A as its
// source. This needs a `source` whose source ids are filled, as explicit_video_location does.
VideoLocation inherit_video_location(const VideoLocation& source, std::string_view video_id,
                                     std::string_view run_id) {
    VideoLocation inherited = source;
    inherited.video_id = std::string(video_id);
    inherited.run_id = std::string(run_id);
    inherited.source = VideoLocationSource::Continuity;
    return inherited;
}

namespace {

// The schema steps of the location tables, once per process and database.
Status video_locations_ready(Connection& connection) {
    return ensure_schema_once(connection, "video locations table", ensure_video_locations_table);
}

// Covers the tables for anchors, suggestions and skips. save_video_location does not run this step
// and tests for the suggestion table instead.
Status location_anchors_ready(Connection& connection) {
    return ensure_schema_once(connection, "location anchor tables", ensure_location_anchor_tables);
}

// Columns 0 to 5 of read_video_location_row. Unlike kSuggestionColumns the text has no final
// newline: load_video_location starts its WHERE part with one, and load_all_video_locations runs
// the text as it is.
constexpr std::string_view kVideoLocationColumns = "SELECT video_id, run_id, latitude, longitude, place_label, updated_at\n"
                                                   "             FROM video_locations";

//! One row of the video location columns, the ids falling back to the given ones.
VideoLocation read_video_location_row(const Statement& cells, std::string_view video_id, std::string_view run_id) {
    VideoLocation location;
    location.video_id = as_string(cells.column_value(0)).value_or(std::string(video_id));
    location.run_id = as_string(cells.column_value(1)).value_or(std::string(run_id));
    location.latitude = as_f64(cells.column_value(2)).value_or(0.0);
    location.longitude = as_f64(cells.column_value(3)).value_or(0.0);
    location.place_label = trimmed_or_absent(cells.column_value(4));
    location.updated_at = as_i64(cells.column_value(5));
    // Has to come last, because it copies the ids just read into the source ids.
    return explicit_video_location(std::move(location));
}

}  // namespace

Result<std::optional<VideoLocation>> load_video_location(Connection& connection, std::string_view video_id,
                                                         std::string_view run_id) {
    // This function does not create the table, so a database without it simply has no saved
    // location for the run.
    if (!table_present(connection, "video_locations")) return std::optional<VideoLocation>();
    // The ids are compared exactly as given. Rows are stored under trimmed ids, so a caller with
    // untrimmed ids has to trim them first, as upsert_video_location does.
    auto statement = connection.query(std::string(kVideoLocationColumns) +
                                          "\n             WHERE video_id = ? AND run_id = ?\n"
                                          "             LIMIT 1",
                                      {Value(video_id), Value(run_id)});
    if (!statement) return fail("Failed querying video location: " + statement.error());
    auto row = (*statement)->step();
    if (!row) return fail("Failed reading video location row: " + row.error());
    if (!*row) return std::optional<VideoLocation>();
    VideoLocation location = read_video_location_row(**statement, video_id, run_id);
    if (auto valid = validate_video_location_coordinates(location.latitude, location.longitude); !valid) {
        return fail(valid.error());
    }
    return std::optional<VideoLocation>(std::move(location));
}

Result<std::unordered_map<std::string, VideoLocation>> load_all_video_locations(Connection& connection) {
    std::unordered_map<std::string, VideoLocation> saved;
    if (!table_present(connection, "video_locations")) return saved;
    // Runs the same text that all_video_locations_read hands out; the two must stay equal for a
    // read made ahead to stand for this one.
    auto statement = connection.query(kVideoLocationColumns, {});
    if (!statement) return fail("Failed querying video location: " + statement.error());
    while (true) {
        auto row = (*statement)->step();
        if (!row) return fail("Failed reading video location row: " + row.error());
        if (!*row) break;
        // No run was asked for, so there are no ids to fall back on and a missing one becomes
        // empty text.
        VideoLocation location = read_video_location_row(**statement, "", "");
        // The first row of a run wins, as the single-run read takes it.
        saved.try_emplace(run_key(location.video_id, location.run_id), std::move(location));
    }
    return saved;
}

BatchStatement all_video_locations_read() { return {std::string(kVideoLocationColumns), {}}; }

// The upsert comes before the suggestions are retired, so a save that fails validation or writing
// leaves them active.
Result<VideoLocation> save_video_location(const DatabaseLocation& database, std::string_view video_id,
                                          std::string_view run_id, double latitude, double longitude,
                                          const std::optional<std::string>& place_label) {
    auto session = open_location_session(database, "Failed opening DB connection: ");
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = video_locations_ready(connection); !ensured) return fail(ensured.error());
    auto saved = upsert_video_location(connection, video_id, run_id, latitude, longitude, place_label);
    if (!saved) return saved;
    // Only the video_locations step ran above, so the suggestion table may not exist; then there
    // is nothing to retire.
    if (table_present(connection, "video_location_suggestions")) {
        // Uses the ids of the reloaded record, which are trimmed, and not the caller's arguments,
        // which may not be.
        if (auto retired = retire_active_suggestions(connection, saved->video_id, saved->run_id,
                                                     "Failed retiring location suggestions after manual save: ");
            !retired) {
            return fail(retired.error());
        }
    }
    return saved;
}

// Both schema steps run before the first statement, because the second statement needs the anchor
// table. The ids are matched as given, without trimming.
Status delete_video_location(const DatabaseLocation& database, std::string_view video_id,
                             std::string_view run_id) {
    auto session = open_location_session(database, "Failed opening DB connection: ");
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = video_locations_ready(connection); !ensured) return ensured;
    if (auto ensured = location_anchors_ready(connection); !ensured) return ensured;
    // The number of deleted rows is not looked at, so deleting a location that does not exist
    // succeeds and still goes on to the anchors.
    if (auto done = connection.execute("DELETE FROM video_locations WHERE video_id = ? AND run_id = ?",
                                       {Value(video_id), Value(run_id)});
        !done) {
        return fail("Failed deleting video location: " + done.error());
    }
    // The anchor rows stay in the table; with active = 0, load_active_location_anchors no longer
    // picks them up.
    if (auto done = connection.execute(
            "UPDATE location_frame_anchors SET active = 0 WHERE video_id = ? AND run_id = ? AND active = 1",
            {Value(video_id), Value(run_id)});
        !done) {
        return fail("Failed deactivating deleted location anchors: " + done.error());
    }
    return {};
}

Result<std::vector<LocationAnchorSourceVideo>> load_location_anchor_source_videos(const DatabaseLocation& database) {
    auto session = open_for_anchors(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = video_locations_ready(connection); !ensured) return fail(ensured.error());
    std::vector<LocationAnchorSourceVideo> sources;
    if (!table_present(connection, "video_locations")) return sources;
    // These two tables are optional, so the statement is built from what exists. Naming a missing
    // table would make the whole query fail.
    const bool has_videos = table_present(connection, "videos");
    const bool has_outputs = table_present(connection, "video_outputs");
    std::string sql = "SELECT vl.video_id, vl.run_id, ";
    // A literal NULL holds the place of a column whose table is missing, so the positions read
    // below stay the same. With only `videos` present, the list reads v.input_path, NULL, and then
    // the coordinates.
    sql += has_videos ? "v.input_path" : "NULL";
    sql += ", ";
    sql += has_outputs ? "vo.video_duration_seconds" : "NULL";
    sql += ", vl.latitude, vl.longitude, vl.place_label\n             FROM video_locations vl\n";
    // A left join keeps a saved location even when no matching video row exists; its path is then
    // absent.
    if (has_videos) sql += "             LEFT JOIN videos v ON v.video_id = vl.video_id\n";
    if (has_outputs) {
        sql += "             LEFT JOIN video_outputs vo ON vo.video_id = vl.video_id AND vo.run_id = vl.run_id\n";
    }
    // Times are whole seconds, so several rows can share one; the ids break the tie and keep the
    // order stable between calls.
    sql += "             ORDER BY vl.updated_at DESC, vl.video_id ASC, vl.run_id ASC";
    auto statement = connection.query(sql);
    if (!statement) return fail("Failed querying location anchor source videos: " + statement.error());
    while (true) {
        auto row = (*statement)->step();
        if (!row) return fail("Failed reading location anchor source video row: " + row.error());
        if (!*row) break;
        const Statement& cells = **statement;
        LocationAnchorSourceVideo source;
        source.video_id = as_string(cells.column_value(0)).value_or(std::string());
        source.run_id = as_string(cells.column_value(1)).value_or(std::string());
        source.input_path = trimmed_or_absent(cells.column_value(2));
        // Stays optional, so an unknown duration can be told from a duration of zero.
        source.video_duration_seconds = as_f64(cells.column_value(3));
        source.latitude = as_f64(cells.column_value(4)).value_or(0.0);
        source.longitude = as_f64(cells.column_value(5)).value_or(0.0);
        source.place_label = trimmed_or_absent(cells.column_value(6));
        sources.push_back(std::move(source));
    }
    return sources;
}

Result<std::vector<LocationAnchor>> load_active_location_anchors(const DatabaseLocation& database) {
    auto session = open_for_anchors(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = location_anchors_ready(connection); !ensured) return fail(ensured.error());
    std::vector<LocationAnchor> anchors;
    if (!table_present(connection, "location_frame_anchors")) return anchors;
    // The list matches the indexes 0 to 12 in location_anchor_from_row; a new column belongs at
    // the end unless that reader is renumbered.
    auto statement = connection.query(
        "SELECT id, video_id, run_id, timestamp_ms, latitude, longitude, place_label,\n"
        "                    embedding_json, thumbnail_uri, frame_hash, trust_source, active, created_at\n"
        "             FROM location_frame_anchors\n"
        "             WHERE active = 1\n"
        "             ORDER BY id");
    if (!statement) return fail("Failed querying active location anchors: " + statement.error());
    while (true) {
        auto row = (*statement)->step();
        if (!row) return fail("Failed reading location anchor row: " + row.error());
        if (!*row) break;
        auto anchor = location_anchor_from_row(**statement);
        // Leaves the function at the first unusable row, so the anchors read before it are not
        // returned either.
        if (!anchor) return fail(anchor.error());
        anchors.push_back(std::move(*anchor));
    }
    return anchors;
}

Result<std::optional<LocationSuggestion>> save_location_suggestion(const DatabaseLocation& database,
                                                                   const NewLocationSuggestion& suggestion) {
    auto session = open_for_anchors(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = location_anchors_ready(connection); !ensured) return fail(ensured.error());
    if (auto valid = validate_video_location_coordinates(suggestion.latitude, suggestion.longitude); !valid) {
        return fail(valid.error());
    }
    // Must precede the clamp, which would let a NaN through unchanged.
    if (!std::isfinite(suggestion.confidence)) return fail("Location suggestion confidence must be finite.");
    // A confidence of 1.2 is stored as 1.0 and -0.1 as 0.0, instead of being refused.
    const double confidence = std::clamp(static_cast<double>(suggestion.confidence), 0.0, 1.0);
    const std::string video(trim(suggestion.video_id));
    const std::string run(trim(suggestion.run_id));
    if (video.empty()) return fail("Video id is required to save a location suggestion.");
    if (run.empty()) return fail("Run id is required to save a location suggestion.");

    // A saved location takes precedence over a suggestion. Returning here, before the retire step,
    // also leaves the run's existing suggestions untouched.
    auto existing = load_video_location(connection, video, run);
    if (!existing) return fail(existing.error());
    if (*existing) return std::optional<LocationSuggestion>();

    // Has to come before the insert: it rejects the run's active rows, so in the other order it
    // would reject the new one too. The sequence leaves the new suggestion as the active one for
    // the run.
    if (auto retired =
            retire_active_suggestions(connection, video, run, "Failed retiring previous location suggestions: ");
        !retired) {
        return fail(retired.error());
    }
    auto ids_json = anchor_ids_to_json(suggestion.matched_anchor_ids);
    if (!ids_json) return fail(ids_json.error());
    const std::string insert =
        "INSERT INTO video_location_suggestions (\n"
        "                 video_id, run_id, latitude, longitude, place_label, confidence,\n"
        "                 evidence_count, matched_anchor_ids_json, status, created_at, reviewed_at\n"
        "             ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'active', " +
        std::string(kNow) + ", NULL)";
    // Eight values for eight placeholders, in column order; status and both times are written in
    // the SQL itself. A negative evidence count is stored as 0.
    if (auto done = connection.execute(
            insert, {Value(video), Value(run), Value(suggestion.latitude), Value(suggestion.longitude),
                     Value(normalize_video_location_label(suggestion.place_label)), Value(confidence),
                     Value(std::max<std::int64_t>(suggestion.evidence_count, 0)), Value(*ids_json)});
        !done) {
        return fail("Failed saving location suggestion: " + done.error());
    }
    if (!table_present(connection, "video_location_suggestions")) return std::optional<LocationSuggestion>();
    // Reads the row back to obtain its id and creation time. Ordering by id downwards picks the
    // latest active row.
    return query_one_suggestion(connection,
                                std::string(kSuggestionColumns) +
                                    "             WHERE video_id = ? AND run_id = ? AND status = ?\n"
                                    "             ORDER BY id DESC\n"
                                    "             LIMIT 1",
                                {Value(video), Value(run), Value("active")});
}

// Needs both schema steps, since it reads the suggestion table and writes video_locations. The
// suggestion is loaded first because its ids, coordinates and label are the input of the upsert.
Result<VideoLocation> review_location_suggestion(const DatabaseLocation& database, std::int64_t suggestion_id) {
    auto session = open_for_anchors(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = video_locations_ready(connection); !ensured) return fail(ensured.error());
    if (auto ensured = location_anchors_ready(connection); !ensured) return fail(ensured.error());
    auto found = query_one_suggestion(connection,
                                      std::string(kSuggestionColumns) +
                                          "             WHERE id = ?\n"
                                          "             LIMIT 1",
                                      {Value(suggestion_id)});
    if (!found) return fail(found.error());
    if (!*found) return fail("Location suggestion was not found.");
    const LocationSuggestion& suggestion = **found;
    // Keeps a suggestion that was already accepted or rejected from replacing the run's location.
    if (suggestion.status != LocationSuggestionStatus::Active) {
        return fail("Only active location suggestions can be accepted.");
    }
    // Applies the same checks as a manual save, and likewise overwrites a location the run already
    // has.
    auto saved = upsert_video_location(connection, suggestion.video_id, suggestion.run_id, suggestion.latitude,
                                       suggestion.longitude, suggestion.place_label);
    if (!saved) return saved;
    // The status is tested again in the WHERE clause because another connection may have changed
    // the row since it was read; such a row keeps its new status.
    auto updated = connection.execute(
        "UPDATE video_location_suggestions\n"
        "             SET status = ?, reviewed_at = CAST(strftime('%s', 'now') AS INTEGER)\n"
        "             WHERE id = ? AND status = 'active'",
        {Value("accepted"), Value(suggestion_id)});
    if (!updated) return fail("Failed updating location suggestion: " + updated.error());
    // No changed row means the suggestion was no longer active when the update ran, which the
    // caller gets as an error.
    if (*updated == 0) return fail("Active location suggestion was not found.");
    return saved;
}

Status record_location_match_skip(const DatabaseLocation& database, std::string_view video_id,
                                  std::string_view run_id, LocationMatchSkipReason reason,
                                  const std::optional<std::string>& message) {
    auto session = open_for_anchors(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured = location_anchors_ready(connection); !ensured) return ensured;
    const std::string video(trim(video_id));
    const std::string run(trim(run_id));
    // Both ids are checked after trimming, so a blank one is refused like an empty one.
    if (video.empty() || run.empty()) {
        return fail("Video id and run id are required to record a location match skip.");
    }
    // Borrows the label rule for the message: surrounding white space goes, and a blank message is
    // stored as absent.
    const std::optional<std::string> stored_message = normalize_video_location_label(message);
    // There is no conflict clause, so the statement does not replace an earlier skip of the same
    // run.
    if (auto done = connection.execute(
            "INSERT INTO location_match_skips (video_id, run_id, reason, message, created_at)\n"
            "             VALUES (?, ?, ?, ?, CAST(strftime('%s', 'now') AS INTEGER))",
            {Value(video), Value(run), Value(location_match_skip_reason_text(reason)), Value(stored_message)});
        !done) {
        return fail("Failed recording location match skip: " + done.error());
    }
    return {};
}

}  // namespace orvane::processor::persistence::locations
