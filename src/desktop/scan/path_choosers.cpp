/*
 * Asks the user for a path on a background task and hands the reply to the view. Both choosers
 * share one runner and differ only in the handler that takes the reply.
 */
#include "desktop/scan/path_choosers.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "desktop/cuts/cut_export.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

using platform::PathPromptReply;

ui::Task run_path_prompt_task(std::shared_ptr<platform::PathPrompt> prompt, platform::PathPromptOptions options,
                              ui::WeakEntity<DesktopHome> home, PathPromptOutcome apply, ui::App& app) {
    // The first lambda runs in the background and owns prompt and options, so neither depends on
    // the view still existing. The second receives the reply together with the app and reaches the
    // view through the weak handle.
    return app.background<PathPromptReply>(
        [prompt = std::move(prompt), options = std::move(options)]() -> PathPromptReply {
            // A missing prompt becomes a failed reply, so the handler learns of it the same way as
            // of any other answer.
            if (!prompt) return platform::PathPromptFailed{platform::kNoPathPromptError};
            return prompt->ask(options);
        },
        [home = std::move(home), apply = std::move(apply)](PathPromptReply reply, ui::App& a) {
            home.update(a, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { apply(h, std::move(reply), cx); });
        });
}

ui::Task choose_export_folder_task(const DesktopHome& home, platform::PathPromptOptions options,
                                   ui::Context<DesktopHome>& cx) {
    return run_path_prompt_task(
        home.scan.path_prompt, std::move(options), cx.weak_entity(),
        [](DesktopHome& h, PathPromptReply reply, ui::Context<DesktopHome>& c) {
            choose_export_folder(h, std::move(reply), c);
        },
        cx.app());
}

ui::Task choose_scan_path_task(const DesktopHome& home, platform::PathPromptOptions options,
                               ui::Context<DesktopHome>& cx) {
    return run_path_prompt_task(
        home.scan.path_prompt, std::move(options), cx.weak_entity(),
        [](DesktopHome& h, PathPromptReply reply, ui::Context<DesktopHome>& c) {
            choose_scan_path(h, std::move(reply), c);
        },
        cx.app());
}

}  // namespace orvane::desktop
