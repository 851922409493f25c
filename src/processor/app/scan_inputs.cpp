/*
 * Turns the path given to a scan into an ordered list of recordings, and swaps a .ts recording for
 * its MP4 copy on disk and in the library. A folder is walked depth first with one set of visited
 * folders for the whole walk, while a single file goes through its own name checks; both ways rest
 * on the same extension test. The swap is split in two: the file step yields the MP4 path, and the
 * library step needs that path to name the successor. The file step returns its errors, the
 * library step only logs them.
 */
#include "processor/app/scan_inputs.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "util/file_io.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/library_removal.hpp"
#include "processor/video_tools.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScanLogCategory = "processor.scan";

using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

std::string system_error_text(int error) { return std::system_category().message(error); }

//! The text after the last dot of the file name, unless that dot starts the name.
std::optional<std::string_view> extension_of(const fs::path& path) {
    // Works on the raw bytes of the path, and the view returned points into `path`, so it must not
    // outlive that object. "clip.tar.ts" gives "ts", ".mp4" gives nothing because its dot is at
    // index 0, and "clip." gives an empty extension that matches no supported one.
    const std::string& full = path.native();
    const auto slash = full.find_last_of('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(full)
                                                             : std::string_view(full).substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_apple_double_name(std::string_view name) { return name.size() >= 2 && name.starts_with("._"); }

void sort_by_path_text(std::vector<fs::path>& paths) {
    // Each text key is built once and kept beside its path, so comparisons during the sort need no
    // conversion. The paths are moved out here and moved back in sorted order below.
    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(paths.size());
    for (auto& path : paths) keyed.emplace_back(path_text(path), std::move(path));
    // std::string compares its bytes as unsigned values, so this is a byte order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    paths.clear();
    for (auto& entry : keyed) paths.push_back(std::move(entry.second));
}

bool accepts_file(const fs::path& path, const Regex* match_regex) {
    if (!has_supported_video_extension(path)) return false;
    const std::string name = path.filename().native();
    // The extension test alone lets "._clip.mp4" through, since its last dot is the one before
    // "mp4"; the sidecar name has to be refused separately.
    if (is_apple_double_name(name)) return false;
    if (match_regex == nullptr) return true;
    // The pattern sees the bare file name, never the folders above it. A name that is not valid
    // UTF-8 counts as no match, so it is left out only when a pattern is given.
    return is_valid_utf8(name) && match_regex->is_match(name);
}

Status collect_into(const fs::path& directory, std::vector<fs::path>& out, const Regex* match_regex,
                    VisitedFolders& visited) {
    struct stat folder {};
    // stat follows links, so a link and its target share one device and inode pair. A folder
    // reachable in two ways is therefore listed once, under the path the walk meets first, and a
    // link back to a parent ends here instead of recursing forever. If stat itself fails, the
    // listing below is still tried.
    if (::stat(directory.c_str(), &folder) == 0 && !visited.insert({folder.st_dev, folder.st_ino}).second) {
        return {};
    }

    std::error_code error;
    fs::directory_iterator listing(directory, error);
    if (error) return fail("Failed reading directory '" + path_text(directory) + "': " + error.message());
    std::vector<fs::path> entries;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) break;
        entries.push_back(directory / listing->path().filename());
    }
    sort_by_path_text(entries);

    for (const auto& entry : entries) {
        struct stat info {};
        // An entry that cannot be examined, such as a dangling link, is passed over without
        // failing the walk.
        if (::stat(entry.c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            if (accepts_file(entry, match_regex)) out.push_back(entry);
        } else if (S_ISDIR(info.st_mode)) {
            // An unreadable sub-folder ends the whole walk with its error, unlike an unreadable
            // entry. Files appended before that stay in `out`.
            if (auto walked = collect_into(entry, out, match_regex, visited); !walked) return walked;
        }
    }
    return {};
}

}  // namespace

bool has_supported_video_extension(const fs::path& path) {
    auto extension = extension_of(path);
    return extension && (equals_ignore_ascii_case(*extension, "mp4") || equals_ignore_ascii_case(*extension, "avi") ||
                         equals_ignore_ascii_case(*extension, "ts"));
}

bool has_ts_extension(const fs::path& path) {
    auto extension = extension_of(path);
    return extension && equals_ignore_ascii_case(*extension, "ts");
}

Status collect_video_files(const fs::path& directory, std::vector<fs::path>& out, const Regex* match_regex) {
    // The set lives for one call, so a second call on the same folder lists its files again. `out`
    // is appended to, not cleared.
    VisitedFolders visited;
    return collect_into(directory, out, match_regex, visited);
}

Status validate_input_file(const fs::path& path) {
    // Checked before the extension, because "._clip.mp4" would otherwise be accepted as an MP4.
    if (is_apple_double_name(path.filename().native())) {
        return fail("Input file appears to be a macOS sidecar file, not a supported video: " + path_text(path));
    }
    if (has_supported_video_extension(path)) return {};
    return fail("Input file must use one of the supported extensions (" + std::string(kSupportedVideoExtensions) +
                ") for this POC: " + path_text(path));
}

