// Date and time helpers of the analysis record: digit runs of file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::processor::analytics {

//! The maximal runs of ASCII digits 0-9 in `text`, in order, leading zeros kept.
//! Every other byte (digits of other scripts included) separates runs.
std::vector<std::string> split_digit_runs(std::string_view text);

}  // namespace orvane::processor::analytics
