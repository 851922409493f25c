/*
 * Asks the desktop for files or folders and turns the answer into one PathPromptReply. The Linux
 * prompt first calls the portal over the session bus, waits on that same connection for the
 * Response signal and converts the file URIs it carried. An empty optional from that step passes
 * control to a zenity process, and an empty optional from zenity becomes kNoPathPromptError; a
 * cancel or a failure is a final reply and tries nothing else. The signal callback runs inside
 * sd_bus_process on the asking thread, so it can fill an answer on that thread's stack without a
 * lock.
 */
#include "platform/path_prompt.hpp"

#include "util/process.hpp"

#include "platform/sd_bus_functions.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace orvane::platform {
namespace {

//! D-Bus activation may have to start the portal first.
constexpr std::uint64_t kPortalCallTimeoutUsec = 10'000'000;

// Gives -1 for a character that is no hex digit, which lets path_of_file_uri tell a real escape
// from a plain percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

//! The path of a "file://" URI, percent escapes decoded; none for any other URI.
std::optional<std::filesystem::path> path_of_file_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    // "file://host/path": only the local host's paths are ours.
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // "%20" gives 2 * 16 + 0 = 32, a space. The bound keeps both digits inside the view; an
        // escape that is cut short or has a non-hex digit is copied unchanged.
        if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return std::filesystem::path(out);
}

//! What the portal's Response signal carried.
struct PortalAnswer {
    bool received = false;
    // Starts as a failure: ask_portal takes 0 as a choice, 1 as a cancel and everything else as
    // failed.
    std::uint32_t response = 2;
    std::vector<std::string> uris;
    std::string error;
};

// Reads a body of a number and a dictionary of variants, keeping only "uris". It sets `received`
// before parsing, so the wait loop in ask_portal ends even when the body cannot be read.
int on_portal_response(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* answer = static_cast<PortalAnswer*>(userdata);
    answer->received = true;
    if (loaded_sd_bus().sd_bus_message_read(message, "u", &answer->response) < 0) {
        answer->response = 2;
        answer->error = "unreadable answer from the file chooser";
        return 0;
    }
    if (loaded_sd_bus().sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    while (loaded_sd_bus().sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (loaded_sd_bus().sd_bus_message_read(message, "s", &key) < 0) break;
        if (key != nullptr && std::strcmp(key, "uris") == 0 &&
            loaded_sd_bus().sd_bus_message_enter_container(message, 'v', "as") > 0) {
            char** list = nullptr;
            // The array and its strings are allocated for the caller, and a null pointer ends the
            // list, so each string is freed once copied and the array last.
            if (loaded_sd_bus().sd_bus_message_read_strv(message, &list) >= 0 && list != nullptr) {
                for (char** item = list; *item != nullptr; ++item) {
                    answer->uris.emplace_back(*item);
                    std::free(*item);
                }
                std::free(static_cast<void*>(list));
            }
            loaded_sd_bus().sd_bus_message_exit_container(message);
        } else {
            // A value that is not wanted must still be stepped over, because sd-bus refuses to
            // leave a container that has unread content.
            loaded_sd_bus().sd_bus_message_skip(message, "v");
        }
        loaded_sd_bus().sd_bus_message_exit_container(message);
    }
    loaded_sd_bus().sd_bus_message_exit_container(message);
    return 0;
}

// Appends one dictionary entry of a string key and a variant. `value` must point to characters
// when `type` is "s" and to an int when it is "b", since sd-bus takes booleans as int. After the
// first error the remaining steps are skipped and the code is returned; the message is then half
// built and must not be sent.
int append_option(sd_bus_message* m, const char* key, const char* type, const void* value) {
    int r = loaded_sd_bus().sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = loaded_sd_bus().sd_bus_message_append(m, "s", key);
    if (r >= 0) r = loaded_sd_bus().sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) {
        if (type[0] == 's') {
            r = loaded_sd_bus().sd_bus_message_append(m, "s", static_cast<const char*>(value));
        } else {
            r = loaded_sd_bus().sd_bus_message_append(m, "b", *static_cast<const int*>(value));
        }
    }
    if (r >= 0) r = loaded_sd_bus().sd_bus_message_close_container(m);
    if (r >= 0) r = loaded_sd_bus().sd_bus_message_close_container(m);
    return r;
}

