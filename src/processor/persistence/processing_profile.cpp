/*
 * Reads one video_outputs row and turns it into a validated profile. The identifiers are trimmed
 * and checked before a database is opened; then the session is set up, the table's columns are
 * ensured and the row is read. Database failures return an error, while an absent row or unusable
 * values return an empty optional.
 */
#include "processor/persistence/processing_profile.hpp"

#include <cmath>
#include <string>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

Result<std::optional<VideoRunProcessingProfile>> load_video_run_processing_profile(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view video_id,
    std::string_view run_id) {
    const std::string_view video = trim(video_id);
    const std::string_view run = trim(run_id);
    if (video.empty() || run.empty()) return fail("Missing video or run id for processing profile lookup.");

    constexpr std::string_view kAction = "processing profile lookup";
    auto session = open_session_for(kAction, database, auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    apply_local_pragmas_or_warn(connection, database, kAction);
    // Must come before the SELECT: a table without the two columns named there would make that
    // query fail.
    if (auto migrated = ensure_schema_once(connection, "video_outputs columns", ensure_video_outputs_columns);
        !migrated) {
        return fail("Failed ensuring video_outputs columns: " + migrated.error());
    }

    auto rows = connection.query(
        "SELECT processed_fps, processed_height FROM video_outputs WHERE video_id = ?1 AND run_id = ?2",
        {video, run});
    if (!rows) return fail("Failed querying processing profile: " + rows.error());
    auto row = (*rows)->step();
    if (!row) return fail("Failed reading processing profile row: " + row.error());
    if (!*row) return std::optional<VideoRunProcessingProfile>{};

    // NULL and values of another storage class read as missing.
    const auto fps = (*rows)->read_optional_double(0);
    const auto height = (*rows)->read_optional_int64(1);
    // Both levels are tested before the double dereference below. Unlike a failed query or step,
    // an unreadable cell counts as no profile, not as an error.
    if (!fps || !*fps || !height || !*height) return std::optional<VideoRunProcessingProfile>{};
    // The isfinite test stops infinity, which would pass the > 0.0 test.
    if (!std::isfinite(**fps) || !(**fps > 0.0) || **height < 1) return std::optional<VideoRunProcessingProfile>{};
    return std::optional<VideoRunProcessingProfile>{VideoRunProcessingProfile{**fps, **height}};
}

}  // namespace orvane::processor::persistence
