/*
 * Runs one video analysis from start to end: analyze_video checks the key and the file, uploads
 * it, waits for the asset and hands its id to run_analysis_task, which creates a task and polls it
 * until it settles. One deadline, fixed before the upload, covers all of these steps, and the stop
 * check is passed along with it. Failures travel back as Result texts, and analyze_video removes
 * the key from those of the service steps. The process-wide settings sit behind a mutex and are
 * copied out for each call.
 */
#include "processor/providers/twelvelabs.hpp"

#include <cerrno>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::chrono::seconds kTaskPollInterval{5};
constexpr double kTemperature = 0.2;
constexpr int kMaxTokens = 4096;
constexpr int kMaxTokensStructured = 8192;

// Hold this lock for every use of process_settings(). As a function-local static it is built on
// first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

ClientSettings& process_settings() {
    static ClientSettings settings;
    return settings;
}

// A missing key, a value that is not a string and a blank string all give nullopt, so callers can
// simply go on to their next candidate key.
std::optional<std::string> non_blank_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto trimmed = trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Adds with saturation: a span too long for the clock becomes time_point::max() instead of
// overflowing. With seconds = 2^64 - 1 the result is max(), a deadline that in practice never
// passes.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point start,
                                                     std::uint64_t seconds) {
    using std::chrono::steady_clock;
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::time_point::max() - start);
    if (seconds >= static_cast<std::uint64_t>(room.count())) return steady_clock::time_point::max();
    return start + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The service's answer to a task for a model it does not offer for analysis:
// a request error that names the model parameter ("The model_name parameter
// is invalid.").
bool refuses_model(const RefusedReply& reply) {
    // Statuses about the key, permissions or rate are left out even if their text mentions the
    // model. Status 0, the default of a RefusedReply that was never filled, also ends here.
    if (reply.status < 400 || reply.status > 499 || reply.status == 401 || reply.status == 403 ||
        reply.status == 429) {
        return false;
    }
    // Searches the extracted message, or the raw body when there is none, in lower case. A 400
    // with {"message": "The model_name parameter is invalid."} matches.
    const std::string text = to_ascii_lower(extract_error_message(reply.body).value_or(reply.body));
    return text.find("model_name") != std::string::npos || text.find("model name") != std::string::npos;
}

// Turns the error value back into text so that extract_error_message can search it. An object with
// a "message" yields that message; a plain string such as "boom" is no object and comes back as
// JSON, quotes included.
std::string task_failure_detail(const std::optional<JsonBox>& error) {
    if (!error) return "no error details";
    const std::string text = json_value_text(error->get());
    if (auto message = extract_error_message(text)) return *message;
    return text;
}

}  // namespace

// Unusable candidates are skipped rather than reported: {"data": " ", "result": {"text": " Hi "}}
// gives "Hi". Only when none is left does it fail, quoting the whole value.
Result<std::string> extract_generated_text(const json& result) {
    if (result.is_object()) {
        for (const char* key : {"data", "text"}) {
            if (auto text = non_blank_text(result, key)) return std::move(*text);
        }
        if (auto nested = result.find("result"); nested != result.end() && nested->is_object()) {
            for (const char* key : {"data", "text"}) {
                if (auto text = non_blank_text(*nested, key)) return std::move(*text);
            }
        }
        for (const char* key : {"content", "output"}) {
            if (auto text = non_blank_text(result, key)) return std::move(*text);
        }
    }
    return fail("TwelveLabs response did not include generated text: " + json_value_text(result));
}