//! The portal's chooser; none when no portal answers the call, so another chooser is tried.
std::optional<PathPromptReply> ask_portal(const PathPromptOptions& options) {
    if (!sd_bus_functions()) return std::nullopt;
    sd_bus* bus = nullptr;
    if (loaded_sd_bus().sd_bus_open_user(&bus) < 0) return std::nullopt;
    loaded_sd_bus().sd_bus_set_method_call_timeout(bus, kPortalCallTimeoutUsec);
    // Releases whatever has been acquired on every return below; members still null are accepted
    // by the unref calls. The bus goes last, after the slot and messages that belong to it.
    struct Cleanup {
        sd_bus* bus;
        sd_bus_slot* slot = nullptr;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        ~Cleanup() {
            loaded_sd_bus().sd_bus_error_free(&error);
            loaded_sd_bus().sd_bus_message_unref(reply);
            loaded_sd_bus().sd_bus_message_unref(call);
            loaded_sd_bus().sd_bus_slot_unref(slot);
            loaded_sd_bus().sd_bus_flush_close_unref(bus);
        }
    } c{bus};
    const SdBusFunctions& sd = loaded_sd_bus();

    const char* unique = nullptr;
    if (sd.sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return std::nullopt;
    // The portal builds the request path from the caller's bus name and the handle token. A unique
    // name ":1.42" becomes "1_42", so with the token "orvane1" the path ends in
    // "/request/1_42/orvane1".
    std::string sender(unique[0] == ':' ? unique + 1 : unique);
    for (char& ch : sender) {
        if (ch == '.') ch = '_';
    }
    // Atomic because prompts may be asked from several threads; each request gets its own token,
    // starting at "orvane1".
    static std::atomic<unsigned> counter{0};
    const std::string token = "orvane" + std::to_string(counter.fetch_add(1) + 1);
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

    // Subscribed before the call, so an answer that comes at once is not missed.
    PortalAnswer answer;
    if (sd.sd_bus_match_signal(bus, &c.slot, "org.freedesktop.portal.Desktop", handle.c_str(),
                               "org.freedesktop.portal.Request", "Response", on_portal_response, &answer) < 0) {
        return std::nullopt;
    }
    int r = sd.sd_bus_message_new_method_call(bus, &c.call, "org.freedesktop.portal.Desktop",
                                              "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
                                              "OpenFile");
    // The prompt text serves twice, as the dialog's title here and as its button label in
    // "accept_label".
    if (r >= 0) r = sd.sd_bus_message_append(c.call, "ss", "", options.prompt.c_str());
    if (r >= 0) r = sd.sd_bus_message_open_container(c.call, 'a', "{sv}");
    const int multiple = options.multiple ? 1 : 0;
    // Folders are asked for only when files are not wanted; with both set, the chooser picks
    // files.
    const int directory = options.directories && !options.files ? 1 : 0;
    if (r >= 0) r = append_option(c.call, "handle_token", "s", token.c_str());
    if (r >= 0) r = append_option(c.call, "accept_label", "s", options.prompt.c_str());
    if (r >= 0) r = append_option(c.call, "multiple", "b", &multiple);
    if (r >= 0) r = append_option(c.call, "directory", "b", &directory);
    if (r >= 0) r = sd.sd_bus_message_close_container(c.call);
    if (r < 0) return std::nullopt;
    // This reply carries only the request's path; the choice comes later as a signal. The timeout
    // of 10 seconds therefore limits the call, not the time the user takes.
    if (sd.sd_bus_call(bus, c.call, kPortalCallTimeoutUsec, &c.error, &c.reply) < 0) return std::nullopt;

    const char* returned = nullptr;
    if (sd.sd_bus_message_read(c.reply, "o", &returned) >= 0 && returned != nullptr && handle != returned) {
        // An older portal picks its own request path.
        sd.sd_bus_slot_unref(c.slot);
        // Cleared so that Cleanup does not release the old slot a second time if the new
        // subscription fails.
        c.slot = nullptr;
        if (sd.sd_bus_match_signal(bus, &c.slot, "org.freedesktop.portal.Desktop", returned,
                                   "org.freedesktop.portal.Request", "Response", on_portal_response, &answer) < 0) {
            // A failure rather than an empty optional: the portal has already accepted the
            // request, and falling back to zenity could show a second dialog.
            return PathPromptFailed{"the file chooser could not be followed"};
        }
    }
    // sd_bus_process returns a positive number while it makes progress, so queued messages are
    // handled before the thread sleeps. The wait has no time limit because the user may take as
    // long as they like; a bus error ends it as closed.
    while (!answer.received) {
        r = sd.sd_bus_process(bus, nullptr);
        if (r < 0) return PathPromptClosed{};
        if (r > 0) continue;
        if (sd.sd_bus_wait(bus, UINT64_MAX) < 0) return PathPromptClosed{};
    }
    if (answer.response == 1) return PathPromptCancelled{};
    if (answer.response != 0) {
        return PathPromptFailed{answer.error.empty() ? std::string("the file chooser failed") : answer.error};
    }
    std::vector<std::filesystem::path> paths;
    for (const std::string& uri : answer.uris) {
        if (auto path = path_of_file_uri(uri)) paths.push_back(std::move(*path));
    }
    // URIs that name no local file were dropped above, so a reply with paths always holds at least
    // one.
    if (paths.empty()) return PathPromptCancelled{};
    return paths;
}

class ZenityPathPrompt final : public PathPrompt {
public:
    PathPromptReply ask(const PathPromptOptions& options) override {
        if (auto reply = ask_zenity(options)) return std::move(*reply);
        return PathPromptFailed{kNoPathPromptError};
    }
};

// Any portal reply ends the search, a cancel included, so a user who dismisses the portal's dialog
// is not shown zenity's.
class LinuxPathPrompt final : public PathPrompt {
public:
    PathPromptReply ask(const PathPromptOptions& options) override {
        if (auto reply = ask_portal(options)) return std::move(*reply);
        if (auto reply = ask_zenity(options)) return std::move(*reply);
        return PathPromptFailed{kNoPathPromptError};
    }
};

}  // namespace

