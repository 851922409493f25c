// Date and time helpers of the analysis record: digit runs of file names and
// the capture date-time that goggles, cameras and folder names carry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::processor::analytics {

//! The maximal runs of ASCII digits 0-9 in `text`, in order, leading zeros kept.
//! Every other byte (digits of other scripts included) separates runs.
std::vector<std::string> split_digit_runs(std::string_view text);

//! A capture date-time read from a path, and which rule gave it.
struct CaptureDatetime {
    //! "YYYY-MM-DDTHH:MM:SS"; absent exactly when `source` is "unavailable".
    std::optional<std::string> datetime;
    //! "filename_pattern", "filename_serial_5min", "filename_date_only", "path_year_month" or "unavailable".
    std::string source;

    bool operator==(const CaptureDatetime&) const = default;
};

//! "YYYY-MM-DDTHH:MM:SS" from six unsigned decimal texts; nothing when a text is
//! not a number or a value is out of range (year >= 2000, month 1-12, day 1-31,
//! hour 0-23, minute and second 0-59; no calendar check).
std::optional<std::string> format_capture_datetime(std::string_view year, std::string_view month,
                                                   std::string_view day, std::string_view hour,
                                                   std::string_view minute, std::string_view second);

//! The capture date-time from the file name (full date-time patterns, a date
//! plus a 5-minute serial, a date alone) or else from the innermost folder named
//! "YYYY-MM".
CaptureDatetime derive_capture_datetime(const std::filesystem::path& input_path);

//! The path's components with empty and "." ones dropped, as byte texts.
std::vector<std::string> lexical_path_components(const std::filesystem::path& path);

//! The last name component of the path; nothing when the path ends in a root
//! or ".." (or has no component at all).
std::optional<std::string> final_path_name(const std::filesystem::path& path);

}  // namespace orvane::processor::analytics
