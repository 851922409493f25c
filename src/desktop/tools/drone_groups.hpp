// The drone group job: one change of the drone-name groups at a time (save one group, remove
// one, or ask the model for merge suggestions and save what it proposes) on a worker thread,
// and the per-frame drain that applies its one reply.
#pragma once

#include "desktop/home/events.hpp"
#include "ui/app.hpp"

#include <string>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

//! The model input of a merge suggestion job: the raw names once each, the saved groups.
[[nodiscard]] processor::filter_canonicalization::FilterCanonicalizationRequest build_drone_group_model_input(
    const SuggestGroups& request);

//! The status line of a job while it runs.
[[nodiscard]] std::string_view drone_group_job_status(const DroneGroupRequest& request);

//! Applies the reply of the running job: the groups, the suggestions and a refresh on success,
//! the error text on failure, a lost worker as such; then submits a pending save again.
void drain_filter_name_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! Starts the drone-name worker with the job, or says why not while one runs.
void start_drone_group_job(DesktopHome& home, DroneGroupRequest request, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