std::optional<PathPromptReply> ask_zenity(const PathPromptOptions& options) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (options.directories && !options.files) argv.emplace_back("--directory");
    if (options.multiple) argv.emplace_back("--multiple");
    // Title and value form one argument, so a prompt that begins with dashes is not read as
    // another option.
    argv.emplace_back("--title=" + options.prompt);
    auto output = run_process(argv);
    if (!output) {
        if (output.error().kind == SpawnFailure::NotFound) return std::nullopt;
        return PathPromptFailed{"Failed to execute zenity: " + output.error().message};
    }
    if (output->exit_code == 1) return PathPromptCancelled{};
    if (!output->success()) {
        // A negative exit code is no real exit status, so it is worded instead of printed.
        const std::string code = output->exit_code < 0 ? std::string("unknown") : std::to_string(output->exit_code);
        return PathPromptFailed{"zenity failed with exit code " + code};
    }
    std::string text = std::move(output->stdout_text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return PathPromptCancelled{};
    std::vector<std::filesystem::path> paths;
    // Several paths arrive joined by bars: "/a|/b" is cut at index 2 into "/a", then the search
    // resumes at 3 and takes the rest, "/b". A single choice is not split, so a bar in its name
    // survives.
    if (options.multiple) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t bar = text.find('|', start);
            paths.emplace_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    } else {
        paths.emplace_back(std::move(text));
    }
    return paths;
}

std::shared_ptr<PathPrompt> zenity_path_prompt() { return std::make_shared<ZenityPathPrompt>(); }

std::shared_ptr<PathPrompt> linux_path_prompt() { return std::make_shared<LinuxPathPrompt>(); }

}  // namespace orvane::platform
