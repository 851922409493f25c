// The tasks of the two path choosers: the open prompt is asked on the background executor,
// since it waits for the user, and its answer is applied to the main view on the UI thread,
// only while the view still exists.
#pragma once

#include "platform/path_prompt.hpp"
#include "ui/app.hpp"

#include <functional>
#include <memory>

namespace orvane::desktop {

struct DesktopHome;

//! What a chooser does with the prompt's answer, in one update of the main view.
using PathPromptOutcome = std::function<void(DesktopHome&, platform::PathPromptReply, ui::Context<DesktopHome>&)>;

//! Asks `prompt` with `options` off the UI thread (without a prompt the answer is the error
//! "No file chooser is available."), then hands the answer to `apply` while `home` lives.
//! Dropping the task drops the answer.
[[nodiscard]] ui::Task run_path_prompt_task(std::shared_ptr<platform::PathPrompt> prompt,
                                            platform::PathPromptOptions options, ui::WeakEntity<DesktopHome> home,
                                            PathPromptOutcome apply, ui::App& app);

//! The export folder's "Choose...": the answer goes to DesktopHome::choose_export_folder.
[[nodiscard]] ui::Task choose_export_folder_task(const DesktopHome& home, platform::PathPromptOptions options,
                                                 ui::Context<DesktopHome>& cx);
//! The scan path's "Choose...": the answer goes to DesktopHome::choose_scan_path.
[[nodiscard]] ui::Task choose_scan_path_task(const DesktopHome& home, platform::PathPromptOptions options,
                                             ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
