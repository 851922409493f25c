/*
 * Carries the user's custom context from the editor to a worker thread and applies what comes
 * back. A save puts the text, database setting and token into a request, starts the worker and
 * raises a running flag; a later drain takes the reply, lowers the flag and writes the outcome to
 * the status lines. Flag and receiver slot belong together: both are cleared once a reply or a
 * lost worker is handled, which lets the next save start.
 */
#include "desktop/tools/custom_context.hpp"

#include "desktop/home/home.hpp"

#include <utility>

namespace orvane::desktop {
namespace {

constexpr const char* kPromptFailed = "Prompt update failed";
constexpr const char* kPromptDisconnected = "Prompt worker disconnected unexpectedly before completion.";

// Serves both a worker that could not start and one that closed without a reply. Lowering the flag
// lets the user try again.
void report_lost_worker(DesktopHome& home) {
    home.tools.prompt_update_running = false;
    home.tools.prompt_results.reset();
    home.tools.analysis_status = kPromptFailed;
    home.tools.analysis_status_detail = kPromptDisconnected;
}

}  // namespace

void toggle_custom_context(ToolsState& tools, ui::Context<DesktopHome>& cx) {
    tools.custom_context_expanded = !tools.custom_context_expanded;
    cx.notify();
}

void save_user_custom_context(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (home.tools.prompt_update_running) {
        home.tools.analysis_status = "Prompt update already in progress";
        cx.notify();
        return;
    }
    // The worker's lambda captures this request and nothing of home, so the thread does not reach
    // into UI state.
    UserContextSaveRequest request;
    request.text = home.read_input_text(home.inputs.user_context);
    request.database = home.database_url;
    request.auth_token = home.auth_token;
    auto started = start_worker(home.tools.prompt_results,
                                [request = std::move(request)](Sender<UserContextSaveReply> sender) mutable {
                                    request.sender = std::move(sender);
                                    user_context_thread(std::move(request));
                                });
    if (!started) {
        report_lost_worker(home);
        cx.notify();
        return;
    }
    // Raised only once the start has succeeded, since a raised flag turns away further saves until
    // a drain lowers it.
    home.tools.prompt_update_running = true;
    home.tools.custom_context_save_started = true;
    home.tools.analysis_status = "Saving User Custom Context...";
    home.tools.analysis_status_detail.reset();
    cx.notify();
}

void drain_prompt_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.tools.prompt_results);
    if (!drained) return;
    for (auto& reply : drained->messages) {
        home.tools.prompt_update_running = false;
        home.tools.prompt_results.reset();
        if (auto* failed = std::get_if<UserContextSaveReply::Failed>(&reply.outcome)) {
            home.tools.analysis_status_detail = std::move(failed->error);
            home.tools.analysis_status = std::move(reply.failed_message);
        } else {
            auto& saved = std::get<UserContextSaveReply::Saved>(reply.outcome);
            home.set_user_context_text(std::move(saved.text));
            home.tools.analysis_status = std::move(saved.message);
            home.tools.analysis_status_detail.reset();
        }
    }
    // A reply handled in the loop has already lowered the flag, so a worker that closes after
    // answering is not reported as lost.
    if (drained->disconnected && home.tools.prompt_update_running) report_lost_worker(home);
    if (!drained->messages.empty() || drained->disconnected) cx.notify();
}

}  // namespace orvane::desktop
