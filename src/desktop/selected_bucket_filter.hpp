// The chart bucket the user selected in the timeline, with the event types and runs it
// narrows the library to; kept in one optional slot on the main view.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace orvane::desktop {

struct SelectedBucketFilter {
    std::string bucket_key;
    std::vector<std::string> event_types;
    //! Run keys: video id, "::", run id.
    std::set<std::string> video_keys;

    friend bool operator==(const SelectedBucketFilter&, const SelectedBucketFilter&) = default;
};

}  // namespace orvane::desktop