// Creates the task before it first looks at the deadline, then makes one status request per turn
// of the loop. Its error texts may quote the service, so the caller has to redact them.
Result<std::string> run_analysis_task(const Client& client, std::string_view api_key, const std::string& asset_id,
                                      const TwelveLabsVideoRequest& request,
                                      std::chrono::steady_clock::time_point deadline,
                                      const RateLimitRetryCallback& on_rate_limit) {
    const std::string tasks_url = client.api_base_url + std::string(kTasksPath);
    ordered_json body = {
        {"model_name", request.model},
        {"video", ordered_json{{"type", "asset_id"}, {"asset_id", asset_id}}},
        {"prompt", request.prompt},
        {"temperature", kTemperature},
        {"max_tokens", request.structured ? kMaxTokensStructured : kMaxTokens},
    };
    // Stays at status 0 when creation fails without a final HTTP reply, for example on a transport
    // error or a stop; the original error is then passed on.
    RefusedReply refused;
    auto created_reply = send_provider_request(client, true, tasks_url, api_key, &body, "create async analysis task",
                                               on_rate_limit, request.stop_check, &refused);
    if (!created_reply) {
        if (refuses_model(refused)) {
            return fail("TwelveLabs does not accept the model " + request.model + " for analysis.");
        }
        return fail(created_reply.error());
    }
    auto created = read_analysis_task_create(*created_reply);
    if (!created) return fail("TwelveLabs async analysis task response was invalid: " + created.error());

    const std::string quoted_id = "'" + created->task_id + "'";
    const std::string task_url = tasks_url + "/" + created->task_id;
    for (;;) {
        if (request.stop_check && request.stop_check()) return fail(std::string(kStopRequestedText));
        // The deadline is tested only between requests. A poll begun before it may still deliver
        // the result, while a wait that runs past it ends in the timeout without another poll.
        if (client.clock->now() >= deadline) {
            return fail("Timed out waiting for TwelveLabs analysis task " + quoted_id + " to complete.");
        }
        auto reply = send_provider_request(client, false, task_url, api_key, nullptr, "poll async analysis task",
                                           on_rate_limit, request.stop_check);
        if (!reply) return fail(reply.error());
        auto status = read_analysis_task_status(*reply);
        if (!status) return fail("TwelveLabs analysis task response was invalid: " + status.error());
        const std::string& state = status->status;
        // Only these three states keep the loop going. Any state not handled below ends the call
        // at once instead of being polled until the deadline.
        if (state == "queued" || state == "pending" || state == "processing") {
            if (!wait_unless_stopped(*client.clock, kTaskPollInterval, request.stop_check)) {
                return fail(std::string(kStopRequestedText));
            }
            continue;
        }
        if (state == "ready") {
            if (!status->result) return fail("TwelveLabs analysis task " + quoted_id + " is ready but omitted result.");
            return extract_generated_text(status->result->get());
        }
        if (state == "failed") {
            return fail("TwelveLabs analysis task " + quoted_id + " failed: " + task_failure_detail(status->error));
        }
        return fail("TwelveLabs analysis task " + quoted_id + " returned unknown status '" + state + "'.");
    }
}

// The local checks come first, so a missing key or an unusable file fails before any request is
// made.
Result<std::string> analyze_video(const TwelveLabsVideoRequest& request, const ClientSettings& settings) {
    if (request.stop_check && request.stop_check()) return fail(std::string(kStopRequestedText));
    auto api_key = resolve_twelvelabs_api_key();
    if (!api_key) return fail(api_key.error());

    struct stat info {};
    if (::stat(request.input_path.c_str(), &info) != 0) {
        return fail("Failed reading input file metadata '" + request.input_path.string() +
                    "': " + std::system_category().message(errno));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) return fail("Prepared video is empty; TwelveLabs requires a non-empty video.");
    if (size > MAX_UPLOAD_BYTES) {
        return fail("Prepared video is " + std::to_string(size) +
                    " bytes, but TwelveLabs multipart upload supports local videos up to " +
                    std::to_string(MAX_UPLOAD_BYTES) + " bytes.");
    }

    const Client client = make_client(request.timeout_secs, settings);
    // Taken before the upload so that all later steps share it: with 600 seconds and an upload of
    // 400, about 200 remain for the asset and the task.
    const auto deadline = deadline_after(client.clock->now(), request.timeout_secs);
    auto asset_id = upload_multipart_asset(client, *api_key, request.input_path, size, deadline,
                                           request.on_rate_limit, request.stop_check);
    if (!asset_id) return fail(redact_secret(asset_id.error(), *api_key));
    // An uploaded asset is processed before a task can use it.
    if (auto ready = wait_for_asset_ready(client, *api_key, *asset_id, deadline, request.on_rate_limit,
                                          request.stop_check);
        !ready) {
        return fail(redact_secret(ready.error(), *api_key));
    }
    auto text = run_analysis_task(client, *api_key, *asset_id, request, deadline, request.on_rate_limit);
    // send_provider_request redacts only its own failures. A failed task arrives in a successful
    // reply, so the service's text in it is first cleaned here.
    if (!text) return fail(redact_secret(text.error(), *api_key));
    return text;
}

// Works on a copy of the settings, so a later set_twelvelabs_client_settings does not affect a
// call already running.
Result<std::string> analyze_video(const TwelveLabsVideoRequest& request) {
    return analyze_video(request, twelvelabs_client_settings());
}

void set_twelvelabs_client_settings(ClientSettings settings) {
    std::lock_guard lock(settings_mutex());
    process_settings() = std::move(settings);
}

// Returns a copy, so the lock is not held during an analysis. The clock inside is only a pointer
// and stays shared.
ClientSettings twelvelabs_client_settings() {
    std::lock_guard lock(settings_mutex());
    return process_settings();
}

}  // namespace orvane::processor::providers::twelvelabs
