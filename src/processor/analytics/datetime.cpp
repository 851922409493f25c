#include "processor/analytics/datetime.hpp"

namespace orvane::processor::analytics {

std::vector<std::string> split_digit_runs(std::string_view text) {
    std::vector<std::string> runs;
    std::string current;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current.push_back(c);
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

}  // namespace orvane::processor::analytics