Result<std::vector<fs::path>> resolve_input_files(const fs::path& path, const std::optional<std::string>& match_regex) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // errno is copied at once, since building the messages below may make calls that overwrite
        // it.
        const int error = errno;
        if (error == ENOENT) return fail("Input path does not exist: " + path_text(path));
        if (error == EACCES) return fail("Input path is not reachable (permission denied): " + path_text(path));
        return fail("Input path is not reachable: " + path_text(path) + " (" + system_error_text(error) + ")");
    }
    if (S_ISDIR(info.st_mode)) {
        std::optional<Regex> regex;
        // The pattern is compiled only for a folder. With a single file it is neither applied nor
        // checked, so even a malformed pattern causes no error there.
        if (match_regex) {
            auto compiled = Regex::compile(*match_regex);
            if (!compiled) {
                return fail("Invalid --scan-match-regex pattern '" + *match_regex + "': " + compiled.error());
            }
            regex.emplace(std::move(*compiled));
        }
        std::vector<fs::path> files;
        if (auto walked = collect_video_files(path, files, regex ? &*regex : nullptr); !walked) {
            return fail(walked.error());
        }
        if (files.empty()) {
            return fail("No supported video files found in directory: " + path_text(path) +
                        " (supported extensions: " + kSupportedVideoExtensions + ")");
        }
        // The walk sorts each folder by itself, which is not yet the order of the full path texts.
        // With folder "a" beside "a.mp4", the walk yields "a/x.mp4" first, but '.' sorts before
        // '/', so the final order is "a.mp4", then "a/x.mp4".
        sort_by_path_text(files);
        return files;
    }
    if (S_ISREG(info.st_mode)) {
        if (auto valid = validate_input_file(path); !valid) return fail(valid.error());
        return std::vector<fs::path>{path};
    }
    return fail("Input path must be a file or directory: " + path_text(path));
}

Result<std::string> normalize_provider_name(std::string_view name) {
    // " gemini " becomes "gemini", while "Gemini" and a blank name are refused. Callers should go
    // on with the returned text, not with the one they passed in.
    const std::string_view trimmed = trim(name);
    for (const char* known : {"gemini", "local_pi", "twelvelabs"}) {
        if (trimmed == known) return std::string(known);
    }
    return fail("Unsupported provider '" + std::string(trimmed) + "'. Currently supported: gemini, local_pi, twelvelabs");
}

Result<fs::path> replace_ts_input_with_mp4(const fs::path& ts_path) {
    auto mp4 = remux_ts_to_mp4_preserving_streams(ts_path);
    if (!mp4) return fail(mp4.error());
    // The deletion comes only after the remux has reported success, so a failed remux leaves the
    // .ts in place. A failed deletion is returned as an error even though the MP4 already exists.
    if (::unlink(ts_path.c_str()) != 0) {
        return fail("Converted '" + path_text(ts_path) + "' to '" + path_text(*mp4) +
                    "', but failed to remove the original .ts file: " + system_error_text(errno));
    }
    return *mp4;
}

void remove_replaced_ts_library_entry(const fs::path& ts_path, const fs::path& mp4_path, std::string_view video_id,
                                      const persistence::PersistOptions& persist) {
    // An empty location would open a throw-away database; it counts as none.
    if (!persist.database_url || persist.database_url->empty()) return;
    // The token is a view into `persist`, which stays alive for the whole call.
    std::optional<std::string_view> token;
    if (persist.auth_token) token = *persist.auth_token;
    const std::string ts_text = path_text(ts_path);
    auto failed = [&](const std::string& error) {
        append_runtime_log_line(kScanLogCategory, "failed removing replaced ts library entry file='" + ts_text +
                                                      "' error='" + error + "'");
    };
    // A video id set by the caller wins over the one derived from the MP4. It must be the id the
    // MP4 is stored under, because the edits of the old entry are moved to it.
    auto new_id = persist.video_id ? Result<std::string>(*persist.video_id) : persistence::derive_video_id_for_input(mp4_path);
    if (!new_id) return failed(new_id.error());
    const persistence::VideoReplacement replacement{std::string(video_id), ts_text, *new_id, path_text(mp4_path)};
    auto removed = persistence::move_video_to_replacement(*persist.database_url, token, replacement);
    if (!removed) return failed(removed.error());
    // A successful call that removed nothing is not logged, so a log line here means an entry was
    // really replaced.
    if (*removed) {
        append_runtime_log_line(kScanLogCategory, "removed replaced ts library entry file='" + ts_text +
                                                      "' video_id=" + replacement.from_video_id +
                                                      " edits_to_video_id=" + replacement.to_video_id);
    }
}

}  // namespace orvane::processor::app
